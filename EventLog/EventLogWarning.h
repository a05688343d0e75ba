// One warning in the event log, written through the event log component by a component
// that links none of the system's libraries (the synchronisation control and its
// helpers): they reach the event log as any other client does, by ProgID.
//
// An event log that cannot be reached (the component not registered, say) loses the line,
// never what the caller reports with it: the warning is a record, not a step of the
// caller's work. Thread-safe as the component is.
#pragma once

#include <string>

#include "EventLog/IZOREvent.h"
#include "Platform/Com/ComCall.h"

namespace Brenmoor::EventLog {

inline void WarnInEventLog(const std::u16string& source, const std::u16string& text) {
    Platform::ComPtr<IZOREvent> log;
    if (FAILED(log.CreateInstance(kZOREventProgId, CLSCTX_INPROC_SERVER))) return;
    log->AddVB(EventTypeWarning, EventCategoryMessage, 0, Platform::OwnedBstr(source).Get(),
               Platform::OwnedBstr(text).Get());
}

}  // namespace Brenmoor::EventLog
