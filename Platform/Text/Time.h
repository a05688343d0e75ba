// Time: file times, system times, automation dates, local time, tick counts.
//
// A FILETIME counts 100 ns intervals since 1601-01-01 00:00 UTC. A SYSTEMTIME is a
// calendar date and time (proleptic Gregorian, years 1601-30827 for file times).
// An automation date (DATE) counts days since 1899-12-30 00:00 as a double, the
// fraction being the time of day; before the epoch the integer part is negative and
// the fraction still counts forward within the day, so -1.25 is 1899-12-29 06:00
// (valid range: years 100 to 9999). Local time is the time zone of the process (TZ,
// through tzset/localtime_r), daylight saving included.
//
// All functions are thread-safe. Conversions fail (FALSE/0, last error
// ERROR_INVALID_PARAMETER) on out-of-range input and leave the output as it was.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

// 64-bit numbers with 32-bit halves, as the platform's file-size and file-pointer
// functions take them.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
using PULARGE_INTEGER = ULARGE_INTEGER*;
using LPFILETIME = FILETIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

PLATFORM_API void GetSystemTime(SYSTEMTIME* systemTime);  // UTC
PLATFORM_API void GetLocalTime(SYSTEMTIME* systemTime);
PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* fileTime);

// wDayOfWeek is ignored on input and set on output.
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
// -1, 0 or 1.
PLATFORM_API LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
// The MS-DOS date and time of a file time taken as it stands (no time-zone change):
// date = (year - 1980) << 9 | month << 5 | day, time = hour << 11 | minute << 5 | second / 2.
// Fails for years outside 1980-2107.
PLATFORM_API BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime);

// Automation dates; results TRUE/FALSE as INT. Milliseconds are rounded to the
// nearest second by VariantTimeToSystemTime and ignored by SystemTimeToVariantTime,
// as the automation library does.
PLATFORM_API INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DATE* variantTime);
PLATFORM_API INT VariantTimeToSystemTime(DATE variantTime, SYSTEMTIME* systemTime);

// Local date and time texts by picture: d dd ddd dddd M MM MMM MMMM y yy yyyy
// (English day and month names), h hh H HH m mm s ss t tt, text in '...' kept.
// Locale and flags are accepted and ignored: the form is invariant. A null time
// means now (local). Returns the WCHARs written including the NUL (or needed when
// cchDate is 0), 0 on failure.
using LCID = DWORD;
#ifndef LOCALE_USER_DEFAULT
#define LOCALE_USER_DEFAULT 0x0400u
#endif
#ifndef LOCALE_SYSTEM_DEFAULT
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#endif
PLATFORM_API int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format,
                                LPWSTR dateStr, int cchDate);
PLATFORM_API int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format,
                                LPWSTR timeStr, int cchTime);
PLATFORM_API int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format,
                                LPSTR dateStr, int cchDate);
PLATFORM_API int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format,
                                LPSTR timeStr, int cchTime);

// Milliseconds since an arbitrary start (monotonic); the 32-bit form wraps after 49.7 days.
PLATFORM_API DWORD GetTickCount();
PLATFORM_API ULONGLONG GetTickCount64();
// Sleep(0) yields the processor.
PLATFORM_API void Sleep(DWORD milliseconds);

namespace Brenmoor::Platform {

inline constexpr LONGLONG kFileTimeTicksPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01 in 100 ns ticks.
inline constexpr LONGLONG kUnixEpochAsFileTime = 116'444'736'000'000'000;

inline LONGLONG FileTimeToInt64(const FILETIME& ft) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) |
                                 ft.dwLowDateTime);
}
inline FILETIME Int64ToFileTime(LONGLONG value) {
    const auto u = static_cast<ULONGLONG>(value);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}
// A UTC time in seconds and nanoseconds since 1970 (as stat reports it) as a file time.
PLATFORM_API FILETIME UnixTimeToFileTime(LONGLONG seconds, LONG nanoseconds);
PLATFORM_API void FileTimeToUnixTime(const FILETIME& fileTime, LONGLONG* seconds,
                                     LONG* nanoseconds);
// The HTTP date of a UTC time in seconds since 1970 ("Sun, 06 Nov 1994 08:49:37 GMT"),
// formed without the C library's shared calendar buffer; empty outside the years 1601-9999.
PLATFORM_API std::string HttpDate(LONGLONG unixSeconds);

}  // namespace Brenmoor::Platform
