// The daily event log file: "<EventLogPath><yyMMdd>.log" (local date), to which event
// lines are only ever appended, each with one write.
//
// Several processes append to the same file; the named mutex "ZOR_EVENTLOG_E144DDB5_
// FFA6_449D_8F2D_E1D72ED02ED8" serialises their appends, with a wait of at most
// 1000 ms. A mutex whose holder died mid-append (abandoned) counts as obtained: the
// waiter owns it then and releases it after its own write, so one dead process cannot
// stall every later append. A line that cannot get the mutex goes to the system log
// instead. Nothing here throws. Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::EventLog {

inline constexpr const char* kAppendMutexName = "ZOR_EVENTLOG_E144DDB5_FFA6_449D_8F2D_E1D72ED02ED8";
inline constexpr DWORD kAppendMutexWait = 1000;  // milliseconds

// "yyMMdd.log" for the local date `date`.
std::string EventLogFileName(const SYSTEMTIME& date);

// Appends `line` to today's file under the append mutex; failures become emergency
// reports (when the mutex is not obtained, the line itself is reported).
void LogToFile(const std::string& line);

// Appends `line` to the file at `path` (created when missing) with one write. A file
// that cannot be opened is skipped without a report; a short write is reported.
void WriteToFile(const std::string& path, const std::string& line);

}  // namespace Brenmoor::EventLog
