// The process-wide exception tracing switch.
//
// When tracing is on, every exception of the X family sends itself to the debugger
// output and the system log as it is made, and ReportError also sends the description
// to the debugger. The switch is off when the library loads. The library's entry point
// reads the registry value HKEY_LOCAL_MACHINE "Software\Brenmoor Solutions\Marlo5"
// "ExceptionTracing": exactly "on" (case-sensitive) turns tracing on; any other value,
// or none, leaves the switch as it is; nothing turns it off while the library is
// loaded. The entry point runs when the library loads and on each thread's first use
// of the switch (which stands in for the thread-attach call).
//
// Thread-safety: the switch is an atomic flag read without a lock.
#pragma once

#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

PLINTH_API bool IsExceptionTracingOn();
// The entry point's work: reads the setting and turns tracing on when it is "on".
PLINTH_API void ReadExceptionTracingSetting();

}  // namespace Brenmoor::CoreLibrary
