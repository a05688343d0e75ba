#include "Launcher/Launcher.h"

#include <cerrno>
#include <cstring>

#include "Launcher/TrustedSettings.h"
#include "Launcher/UpdateSignature.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/MessageBox.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Guid.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Format.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "Plinth/CBstr.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "ZORRuntime/CommandLine.h"

namespace Brenmoor::Launcher {

using CoreLibrary::CBstr;
using CoreLibrary::CRegistryEx;

namespace {

constexpr const WCHAR* kCaption = u"ZORLauncher";
constexpr const WCHAR* kProgramName = u"ZORLauncher";
constexpr const WCHAR* kExecutableName = u"ZORLauncher.EXE";
// {1D9E6691-C9A2-4D63-B867-B5195854B25E}
constexpr GUID kAppId = {
    0x1D9E6691, 0xC9A2, 0x4D63, {0xB8, 0x67, 0xB5, 0x19, 0x58, 0x54, 0xB2, 0x5E}};

void Warn(const std::u16string& text) {
    Platform::WriteStandardError("ZORLauncher: " + Platform::WideToUtf8(text));
    CoreLibrary::CCWEventLogBridge::_Warning(text.c_str(), kProgramName, 0);
}

std::u16string ReadSetting(const std::u16string& key, const WCHAR* name, const WCHAR* fallback) {
    CBstr value;
    CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, key.c_str(), name, value, fallback);
    return std::u16string(value.c_str(), value.Length());
}

bool SetClassesString(const std::u16string& key, const WCHAR* name, const std::u16string& text) {
    CRegistryEx reg;
    return reg.CreateKey(HKEY_CLASSES_ROOT, key.c_str(), KEY_WRITE) &&
           reg.SetValue(name, text.c_str());
}

int Register() {
    const std::u16string appId = Platform::GuidToString(kAppId);
    const bool ok = SetClassesString(u"AppID\\" + appId, nullptr, kProgramName) &&
                    SetClassesString(std::u16string(u"AppID\\") + kExecutableName, u"AppID", appId);
    return ok ? 0 : 1;
}

int Unregister() {
    // Missing keys are no error: unregistering twice succeeds.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (u"AppID\\" + Platform::GuidToString(kAppId)).c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (std::u16string(u"AppID\\") + kExecutableName).c_str());
    return 0;
}

// Creates the parser the setting names, as every component that parses will.
HRESULT CreateParser(const std::u16string& progId) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) return REGDB_E_CLASSNOTREG;
    Platform::ComPtr<IUnknown> parser;
    // The document class lives in every process that parses; the registry says
    // which parser versions this machine offers.
    if (clsid == CLSID_XmlDocument)
        return Platform::CreateXmlDocumentObject(progId, IID_IUnknown,
                                                 parser.ReleaseAndGetVoidAddress());
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                            parser.ReleaseAndGetVoidAddress());
}

void CheckParser() {
    const std::u16string progId = ReadSetting(kProductKey, kParserProgId, u"MSXML2.DOMDocument");
    const HRESULT hr = CreateParser(progId);
    if (hr == S_OK) return;
    Warn(ParserFailureText(progId, hr));
    if (Platform::EqualsNoCaseAscii(progId, u"Msxml2.DOMDocument.4.0"))
        CRegistryEx::SetValue(HKEY_LOCAL_MACHINE, kProductKey, kParserProgId,
                              u"MSXML2.DOMDocument.3.0");
}

// The file `name` of the install folder. The folder and the name were joined by "\",
// so an empty folder stands for the root of the current drive.
std::u16string InstallPath(const std::u16string& folder, std::u16string_view name) {
    return Platform::JoinPath(folder.empty() ? u"\\" : folder, name);
}

// Whether the open updater is signed by the product's key; a warning when it is not.
bool Verified(const Platform::ProgramFile& updater, const std::string& native,
              const std::u16string& update) {
    const std::u16string key = ReadSetting(kProductKey, kUpdatePublicKey, u"");
    switch (CheckUpdateSignature(updater, native + ".sig", key)) {
        case UpdateCheck::kVerified:
            return true;
        case UpdateCheck::kNoKey:
            Warn(u"Update_Public_Key is not set: the update " + update + u" is not run.");
            break;
        case UpdateCheck::kNoSignature:
        case UpdateCheck::kBadSignature:
            Warn(u"The update " + update + u" is not signed by the product's key: it is not run.");
            break;
    }
    return false;
}

// Starts the open program `file`, found as `program`, with `parameters` as one argument and
// the install folder as working folder (the caller's with none): the file opened once is the
// file checked and the file started, whatever is renamed over its name meanwhile. Its
// process id, or 0 with the errno of the failure in *error.
DWORD StartProgram(const std::string& program, const Platform::ProgramFile& file,
                   const std::u16string& folder, const std::u16string& parameters, int* error) {
    Platform::DetachedStart start;
    start.program = program;
    start.file = &file;
    start.args.push_back(Platform::WideToUtf8(parameters));
    if (!folder.empty() && !Platform::NativePath(folder, &start.directory)) {
        *error = ENOENT;
        return 0;
    }
    DWORD started = 0;
    *error = Platform::StartDetached(start, &started);
    return *error == 0 ? started : 0;
}

// Starts the install folder's updater when it is there and signed: its process id, or 0
// when the host is to start instead.
DWORD StartUpdater(const std::u16string& folder, const std::u16string& parameters) {
    const std::u16string update = InstallPath(folder, u"bin\\Update.exe");
    std::string native;
    Platform::ProgramFile updater;
    if (!Platform::NativePath(update, &native)) return 0;
    if (DWORD e = updater.Open(native); e != ERROR_SUCCESS) {
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
            Warn(u"The update " + update + u" is not a plain file that can be read (error " +
                 Platform::Utf8ToWide(std::to_string(e)) + u"): it is not run.");
        return 0;
    }
    if (!Verified(updater, native, update)) return 0;
    int error = 0;
    const DWORD started = StartProgram(native, updater, folder, parameters, &error);
    if (started == 0)
        Warn(u"The update " + update + u" cannot be started (" +
             Platform::Utf8ToWide(std::strerror(error)) + u"): the host starts instead.");
    return started;
}

// Starts the host, which runs as this user: one that another user could change is not
// started. Its process id, or 0 when it was not started.
DWORD StartHost(const std::u16string& folder, const std::u16string& parameters) {
    const std::u16string host = InstallPath(folder, u"Marlo5\\ZORRuntime.exe");
    std::string program;
    std::string refusal;
    Platform::ProgramFile file;
    if (file.OpenProgram(host, &program, &refusal) != ERROR_SUCCESS) {
        if (!refusal.empty())
            Warn(u"The host " + host + u" is not started: " + Platform::Utf8ToWide(refusal));
        return 0;
    }
    // What runs is the file checked, under the name it was found by. Any other failing
    // start of the host is not reported, as before.
    int error = 0;
    return StartProgram(program, file, folder, parameters, &error);
}

// Tells whoever asked (`report`) which process it started.
void Launch(const std::u16string& name, Platform::StartedProcessReport& report) {
    // The registry chooses what runs and the key an update is checked against.
    if (const std::string refusal = Platform::UntrustedRegistry(); !refusal.empty()) {
        Warn(u"Nothing is started: the registry could be changed by another user: " +
             Platform::Utf8ToWide(refusal));
        return;
    }
    CheckParser();
    const std::u16string folder = ReadSetting(kApplicationsKey + name, kInstallDirectory, u"");
    if (folder.empty()) {
        const std::u16string text = Platform::Format(
            u"Registry key Application_Install_Directory not found for application %s",
            name.c_str());
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK);  // and the launch goes on
    }
    const std::u16string parameters = u"/vdir:" + name;
    DWORD started = StartUpdater(folder, parameters);
    if (started == 0) started = StartHost(folder, parameters);
    if (started != 0) report.Send(started);
}

}  // namespace

std::u16string ParserFailureText(std::u16string_view progId, HRESULT result) {
    const WCHAR* text = u"Unknown";
    if (result == E_NOINTERFACE)
        text =
            u"The specified class does not implement the requested interface, or the "
            u"controlling IUnknown does not expose the requested interface.";
    else if (result == E_FAIL)
        text = u"Failed";
    else if (result == CLASS_E_NOAGGREGATION)
        text = u"This class cannot be created as part of an aggregate.";
    else if (result == REGDB_E_CLASSNOTREG)
        text =
            u"A specified class is not registered in the registration database. Also can "
            u"indicate that the type of server you requested in the CLSCTX enumeration is "
            u"not registered or the values for the server types in the registry are corrupt.";
    return Platform::Format(u"Failed to create XML Parser(%s) error(%s).",
                            std::u16string(progId).c_str(), text);
}

int Run(std::u16string_view commandLine) {
    // Taken first, while no thread runs and before anything is started.
    Platform::StartedProcessReport report;
    CoInitialize(nullptr);
    int code = 0;
    if (ZORRuntime::HasFinalSwitch(commandLine, u"UnregServer")) {
        code = Unregister();
    } else if (ZORRuntime::HasFinalSwitch(commandLine, u"RegServer")) {
        code = Register();
    } else if (const std::u16string name = ZORRuntime::ApplicationName(commandLine); name.empty()) {
        MessageBoxW(nullptr, u"No virtual directory specified", kCaption, MB_OK);
    } else {
        Launch(name, report);
    }
    CoUninitialize();
    return code;
}

}  // namespace Brenmoor::Launcher
