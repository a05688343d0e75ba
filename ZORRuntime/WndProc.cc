// The runtime host's window procedure and tray; see RuntimeHost.h.

#include "Platform/Base/Log.h"
#include "Platform/Base/MessageBox.h"
#include "Platform/Text/Text.h"
#include "Platform/Windows/Atom.h"
#include "Plinth/CRegistryEx.h"
#include "ZORRuntime/RuntimeHost.h"

namespace Brenmoor::ZORRuntime {

// Turns window messages into actions of the one host object. WndProc passes each message to the
// host in current_, and Handle picks the action: opening an application for another process,
// answering the tray, or pausing and resuming the server. Handlers run on the thread that pumps
// the messages, so pauses_ and aboutOpen_ are used without a lock. Exit goes through DestroyWindow
// to WM_DESTROY, which ends the message loop.
RuntimeHost* RuntimeHost::current_ = nullptr;

LRESULT RuntimeHost::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (current_ == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return current_->Handle(hwnd, message, wParam, lParam);
}

LRESULT RuntimeHost::Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case kOpenApplicationMessage:
            OpenApplication(static_cast<ATOM>(wParam));
            return 0;
        case kTrayMessage:
            OnTray(lParam);
            return 0;
        case kPauseMessage:
            return Pause(Platform::MessageSender());
        case kResumeMessage:
            Resume(Platform::MessageSender());
            return 0;
        // A sender that goes away has its pause dropped as if it had resumed, so it cannot leave
        // the server paused.
        case WM_SENDERGONE:
            Resume(static_cast<Platform::MessageSenderId>(wParam));
            return 0;
        case WM_COMMAND:
            if (wParam == kAboutCommand) {
                ShowAbout();
                return 0;
            }
            if (wParam == kExitCommand) {
                DestroyWindow(hwnd);
                return 0;
            }
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void RuntimeHost::OpenApplication(ATOM atom) {
    std::u16string name;
    // The name is copied out before the atom is deleted, as the atom may vanish with that call.
    if (!Platform::AtomText(atom, &name)) return;
    GlobalDeleteAtomW(atom);
    CoreLibrary::CRegistryEx key;
    const std::u16string path = std::u16string(kApplicationsKey) + u"\\" + name;
    // The name comes from another process, so it is opened only if it has a key among the
    // installed applications; otherwise it is ignored.
    if (browsers_ != nullptr && key.OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ))
        browsers_->LaunchIE(name);
}

void RuntimeHost::OnTray(LPARAM mouse) {
    if (mouse == WM_LBUTTONUP) {
        ShowAbout();
    } else if (mouse == WM_LBUTTONDBLCLK) {
        SetForegroundWindow(window_);
        if (!menu_.empty()) SendMessageW(window_, WM_COMMAND, menu_.front().id, 0);
    } else if (mouse == WM_RBUTTONUP) {
        // The first item is the default one, and the headless menu picks its default.
        SetForegroundWindow(window_);
        if (!menu_.empty()) OnMenuChoice(menu_.front().id);
    }
}

void RuntimeHost::OnMenuChoice(UINT id) {
    if (id == kExitCommand) {
        if (MessageBoxW(window_, u"Are you sure you want to terminate Brenmoor Runtime ?",
                        u"Brenmoor Runtime", MB_YESNO | MB_ICONQUESTION) == IDYES)
            DestroyWindow(window_);
    } else if (id == kAboutCommand) {
        ShowAbout();
    } else if (id >= kFirstApplicationCommand &&
               id < kFirstApplicationCommand + static_cast<UINT>(applicationCount_)) {
        for (const MenuItem& item : menu_)
            if (item.id == id && browsers_ != nullptr) browsers_->LaunchIE(item.text);
    }
}

LRESULT RuntimeHost::Pause(Platform::MessageSenderId sender) {
    pauses_.insert(sender);
    server_.Pause();
    return 1;
}

void RuntimeHost::Resume(Platform::MessageSenderId sender) {
    // Erasing removes the sender however often it paused. If A and B pause and A resumes, B still
    // holds the server; it runs again once B resumes or goes away.
    pauses_.erase(sender);
    if (pauses_.empty()) server_.Resume();
}

void RuntimeHost::ShowAbout() {
    // The message box handles messages while it is open, so another tray click can get here before
    // the first call returns.
    if (aboutOpen_) return;
    aboutOpen_ = true;
    MessageBoxW(window_,
                u"Brenmoor Runtime\nThe local host of the Brenmoor home-shopping applications.",
                u"About Brenmoor Runtime", MB_OK);
    aboutOpen_ = false;
}

void RuntimeHost::ShowTray(const std::u16string& application) {
    CoreLibrary::CBstr page;
    server_.GetDefaultDocument(application.c_str(), page);
    std::u16string line =
        std::u16string(kTrayTip) + u": " + StartUrl(port_, application, page.c_str()) + u" [";
    // Separators show as a dash: one application named Shop gives [Shop | - | E&xit | &About...].
    for (const MenuItem& item : menu_) {
        if (&item != &menu_.front()) line += u" | ";
        line += item.text.empty() ? u"-" : item.text;
    }
    line += u"]";
    Platform::WriteStandardError(Platform::WideToUtf8(line));
}

}  // namespace Brenmoor::ZORRuntime
