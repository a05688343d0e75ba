// BSTR: the automation string.
//
// A BSTR points at UTF-16 text that is preceded by a 4-byte byte length and
// followed by a NUL code unit (two NUL bytes). The length, not the terminator,
// ends the text, so embedded NULs are kept. A null BSTR is an empty string for
// every function here. The one who allocates (or receives an out BSTR) frees it
// with SysFreeString exactly once. All functions are thread-safe; one BSTR is
// not changed by two threads at once.
#pragma once

#include "Platform/Base/Types.h"

using BSTR = OLECHAR*;

// A new BSTR holding `psz` up to its NUL, or nullptr when `psz` is null or
// memory runs out.
PLATFORM_API BSTR SysAllocString(const OLECHAR* psz);

// A new BSTR of `ui` characters copied from `strIn` (zero-filled when `strIn`
// is null). Embedded NULs are copied.
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);

// A new BSTR of `len` bytes copied from `psz` (zero-filled when null); an odd
// byte count is kept as it is. Used for byte payloads carried in a BSTR.
PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);

// Replaces *pbstr by a copy of `psz` (the old one freed). `psz` may point into
// *pbstr. Returns TRUE, or FALSE when memory runs out (*pbstr unchanged).
PLATFORM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
PLATFORM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);

PLATFORM_API void SysFreeString(BSTR bstr);

// Characters (byte length / 2) and bytes; 0 for a null BSTR.
PLATFORM_API UINT SysStringLen(BSTR bstr);
PLATFORM_API UINT SysStringByteLen(BSTR bstr);
