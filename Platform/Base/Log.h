// Logging sinks, standard error and the names of the user and the machine.
//
// The system log stands in for the platform's event log: every ReportEvent becomes
// one syslog message "<source>: <strings joined by a space>" at the priority of its
// type (error LOG_ERR, warning LOG_WARNING, information and success LOG_INFO, audit
// success LOG_NOTICE, audit failure LOG_WARNING), facility LOG_USER. Tests replace
// the sink with SetSystemLogSink.
//
// The debugger output goes to the file named by BRENMOOR_DEBUG_OUTPUT (appended,
// created mode 0600; a FIFO without a reader drops the text), to standard error
// when it is "stderr", and nowhere when it is unset or empty. Each call is one
// write of the text as UTF-8, unchanged (no line end added).
//
// All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Handle.h"
#include "Platform/Base/Types.h"

using PSID = void*;

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Names are whole here; these are the platform's historical limits, for callers'
// buffer sizes only.
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
inline constexpr DWORD UNLEN = 256;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

// A handle that reports under `lpSourceName` (a server name other than null or
// empty is refused with ERROR_NOT_SUPPORTED). Closed with DeregisterEventSource.
PLATFORM_API HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
PLATFORM_API HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
PLATFORM_API BOOL DeregisterEventSource(HANDLE hEventLog);
// Sends one message with `wNumStrings` texts; the category, event id, user and raw
// data are accepted and not logged.
PLATFORM_API BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                               PSID lpUserSid, WORD wNumStrings, DWORD dwDataSize,
                               LPCWSTR* lpStrings, LPVOID lpRawData);
PLATFORM_API BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                               PSID lpUserSid, WORD wNumStrings, DWORD dwDataSize,
                               LPCSTR* lpStrings, LPVOID lpRawData);

// Text for the debugger output; the narrow form is in the ANSI code page.
PLATFORM_API void OutputDebugStringW(LPCWSTR lpOutputString);
PLATFORM_API void OutputDebugStringA(LPCSTR lpOutputString);

// The name of the user the process runs as. *pcbBuffer: in, the buffer's size in
// characters; out, the characters written with the terminator. A short buffer:
// FALSE, ERROR_INSUFFICIENT_BUFFER, *pcbBuffer = the size needed (terminator
// included), the buffer untouched.
PLATFORM_API BOOL GetUserNameW(LPWSTR lpBuffer, DWORD* pcbBuffer);
PLATFORM_API BOOL GetUserNameA(LPSTR lpBuffer, DWORD* pcbBuffer);
// The host name, whole. *nSize: in, the buffer's size in characters; out, the
// characters written without the terminator. A short buffer: FALSE,
// ERROR_BUFFER_OVERFLOW, *nSize = the size needed (terminator included).
PLATFORM_API BOOL GetComputerNameW(LPWSTR lpBuffer, DWORD* nSize);
PLATFORM_API BOOL GetComputerNameA(LPSTR lpBuffer, DWORD* nSize);

namespace Brenmoor::Platform {

// Where system-log messages go: syslog(3) unless a test installs its own sink.
// `priority` is a syslog priority (LOG_ERR, ...), `message` UTF-8.
using SystemLogSink = void (*)(int priority, const std::string& message);
// Installs `sink` (null: back to syslog) and returns the one it replaces.
PLATFORM_API SystemLogSink SetSystemLogSink(SystemLogSink sink);

// A program's message to the person who started it: `line` (UTF-8) and a line end,
// written to standard error at once.
PLATFORM_API void WriteStandardError(std::string_view line);

// A warning of the platform itself, for the person who started the program and for the
// system log: "<program's name>: <text>" on standard error and as a warning there.
PLATFORM_API void ReportWarning(const std::string& text);

}  // namespace Brenmoor::Platform
