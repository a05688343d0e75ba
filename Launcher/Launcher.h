// ZORLauncher: the program behind the customer's shortcut for an application.
//
// It registers or unregisters itself ("-RegServer" / "-UnregServer" ending the
// command line: the AppID entries), or takes the application name from the "VDIR:"
// switch (ZORRuntime/CommandLine.h), checks that the XML parser named by
// `MSXML_ProgID` can be created (a parser "Msxml2.DOMDocument.4.0" that cannot is
// replaced by "MSXML2.DOMDocument.3.0" in the setting), and starts, detached, with
// "/vdir:<name>" as one argument and the application's install folder as working
// folder: the install folder's bin\Update.exe when it is there and its detached
// signature bin\Update.exe.sig verifies against the product value
// `Update_Public_Key`, otherwise Marlo5\ZORRuntime.exe, but only when no other user can
// change that program or a folder above it (Platform/Files/FileGate.h): else it
// says why on standard error and in the event log and starts nothing. It does not wait
// for it, but tells whoever started the launcher and asked for it
// (Platform::StartedProcessReport, through the environment) the process id of what it
// started. The program takes no Ctrl-C or SIGTERM until it ends (they block from the start
// of main), so a run that ends everything it started always learns of the host the
// launcher started: a launcher cut short between the start and the report would leave it
// a host it cannot find.
// With no install folder set it says so and goes on with the empty folder, which
// stands for the root of the current drive (the caller's folder as working folder).
// The settings behind the choice and the check are TrustedSettings.h's, which pages may
// not write.
//
// Differences from the program it replaces, on purpose: an update is never run
// unchecked, and what runs is exactly the file checked (opened once, not through a
// symbolic link, verified and started from that open file); an update that is not a
// plain file, is not signed or cannot be started is reported as a warning and the host
// starts instead; a name has no length limit.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Launcher {

inline constexpr const WCHAR* kProductKey = u"SOFTWARE\\Brenmoor Solutions\\Marlo5";
inline constexpr const WCHAR* kApplicationsKey =
    u"SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\";

// The program's work for one command line (the arguments joined by blanks); the
// exit code: 0, or 1 when registering or unregistering failed.
int Run(std::u16string_view commandLine);

// The warning text for a parser that could not be created.
std::u16string ParserFailureText(std::u16string_view progId, HRESULT result);

}  // namespace Brenmoor::Launcher
