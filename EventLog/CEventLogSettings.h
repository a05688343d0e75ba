// The event log's settings, under HKEY_LOCAL_MACHINE
// "SOFTWARE\Brenmoor Solutions\Marlo5".
//
// CEventLogSettings holds the three switches a ZOREvent object reads once, when it is
// created: LogFile, LogWindowsEventLog and LogDebugOut, each on only when its text is
// exactly "true". The other values are read anew at each use by the functions below.
// Every value has a default: a missing key or value, a value of another type, or a
// string of 260 bytes or more (terminator included) gives the default. Reading never
// fails and never throws anything but std::bad_alloc. Thread-safe (no shared state).
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::EventLog {

struct CEventLogSettings {
    bool fileOn = false;
    bool ntLogOn = false;
    bool debugOn = false;

    static CEventLogSettings Read();
};

// EventLogPath (default "C:\"), ending in a separator: a backslash is appended unless
// the text ends with a backslash or a slash.
std::string ReadEventLogPath();
// LogHistoryTotal: a REG_DWORD, or a REG_BINARY of exactly 4 bytes; default 20. The
// value is unsigned, so -1 (and any other value with the top bit set) keeps every file.
DWORD ReadLogHistoryTotal();
// ExcludeEvents: the letters of the event types not to record (default empty).
std::string ReadExcludeEvents();

// The letter of an event type in ExcludeEvents: I, W, E, or A for any other type.
char EventTypeLetter(LONG type);

}  // namespace Brenmoor::EventLog
