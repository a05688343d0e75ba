// The platform's fixed-width types, text types, result codes and the export macro.
//
// Every other header of the platform layer and every folder of the system starts
// from this one. Widths are exact: LONG, DWORD and HRESULT are 32 bits everywhere,
// wide text is UTF-16 (char16_t), never wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps a marked symbol exported from a shared library even when the build hides symbols by
// default.
#define PLATFORM_API __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = int;
using UINT = unsigned int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using CHAR = char;
using UCHAR = unsigned char;
using BOOL = std::int32_t;
using SIZE_T = std::size_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

using HRESULT = std::int32_t;
using SCODE = std::int32_t;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPVOID = void*;
using LPCVOID = const void*;

// An opaque reference to a kernel or file object; see Handle.h.
using HANDLE = void*;
// All bits set, so it is not nullptr: a check for one of the two does not catch the other.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

#ifndef TRUE
// BOOL is a 32-bit integer and any non-zero value counts as true, so test a BOOL against FALSE or
// directly, not for equality with TRUE.
#define TRUE 1
#define FALSE 0
#endif

// Automation dates: days since 1899-12-30 00:00, the fraction the time of day.
using DATE = double;

// The full count is (high << 32) | low. The struct is aligned for 32-bit members only, so combine
// the halves by value instead of reading it through a 64-bit pointer.
struct FILETIME {  // 100 ns intervals since 1601-01-01 UTC
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The day of the week stands between month and day, which matters for positional initialisers:
// {2024, 2, 4, 29} is Thursday, 29 February 2024.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// ---- Result codes ------------------------------------------------------------

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// The sign bit alone decides: 0x80004005 is negative as an HRESULT and fails, while S_FALSE (1)
// succeeds.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
// MAKE_HRESULT(1, 7, 5) gives 0x80070005, the value of E_ACCESSDENIED. The parts are not masked,
// so a code above 0xFFFF would spill into the facility bits.
#define MAKE_HRESULT(sev, fac, code) \
    static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | (static_cast<DWORD>(code)))
#define HRESULT_CODE(hr) (static_cast<DWORD>(hr) & 0xFFFF)
// The 13-bit mask drops the severity bit: 0x800A01C9 shifted is 0x800A, which leaves facility 0xA.
#define HRESULT_FACILITY(hr) ((static_cast<DWORD>(hr) >> 16) & 0x1FFF)

// Error 2 becomes 0x80070002. Zero stays S_OK, and a value with the top bit set is taken as an
// HRESULT already and returned unchanged, so converting twice does no harm.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return static_cast<HRESULT>(error) <= 0
               ? static_cast<HRESULT>(error)
               : static_cast<HRESULT>((error & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

inline constexpr HRESULT S_OK = 0;
// A success code that is not S_OK; callers that need to tell the two apart must compare with S_OK,
// since SUCCEEDED accepts both.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
// This and the next three are Win32 errors 5, 6, 14 and 87 in HRESULT form, so they equal what
// HRESULT_FROM_WIN32 gives for those numbers.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// ---- Win32 error codes (GetLastError) ------------------------------------------

enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    // Converts to 0x80070008, which differs from E_OUTOFMEMORY; that one corresponds to
    // ERROR_OUTOFMEMORY (14).
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_OUTOFMEMORY = 14,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_DISK_FULL = 112,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_BAD_PATHNAME = 161,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_FILE_TOO_LARGE = 223,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_DIRECTORY = 267,
    ERROR_NOT_OWNER = 288,
    ERROR_BADDB = 1009,
    ERROR_BADKEY = 1010,
    ERROR_CANTOPEN = 1011,
    ERROR_CANTREAD = 1012,
    ERROR_CANTWRITE = 1013,
    ERROR_KEY_DELETED = 1018,
    ERROR_NOT_FOUND = 1168,
    ERROR_TIMEOUT = 1460,
};

// The calling thread's last error, as the Win32-style functions of the layer set it.
PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD error);
