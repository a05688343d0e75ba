/*
 * Turns Windows-style event-log, debug-output and name calls into syslog messages, file writes and
 * buffer copies. An event handle is an EventSource object: Register creates it, the Report
 * template finds it again and gives it the strings as UTF-8, and DeregisterEventSource closes it.
 * Log messages leave through g_sink, or through SendToSyslog while that is null. The W and A entry
 * points differ in text conversion and share the helpers of the unnamed namespace.
 */
#include "Platform/Base/Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// The fixed "%s" keeps percent signs in a message from being read as conversions.
void SendToSyslog(int priority, const std::string& message) {
    ::syslog(LOG_USER | priority, "%s", message.c_str());
}

// Atomic because one thread may swap the sink while others report.
std::atomic<SystemLogSink> g_sink{nullptr};

// A combined or unknown type, such as 3, matches no case and is logged as LOG_INFO.
int PriorityOf(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return LOG_ERR;
        case EVENTLOG_WARNING_TYPE:
        case EVENTLOG_AUDIT_FAILURE:
            return LOG_WARNING;
        case EVENTLOG_AUDIT_SUCCESS:
            return LOG_NOTICE;
        default:
            return LOG_INFO;
    }
}

// The object behind an event handle. Its HandleObject base lets a dynamic_cast tell it from other
// kinds of handle.
class EventSource final : public HandleObject {
public:
    explicit EventSource(std::string source) : source_(std::move(source)) {}

    void Report(WORD type, const std::vector<std::string>& texts) const {
        // Source "App" with the texts "a" and "" gives "App: a ": an empty text still adds its
        // space.
        std::string message = source_ + ":";
        for (const std::string& text : texts) message += " " + text;
        // Loaded once, so the null test and the call use the same pointer even if the sink is
        // exchanged in between.
        SystemLogSink sink = g_sink.load();
        (sink != nullptr ? sink : SendToSyslog)(PriorityOf(type), message);
    }

private:
    std::string source_;
};

HANDLE Register(bool remote, std::string source) {
    if (remote) {
        SetLastError(ERROR_NOT_SUPPORTED);  // only this machine's log exists here
        return nullptr;
    }
    return static_cast<HandleObject*>(new EventSource(std::move(source)));
}

// A bad handle is reported ahead of a bad string array. A null array is accepted with a count of 0
// and logs "<source>:" alone.
template <typename Char>
BOOL Report(HANDLE h, WORD type, WORD count, const Char* const* strings,
            std::string (*toUtf8)(const Char*)) {
    auto* source = dynamic_cast<EventSource*>(FromHandle(h));
    if (source == nullptr || (count > 0 && strings == nullptr)) {
        SetLastError(source == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> texts;
    // A null entry becomes an empty text and never reaches toUtf8.
    for (WORD i = 0; i < count; ++i)
        texts.push_back(strings[i] == nullptr ? std::string() : toUtf8(strings[i]));
    source->Report(type, texts);
    return TRUE;
}

std::string WideUtf8(const WCHAR* text) { return WideToUtf8(text); }
// Goes through UTF-16: in Windows-1252 the byte E9 becomes U+00E9, then the UTF-8 bytes C3 A9.
std::string AnsiUtf8(const char* text) { return WideToUtf8(NarrowToWide(text)); }

// As much of `text` as the file takes (a full pipe or a closed one ends it).
void WriteWhole(int fd, std::string_view text) {
    // One write may take just part of the text: if 4 of 10 bytes go out, the next round offers the
    // other 6.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The variable is read and the file opened anew on each call, so a changed target takes effect
// with the next text.
void WriteDebugOutput(const std::string& utf8) {
    const char* target = std::getenv("BRENMOOR_DEBUG_OUTPUT");
    if (target == nullptr || *target == '\0' || utf8.empty()) return;
    const bool toStderr = std::strcmp(target, "stderr") == 0;
    // Non-blocking: a FIFO nobody reads must not stop the program.
    int fd = toStderr
                 ? STDERR_FILENO
                 : ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0600);
    // Opening a FIFO without a reader for non-blocking writing fails, and the text is dropped here
    // without an error.
    if (fd < 0) return;
    WriteWhole(fd, utf8);
    // Standard error belongs to the process and must stay open; just the descriptor opened above
    // is closed.
    if (!toStderr) ::close(fd);
}

// Tries the password entry of the effective user, then USER, then the user id as digits.
std::string UserName() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A lookup that finds no entry still returns 0, so `found` must be tested too. pw_name points
    // into `buffer`; the returned string copies it in time.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr)
        return found->pw_name;
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
    return std::to_string(::geteuid());
}

std::string ComputerName() {
    // Zeroed and one byte longer than the size passed to gethostname, so the name is terminated
    // even when it fills that size.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

// Copies `name` with its terminator when it fits. `sizeOut` tells how *size is set on
// success: with the terminator (user name) or without (computer name).
template <typename Char>
BOOL CopyName(const std::basic_string<Char>& name, Char* buffer, DWORD* size, DWORD shortError,
              bool sizeWithNul) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    // "abc" needs 4. With 3, the call fails and *size becomes 4; with 4, it succeeds and *size
    // becomes 4 for a user name, 3 for a computer name. A null buffer asks for the size.
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(shortError);
        return FALSE;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = sizeWithNul ? needed : needed - 1;
    return TRUE;
}

}  // namespace

SystemLogSink SetSystemLogSink(SystemLogSink sink) { return g_sink.exchange(sink); }

void WriteStandardError(std::string_view line) {
    // The line end joins the text first, so both normally leave in a single write.
    std::string text(line);
    text += '\n';
    WriteWhole(STDERR_FILENO, text);
}

void ReportWarning(const std::string& text) {
    const std::string line = std::string(program_invocation_short_name) + ": " + text;
    WriteStandardError(line);
    SystemLogSink sink = g_sink.load();
    (sink != nullptr ? sink : SendToSyslog)(LOG_WARNING, line);
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    return Register(server != nullptr && *server != 0,
                    source == nullptr ? std::string() : WideToUtf8(source));
}

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
    return Register(server != nullptr && *server != 0,
                    source == nullptr ? std::string() : AnsiUtf8(source));
}

// The kind is checked first, so a handle of another kind is refused here and not closed by
// CloseHandle.
BOOL DeregisterEventSource(HANDLE h) {
    if (dynamic_cast<EventSource*>(FromHandle(h)) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(h);
}

BOOL ReportEventW(HANDLE h, WORD type, WORD, DWORD, PSID, WORD count, DWORD, LPCWSTR* strings,
                  LPVOID) {
    return Report<WCHAR>(h, type, count, strings, WideUtf8);
}

BOOL ReportEventA(HANDLE h, WORD type, WORD, DWORD, PSID, WORD count, DWORD, LPCSTR* strings,
                  LPVOID) {
    return Report<char>(h, type, count, strings, AnsiUtf8);
}

void OutputDebugStringW(LPCWSTR text) {
    if (text != nullptr) WriteDebugOutput(WideToUtf8(text));
}

void OutputDebugStringA(LPCSTR text) {
    if (text != nullptr) WriteDebugOutput(AnsiUtf8(text));
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
    return CopyName(Utf8ToWide(UserName()), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

// The size counts characters of the narrow form, not the UTF-8 bytes UserName returned.
BOOL GetUserNameA(LPSTR buffer, DWORD* size) {
    return CopyName(WideToNarrow(Utf8ToWide(UserName())), buffer, size, ERROR_INSUFFICIENT_BUFFER,
                    true);
}

// For the host "node1" success sets *size to 5; passing that 5 back in fails, since 6 are needed.
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
    return CopyName(Utf8ToWide(ComputerName()), buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetComputerNameA(LPSTR buffer, DWORD* size) {
    return CopyName(WideToNarrow(Utf8ToWide(ComputerName())), buffer, size, ERROR_BUFFER_OVERFLOW,
                    false);
}
