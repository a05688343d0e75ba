// CZOREvent: the object class of the component ZOREvent (IZOREvent, dual).
//
// An object reads its three switches (CEventLogSettings) once, when it is created; the
// other settings are read at each call. Add turns one event into an event line
// (BuildEventLine) and delivers it to the day's event log file, the system log and the
// debugger output as the switches say; Purge deletes old daily files. No method fails
// towards its caller: every failure of the component becomes an emergency report in
// the system log. Objects keep no state that changes after creation, so one object may
// be called from several threads.
#pragma once

#include <string>
#include <string_view>

#include "EventLog/CEventLogSettings.h"
#include "EventLog/IZOREvent.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::EventLog {

// The texts of one event, in the ANSI code page.
struct EventTexts {
    std::string source;
    std::string description;
    std::string user;
    std::string computer;
};

// The event line for an event at the local time `now`: date, time, type, category,
// event number, source, description, user, computer, CR LF. A step that fails (date,
// time, the rest) is reported and the line is kept as far as it was built.
std::string BuildEventLine(const SYSTEMTIME& now, LONG type, LONG category, LONG event,
                           const EventTexts& texts);

// The last resort when an event line cannot be finished or delivered: the description,
// written as one escaped text field so that it cannot forge a line, goes to the day's
// file (only when file logging is on), to the system log and to the debugger output,
// followed by the emergency report "Add method emergency log".
void LogEmergency(const CEventLogSettings& settings, std::string_view description);

class CZOREvent final : public Platform::DispatchObject<CZOREvent, IZOREvent> {
public:
    CZOREvent();

    static const Platform::DispatchTable<CZOREvent>& Table();

    HRESULT Add(BSTR sUser, BSTR sComputer, LONG lType, LONG lCategory, LONG lEvent, BSTR sSource,
                BSTR sDescription) override;
    HRESULT AddVB(EventType lType, EventCategory lCategory, LONG lEvent, BSTR sSource,
                  BSTR sDescription) override;
    HRESULT Purge() override;

private:
    void Deliver(const std::string& line, LONG type) const;

    HRESULT CallAdd(Platform::DispatchCall& call);
    HRESULT CallAddVB(Platform::DispatchCall& call);
    HRESULT CallPurge(Platform::DispatchCall& call);

    const CEventLogSettings settings_;
};

}  // namespace Brenmoor::EventLog
