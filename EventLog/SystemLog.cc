/*
 * Writes single entries to the Windows event log, opening and closing the source within each call
 * so that no handle outlives it; when the ordinary entry cannot be written, control passes to the
 * emergency entry, whose own failure ends there.
 */
#include "EventLog/SystemLog.h"

#include "Platform/Base/Log.h"

namespace Brenmoor::EventLog {

void EmergencyReport(const char* text) {
    try {
        HANDLE log = RegisterEventSourceA(nullptr, "Brenmoor Marlo.CCWEvent");
        if (log == nullptr) return;
        LPCSTR strings[] = {text};
        ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(log);
    } catch (...) {
    }
}

namespace {

WORD SystemLogType(LONG type) {
    if (type == 0) return EVENTLOG_INFORMATION_TYPE;
    if (type == 1) return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_ERROR_TYPE;
}

}  // namespace

void LogToWindowsEventLog(const std::string& line, LONG type) {
    try {
        HANDLE log = RegisterEventSourceA(nullptr, "Brenmoor Marlo.ZOREvent");
        if (log == nullptr) {
            EmergencyReport("logToWindowsEventLog failed to open event log.");
            return;
        }
        // Two borrowed pointers, matching the count 2 given to ReportEventA.
        LPCSTR strings[] = {"Log entry", line.c_str()};
        // The result is kept so that the handle is closed on failure too.
        const BOOL reported =
            ReportEventA(log, SystemLogType(type), 0, 0, nullptr, 2, 0, strings, nullptr);
        DeregisterEventSource(log);
        if (!reported) EmergencyReport("logToWindowsEventLog failed during event log write.");
    } catch (...) {
        EmergencyReport("logToWindowsEventLog failed horribly.");
    }
}

}  // namespace Brenmoor::EventLog
