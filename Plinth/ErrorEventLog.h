// The seam through which XAbcBase::ReportError logs an error event.
//
// ReportError hands every reported exception to the installed ErrorEventLogger with
// category 0, event 0, source "XAbcBase" and the error description XML. The event-log
// bridge (CCWEventLogBridge) installs its logger when the library loads: it creates the
// event log component, adds the error event and answers true, or answers false when
// the component cannot be created. With no logger installed, or when it answers false,
// ReportError writes its two fallback entries to the system log instead:
// "XAbcBase::ReportError failed to initialise the CWEventLogBridge." and the
// description, under the source "Brenmoor Marlo.XAbcBase". Tests install a fake.
//
// A logger must not throw; ReportError catches anything that escapes anyway.
// Thread-safety: installing and reading the logger are atomic; a logger may be called
// from any thread at once.
#pragma once

#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

// True when the event reached the event log component.
using ErrorEventLogger = bool (*)(LONG category, LONG event, const WCHAR* source,
                                  const WCHAR* description);

// Installs logger (null: none) and returns the one it replaces.
PLINTH_API ErrorEventLogger SetErrorEventLogger(ErrorEventLogger logger);
PLINTH_API ErrorEventLogger GetErrorEventLogger();

}  // namespace Brenmoor::CoreLibrary
