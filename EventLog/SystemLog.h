// The event log's two ways into the system log: events recorded at the user's request
// (source "Brenmoor Marlo.ZOREvent") and emergency reports of the component's own
// failures (source "Brenmoor Marlo.CCWEvent"). Texts are in the ANSI code page.
// Neither function throws. Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::EventLog {

// One error entry with `text` under "Brenmoor Marlo.CCWEvent"; failures are swallowed,
// since there is nowhere left to report them.
void EmergencyReport(const char* text);
inline void EmergencyReport(const std::string& text) { EmergencyReport(text.c_str()); }

// Reports an event line with the texts "Log entry" and `line`, as information (type 0),
// a warning (type 1) or an error (any other type). Failures become emergency reports.
void LogToWindowsEventLog(const std::string& line, LONG type);

}  // namespace Brenmoor::EventLog
