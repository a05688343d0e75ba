// The settings a page may read through the control but never write (SetSetting,
// SetM5Setting), and why. Any page of any application the host serves can call the
// control, so a setting whose value decides what runs, which files are served, copied,
// replaced or deleted, or where the customer's data goes is for an administrator to set
// in the registry:
//
// - the settings the launcher trusts to choose and check what it starts
//   (Launcher/TrustedSettings.h);
// - the settings that name a folder or file of the system: the application's folder and
//   start page, the host's temp folder, the synchronisation's folder pairs
//   (Repository_Path and every Media_*_Path), the table store's container map
//   (DCServer), the event and sync logs' folder (EventLogPath, whose old logs are
//   deleted), the schema and revision repositories (RepositoryPath, RepositoryFile,
//   StreamRepository), the plug-in libraries (PluginPath) and the certificate
//   authorities trusted for secure requests (InternetCertificateAuthorities): a page
//   writing one of them could have a user's folder replaced or deleted, every file the
//   user can read served, or code of its choosing loaded;
// - the address of the chain's host (HostServer, HostPort, HostPortSecure,
//   HostApplication, LoginApplication): a page writing one of them could send logins
//   and uploads, passwords included, to a listener of its own.
//
// Names compare as the registry compares value names, whatever key the write goes to:
// without regard to ASCII case and up to a NUL (Launcher::RegistryText).
//
// Thread-safe (constants and a pure function).
#pragma once

#include <string_view>

namespace Brenmoor::SyncControl {

// Why a page may not write a setting.
struct SettingRefusal {
    const char16_t* pageText;  // the description of the error the page gets
    const char16_t* reason;    // the event log warning's reason, after "the setting ... :"
};

// The refusal of writing the value `name`; null when a page may write it.
const SettingRefusal* RefusalOf(std::u16string_view name);

}  // namespace Brenmoor::SyncControl
