#include "Launcher/Launcher.h"

#include <cstdio>

#include "Launcher/UpdateSignature.h"
#include "Platform/Base/MessageBox.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Guid.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Format.h"
#include "Platform/Text/Text.h"
#include "Platform/Windows/Shell.h"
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
    std::fprintf(stderr, "ZORLauncher: %s\n", Platform::WideToUtf8(text).c_str());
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
    const std::u16string progId = ReadSetting(kProductKey, u"MSXML_ProgID", u"MSXML2.DOMDocument");
    const HRESULT hr = CreateParser(progId);
    if (hr == S_OK) return;
    Warn(ParserFailureText(progId, hr));
    if (Platform::EqualsNoCaseAscii(progId, u"Msxml2.DOMDocument.4.0"))
        CRegistryEx::SetValue(HKEY_LOCAL_MACHINE, kProductKey, u"MSXML_ProgID",
                              u"MSXML2.DOMDocument.3.0");
}

// The updater when it is there and signed, else the host.
std::u16string ProgramToStart(const std::u16string& folder) {
    const std::u16string host = Platform::JoinPath(folder, u"Marlo5\\ZORRuntime.exe");
    const std::u16string update = Platform::JoinPath(folder, u"bin\\Update.exe");
    HANDLE file = CreateFileW(update.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string native;
    if (file == INVALID_HANDLE_VALUE || !Platform::NativePath(update, &native)) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return host;
    }
    CloseHandle(file);
    const std::u16string key = ReadSetting(kProductKey, u"Update_Public_Key", u"");
    switch (CheckUpdateSignature(native, key)) {
        case UpdateCheck::kVerified:
            return update;
        case UpdateCheck::kNoKey:
            Warn(u"Update_Public_Key is not set: the update " + update + u" is not run.");
            break;
        case UpdateCheck::kNoSignature:
        case UpdateCheck::kBadSignature:
            Warn(u"The update " + update + u" is not signed by the product's key: it is not run.");
            break;
    }
    return host;
}

void Launch(const std::u16string& name) {
    CheckParser();
    const std::u16string folder =
        ReadSetting(kApplicationsKey + name, u"Application_Install_Directory", u"");
    if (folder.empty()) {
        const std::u16string text = Platform::Format(
            u"Registry key Application_Install_Directory not found for application %s",
            name.c_str());
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK);
        return;
    }
    const std::u16string parameters = u"/vdir:" + name;
    // A failing start is not reported, as before.
    ShellExecuteW(nullptr, u"open", ProgramToStart(folder).c_str(), parameters.c_str(),
                  folder.c_str(), SW_SHOWNORMAL);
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
    CoInitialize(nullptr);
    int code = 0;
    if (ZORRuntime::HasFinalSwitch(commandLine, u"UnregServer")) {
        code = Unregister();
    } else if (ZORRuntime::HasFinalSwitch(commandLine, u"RegServer")) {
        code = Register();
    } else if (const std::u16string name = ZORRuntime::ApplicationName(commandLine); name.empty()) {
        MessageBoxW(nullptr, u"No virtual directory specified", kCaption, MB_OK);
    } else {
        Launch(name);
    }
    CoUninitialize();
    return code;
}

}  // namespace Brenmoor::Launcher
