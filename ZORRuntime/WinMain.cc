// The runtime host's start-up, message loop and shutdown; see RuntimeHost.h.

#include <chrono>

#include "Platform/Base/MessageBox.h"
#include "Platform/Com/Com.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Termination.h"
#include "Platform/Net/XmlHttp.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Format.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Platform/Windows/Atom.h"
#include "Platform/Xml/XmlDispatch.h"
#include "Plinth/CActivity.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/XError.h"
#include "ZORRuntime/CHttpPort.h"
#include "ZORRuntime/CommandLine.h"
#include "ZORRuntime/RuntimeHost.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CBstr;
using CoreLibrary::CRegistryEx;

namespace {

// Takes the host from process start to exit. WinMain refuses an untrusted registry, takes the lock
// that allows one host, or hands its application name to the host already running, and sets
// current_ before StartAndRun creates the window. StartAndRun calls Configure for the port, served
// folders and menu, then starts the server, opens the browser and pumps messages until WM_QUIT.
// From the window's creation on, success, failed start-up and exceptions all end in Shutdown, so
// that must cope with a half-started host.
constexpr auto kHandOverWait = std::chrono::seconds(10);
constexpr int kFurtherPorts = 100;

void Warn(const WCHAR* text) { CoreLibrary::CCWEventLogBridge::_Warning(text, u"ZORRuntime", 0); }

int StartFailure(const std::u16string& text) {
    MessageBoxW(nullptr, text.c_str(), u"Error", MB_OK);
    return -1;
}

// True when this process is to be the host. Otherwise the running host got the name
// (when there is one), or it held the lock for 10 s without a window to answer.
bool TakeInstance(Platform::FileLock& lock, const std::u16string& application) {
    // A steady clock keeps the wait at 10 s even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    for (;;) {
        // The lock is tried again in every round, so a start that arrives while the old host is
        // closing can still become the host.
        if (lock.TryLock(Platform::FileLock::Mode::Exclusive)) return true;
        // A holder of the lock that has not created its window yet is not found here, and the loop
        // goes on polling.
        if (HWND running = FindWindowW(kWindowClass, nullptr)) {
            if (application.empty()) return false;
            // The receiver deletes its copy of the atom; ours goes with the process.
            ATOM atom = GlobalAddAtomW(application.c_str());
            // Posted, not sent, so this process can end without waiting for the running host to
            // open the application. The atom travels in wParam, where OpenApplication picks it up.
            if (atom != 0) PostMessageW(running, kOpenApplicationMessage, atom, 0);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Warn(u"ZORRuntime is running but its window did not answer: this start ends");
            return false;
        }
        // Either may come, and neither can be waited on together with the other.
        Sleep(50);
    }
}

// Gives no sign of whether the value was there. A caller that must know, as AddApplications does
// for the folder, calls GetValue itself.
std::u16string ReadText(CRegistryEx& key, const WCHAR* name) {
    CBstr value;
    key.GetValue(name, value);
    return value.c_str();
}

}  // namespace

int RuntimeHost::WinMain(std::u16string_view commandLine) {
    const std::u16string application = ApplicationName(commandLine);
    // The registry says which folders are served, where sign-ins go and what the data
    // sources are: one another user could change would let that user choose them.
    if (const std::string refusal = Platform::UntrustedRegistry(); !refusal.empty())
        return StartFailure(
            u"ZORRuntime cannot start: its registry could be changed by another "
            u"user: " +
            Platform::Utf8ToWide(refusal));
    // Declared outside the try block so that the lock is held until WinMain returns: no other
    // start can become the host while this one is still shutting down.
    Platform::FileLock lock;
    try {
        lock = Platform::FileLock(Platform::RuntimeFolder() + "/CWRUNTIME_MUTEX.lock");
        if (!TakeInstance(lock, application)) return 0;
    } catch (const std::exception& error) {
        // Without its lock (say, the runtime folder is another user's) the host cannot
        // tell whether it is the only instance, and must not use that folder.
        return StartFailure(u"ZORRuntime cannot start: " + Platform::Utf8ToWide(error.what()));
    }
    // Creating the window already sends messages to WndProc, which gives them default handling
    // while this pointer is null.
    current_ = this;
    const int code = StartAndRun(application);
    current_ = nullptr;
    return code;
}

int RuntimeHost::StartAndRun(const std::u16string& application) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WndProc;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
    // Never made visible here. It receives the commands, tray clicks and messages of other
    // processes, and its class name is what TakeInstance searches for.
    window_ = CreateWindowW(kWindowClass, u"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                            0, nullptr, nullptr, nullptr, nullptr);
    if (window_ == nullptr) {
        MessageBoxW(nullptr, u"Failed to initialise instance", u"Error", MB_OK);
        return 0;
    }
    CoInitialize(nullptr);
    // Pages and the synchronisation control create XML documents and requests by ProgID.
    Platform::RegisterXmlDocumentClass();
    Platform::RegisterXmlHttpClass();
    // Lives outside the try block and is read first, so that both handlers can show the configured
    // text for whatever fails later.
    CBstr errorMessage;
    int code = -1;
    CoreLibrary::CActivity frame("WinMain");
    try {
        CBstr debug;
        CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kRuntimeKey, u"ErrorMessage", errorMessage, u"");
        CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kRuntimeKey, u"Debug", debug, u"false");
        debug_ = Platform::EqualsNoCaseAscii(debug.c_str(), u"true");
        // A non-zero code skips the server, browsers and loop but not the clean-up below.
        code = Configure();
        // Another program may take the port between the search and the start.
        CHttpPort search;
        if (code == 0 && !server_.StartOnFreePort(search, port_, kFurtherPorts))
            code = StartFailure(u"Failed to start Web Server");
        if (code == 0) {
            // Both callbacks hold this and ask server_, so the control must not outlive the host;
            // Shutdown destroys it.
            browsers_ = std::make_unique<CBrowserControl>(
                port_, StartPages{[this](const std::u16string& name) {
                                      CBstr page;
                                      server_.GetDefaultDocument(name.c_str(), page);
                                      return std::u16string(page.c_str());
                                  },
                                  [this](const std::u16string& name) {
                                      return server_.IsFullScreen(name.c_str());
                                  }});
            browsers_->LaunchIE(application);
            ShowTray(application);
            // The request arrives on another thread, while a window can be destroyed only by the
            // thread that created it; posting moves the exit into the loop below. Sent as
            // WM_COMMAND, it skips the question that OnMenuChoice asks.
            Platform::TerminationRequests exits(
                [this] { PostMessageW(window_, WM_COMMAND, kExitCommand, 0); });
            MSG msg{};
            // GetMessage gives 0 for WM_QUIT and -1 for an error; both end the loop.
            while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            // The value given to PostQuitMessage, so an exit through WM_DESTROY returns 0.
            code = static_cast<int>(msg.wParam);
        }
    } catch (const CoreLibrary::XAbcBase& error) {
        CoreLibrary::XError wrapped(error, frame, 0);
        wrapped.ReportError();
        ReportUnhandled(wrapped.GetSingleStringDescription().c_str(), errorMessage.c_str());
        code = -1;
    } catch (...) {
        Warn(u"ZORRuntime unhandled exception");
        ReportUnhandled(u"Unhandled exception occured", errorMessage.c_str());
        code = -1;
    }
    Shutdown();
    // After a normal exit the window is already gone; it still exists when start-up failed or an
    // exception ended the loop.
    if (IsWindow(window_)) DestroyWindow(window_);
    CoUninitialize();
    return code;
}

int RuntimeHost::Configure() {
    CRegistryEx applications;
    if (!applications.OpenKey(HKEY_LOCAL_MACHINE, kApplicationsKey, KEY_READ))
        return StartFailure(u"Failed to open registry");
    DWORD port = 80;
    applications.GetDWORDValue(u"HTTPServer_Port", &port);
    // The cast keeps 16 bits, so the registry value has to lie within 0 to 65535.
    port_ = static_cast<WORD>(port);
    CHttpPort search;
    if (!search.FindAvailable(port_, kFurtherPorts))
        return StartFailure(Platform::Utf8ToWide(search.GetErrorText()));
    CBstr temp(u"C:\\");
    applications.GetValue(u"HTTPServer_Temp_Directory", temp);
    if (!server_.Init(temp, ReadText(applications, u"HTTPServer_Virtual_Directory").c_str(),
                      ReadText(applications, u"HTTPServer_Start_Url").c_str(), debug_))
        return StartFailure(u"Failed to initialise Web Server");
    if (AddApplications() != 0) return -1;
    // The applications come first, then a separator with empty text and id 0. The order matters,
    // because OnTray takes the first item as the default: the first application, or Exit when none
    // has a start page.
    if (applicationCount_ > 0) menu_.push_back({u"", 0});
    menu_.push_back({u"E&xit", kExitCommand});
    menu_.push_back({u"&About...", kAboutCommand});
    return 0;
}

int RuntimeHost::AddApplications() {
    CRegistryEx applications;
    applications.OpenKey(HKEY_LOCAL_MACHINE, kApplicationsKey, KEY_READ);
    CBstr name;
    for (int more = applications.GetFirstKeyName(name); more;
         more = applications.GetNextKeyName(name)) {
        CRegistryEx key;
        // A subkey that cannot be opened is passed over, whereas one without a folder stops the
        // whole start.
        if (!key.OpenKey(applications, name.c_str(), KEY_READ)) continue;
        CBstr folder;
        if (!key.GetValue(u"HTTPServer_Virtual_Directory", folder))
            return StartFailure(Platform::Format(
                u"Missing Virtual Directory Registry Key for Application '%s'", name.c_str()));
        const std::u16string startPage = ReadText(key, u"HTTPServer_Start_Url");
        const std::u16string fullScreen = ReadText(key, u"FullScreen");
        const bool full = Platform::EqualsNoCaseAscii(fullScreen, u"true") ||
                          Platform::EqualsNoCaseAscii(fullScreen, u"on") ||
                          Platform::EqualsNoCaseAscii(fullScreen, u"yes") || fullScreen == u"1";
        server_.AddVirtualDirectory(name, folder, startPage.c_str(), full);
        if (!startPage.empty()) {
            // Counts menu entries, not applications, which keeps the ids without gaps. Of three
            // applications where the second has no start page, the first and third get
            // kFirstApplicationCommand + 0 and + 1, and the count ends at 2; OnMenuChoice relies
            // on that range.
            menu_.push_back({name.c_str(), kFirstApplicationCommand + applicationCount_});
            ++applicationCount_;
        }
    }
    return 0;
}

// The web server first (no page runs while the browsers go), then the browser windows.
void RuntimeHost::Shutdown() {
    server_.Uninit();
    // Null when start-up failed before the browsers were created.
    if (browsers_ != nullptr) browsers_->ReleaseBrowserWindows();
    browsers_.reset();
    menu_.clear();
}

void RuntimeHost::ReportUnhandled(const std::u16string& description,
                                  const std::u16string& errorMessage) {
    // The text configured in the registry replaces the technical description in the box.
    const std::u16string& text = errorMessage.empty() ? description : errorMessage;
    MessageBoxW(nullptr, text.c_str(), u"ZORRuntime Error", MB_OK);
    Warn(u"ZORRuntime exit incomplete");
}

}  // namespace Brenmoor::ZORRuntime
