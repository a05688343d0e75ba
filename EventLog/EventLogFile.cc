/*
 * Appends event lines to the file of the current day. LogToFile works out the path, obtains the
 * named mutex and only then calls WriteToFile, which takes no lock of its own. Failures are not
 * passed back, so a caller cannot tell whether its line was written.
 */
#include "EventLog/EventLogFile.h"

#include "EventLog/CEventLogSettings.h"
#include "EventLog/SystemLog.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::EventLog {

namespace {

// Releases and closes the append mutex however the write ends.
class HeldMutex {
public:
    explicit HeldMutex(HANDLE mutex) : mutex_(mutex) {}
    ~HeldMutex() {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    // A copy would release and close the same handle a second time.
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    HANDLE mutex_;
};

}  // namespace

std::string EventLogFileName(const SYSTEMTIME& date) {
    char text[16] = {};
    // 5 March 2024 gives "240305", which fits the buffer with its terminator.
    if (GetDateFormatA(0, 0, &date, "yyMMdd", text, sizeof text) == 0) return std::string();
    return std::string(text) + ".log";
}

void WriteToFile(const std::string& path, const std::string& line) {
    try {
        HANDLE file =
            CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(line.size());
        LARGE_INTEGER distance{};
        // The tests run in order: a failed seek skips the write, and a write that succeeds but
        // stores fewer bytes than asked is still reported.
        if (!SetFilePointerEx(file, distance, nullptr, FILE_END) ||
            !WriteFile(file, line.data(), size, &written, nullptr) || written < size)
            EmergencyReport("Event log entry truncated.");
        CloseHandle(file);
    } catch (...) {
        EmergencyReport("Exception in WriteToFile method.");
    }
}

void LogToFile(const std::string& line) {
    try {
        SYSTEMTIME now;
        GetLocalTime(&now);
        // The path is fixed before the wait, so a line that waits past midnight still goes to the
        // file of the day it was logged.
        const std::string path = ReadEventLogPath() + EventLogFileName(now);
        HANDLE mutex = CreateMutexA(nullptr, FALSE, kAppendMutexName);
        const DWORD wait =
            mutex != nullptr ? WaitForSingleObject(mutex, kAppendMutexWait) : WAIT_FAILED;
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
            EmergencyReport("Failed to obtain mutex for log write.");
            EmergencyReport(line);
            // The mutex was not obtained here, so it is closed but must not be released.
            if (mutex != nullptr) CloseHandle(mutex);
            return;
        }
        HeldMutex held(mutex);
        WriteToFile(path, line);
    } catch (...) {
        EmergencyReport("logToFile failed");
    }
}

}  // namespace Brenmoor::EventLog
