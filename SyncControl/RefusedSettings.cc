#include "SyncControl/RefusedSettings.h"

#include <span>

#include "Launcher/TrustedSettings.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::SyncControl {

namespace {

constexpr SettingRefusal kLauncherTrusts{
    u"The setting chooses or checks the program the launcher starts: a page cannot change it.",
    u"the launcher trusts it to choose or check what it starts."};
constexpr SettingRefusal kNamesAFolderOrFile{
    u"The setting names a folder or file that the system serves, loads, writes or replaces: a "
    u"page cannot change it.",
    u"it names a folder or file that the system serves, loads, writes or replaces."};
constexpr SettingRefusal kHostAddress{
    u"The setting is part of the address of the chain's host, where logins, uploads and "
    u"downloads go: a page cannot change it.",
    u"it is part of the address that logins, uploads and downloads go to."};

constexpr std::u16string_view kFoldersAndFiles[] = {
    u"HTTPServer_Virtual_Directory",
    u"HTTPServer_Start_Url",
    u"HTTPServer_Temp_Directory",
    u"Repository_Path",
    u"DCServer",
    u"EventLogPath",
    u"RepositoryPath",
    u"RepositoryFile",
    u"StreamRepository",
    u"PluginPath",
    u"InternetCertificateAuthorities",
};

constexpr std::u16string_view kHostAddresses[] = {
    u"HostServer", u"HostPort", u"HostPortSecure", u"HostApplication", u"LoginApplication",
};

bool IsOneOf(std::u16string_view name, std::span<const std::u16string_view> names) {
    for (std::u16string_view candidate : names)
        if (Platform::EqualsNoCaseAscii(name, candidate)) return true;
    return false;
}

// Media_<action>_Path: the sync copy of a folder pair of the synchronisation.
bool IsMediaPath(std::u16string_view name) {
    constexpr std::u16string_view kPrefix = u"Media_", kSuffix = u"_Path";
    return name.size() > kPrefix.size() + kSuffix.size() &&
           Platform::EqualsNoCaseAscii(name.substr(0, kPrefix.size()), kPrefix) &&
           Platform::EqualsNoCaseAscii(name.substr(name.size() - kSuffix.size()), kSuffix);
}

}  // namespace

const SettingRefusal* RefusalOf(std::u16string_view name) {
    if (Launcher::IsTrustedSetting(name)) return &kLauncherTrusts;
    name = Launcher::RegistryText(name);
    if (IsMediaPath(name) || IsOneOf(name, kFoldersAndFiles)) return &kNamesAFolderOrFile;
    if (IsOneOf(name, kHostAddresses)) return &kHostAddress;
    return nullptr;
}

}  // namespace Brenmoor::SyncControl
