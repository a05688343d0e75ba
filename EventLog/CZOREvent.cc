/*
 * Turns one event into a comma-separated line and sends it to the outputs that are switched on.
 * Late-bound calls arrive through the dispatch table and its Call methods, early-bound ones
 * directly, and AddVB passes its event on to Add. Add filters by type, converts the texts, builds
 * the line and delivers it. If building or delivery throws, the description alone takes the
 * emergency route. The caller gets S_OK either way.
 */
#include "EventLog/CZOREvent.h"

#include "EventLog/CCsvLineBuilder.h"
#include "EventLog/EventLogFile.h"
#include "EventLog/EventLogPurge.h"
#include "EventLog/SystemLog.h"
#include "Platform/Text/Format.h"
#include "Platform/Base/Log.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::EventLog {

namespace {

// A BSTR, whole (embedded NULs included), in the ANSI code page; null gives "".
std::string Narrow(BSTR text) {
    if (text == nullptr) return std::string();
    return Platform::WideToNarrow(std::u16string_view(text, SysStringLen(text)));
}

// Runs one step of building a line; a failure is reported and building goes on.
template <class Step>
void BuildStep(const char* failure, Step step) {
    // Each step has its own catch, so one failure costs only that step. A date that cannot be
    // formatted leaves its field out altogether, and the line then starts with the time.
    try {
        step();
    } catch (...) {
        EmergencyReport(failure);
    }
}

}  // namespace

std::string BuildEventLine(const SYSTEMTIME& now, LONG type, LONG category, LONG event,
                           const EventTexts& texts) {
    CCsvLineBuilder line;
    BuildStep("Add method failed to format date.", [&] {
        // The day comes first: 5 March 2024 gives 05-03-2024.
        line.AddText(Platform::FormatNarrow("%02i-%02i-%04i", now.wDay, now.wMonth, now.wYear));
    });
    BuildStep("Add method failed to format time.", [&] {
        line.AddText(Platform::FormatNarrow("%02i:%02i:%02i", now.wHour, now.wMinute, now.wSecond));
    });
    // These fields form a single step: a throw part of the way keeps the fields already added but
    // skips the rest, EndLine included.
    BuildStep("Add method failed to concatonate message.", [&] {
        line.AddNumber(type);
        line.AddNumber(category);
        line.AddNumber(event);
        line.AddText(texts.source);
        line.AddText(texts.description);
        line.AddText(texts.user);
        line.AddText(texts.computer);
        line.EndLine();
    });
    return line.Line();
}

void LogEmergency(const CEventLogSettings& settings, std::string_view description) {
    const std::string line = CsvTextField(description) + "\r\n";
    if (settings.fileOn) LogToFile(line);
    // The event's own type is not passed in, so the entry is recorded as an error even for an
    // information event.
    LogToWindowsEventLog(line, EventTypeError);
    OutputDebugStringA(line.c_str());
    EmergencyReport("Add method emergency log");
}

CZOREvent::CZOREvent() : settings_(CEventLogSettings::Read()) {}

const Platform::DispatchTable<CZOREvent>& CZOREvent::Table() {
    // Built once, on the first call. The argument types of a row stand in the order in which its
    // Call method indexes them, so both must change together.
    static const Platform::DispatchTable<CZOREvent> table{
        {u"Add",
         DISPID_ZOREvent_Add,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR},
         &CZOREvent::CallAdd},
        {u"AddVB",
         DISPID_ZOREvent_AddVB,
         DISPATCH_METHOD,
         {VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR},
         &CZOREvent::CallAddVB},
        {u"Purge", DISPID_ZOREvent_Purge, DISPATCH_METHOD, {}, &CZOREvent::CallPurge},
    };
    return table;
}

HRESULT CZOREvent::Add(BSTR sUser, BSTR sComputer, LONG lType, LONG lCategory, LONG lEvent,
                       BSTR sSource, BSTR sDescription) {
    try {
        // With the text "IW", information and warning events stop here, before any conversion. The
        // setting is read for each event, so a change applies from the next one.
        if (ReadExcludeEvents().find(EventTypeLetter(lType)) != std::string::npos) return S_OK;
        const EventTexts texts{Narrow(sSource), Narrow(sDescription), Narrow(sUser),
                               Narrow(sComputer)};
        // The texts are converted outside this inner try because its handler needs the
        // description. A failed conversion therefore goes to the outer handler.
        try {
            SYSTEMTIME now;
            GetLocalTime(&now);
            Deliver(BuildEventLine(now, lType, lCategory, lEvent, texts), lType);
        } catch (...) {
            LogEmergency(settings_, texts.description);
        }
    } catch (...) {
        EmergencyReport("Exception in Add method.");
    }
    return S_OK;
}

void CZOREvent::Deliver(const std::string& line, LONG type) const {
    if (settings_.fileOn) LogToFile(line);
    if (settings_.ntLogOn) LogToWindowsEventLog(line, type);
    if (settings_.debugOn) OutputDebugStringA(line.c_str());
}

HRESULT CZOREvent::AddVB(EventType lType, EventCategory lCategory, LONG lEvent, BSTR sSource,
                         BSTR sDescription) {
    // Narrow asks for the length with SysStringLen, so Add needs real BSTRs, not plain literals. A
    // failed allocation gives null, which is logged as an empty text.
    BSTR user = SysAllocString(u"VB");
    BSTR computer = SysAllocString(u"Unknown");
    static_cast<IZOREvent*>(this)->Add(user, computer, lType, lCategory, lEvent, sSource,
                                       sDescription);
    SysFreeString(user);
    SysFreeString(computer);
    return S_OK;
}

HRESULT CZOREvent::Purge() {
    // The qualification matters: a plain Purge() would find this method again and recurse without
    // end.
    EventLog::Purge();
    return S_OK;
}

HRESULT CZOREvent::CallAdd(Platform::DispatchCall& call) {
    return Add(call.Bstr(0), call.Bstr(1), call.Long(2), call.Long(3), call.Long(4), call.Bstr(5),
               call.Bstr(6));
}

HRESULT CZOREvent::CallAddVB(Platform::DispatchCall& call) {
    // The casts check no range. Both enums have LONG as their underlying type, so an unlisted
    // number from a script reaches the line unchanged.
    return AddVB(static_cast<EventType>(call.Long(0)), static_cast<EventCategory>(call.Long(1)),
                 call.Long(2), call.Bstr(3), call.Bstr(4));
}

HRESULT CZOREvent::CallPurge(Platform::DispatchCall&) { return Purge(); }

}  // namespace Brenmoor::EventLog
