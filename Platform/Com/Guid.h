// GUID text forms and new GUIDs.
//
// The registry form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters,
// braces, hyphens, upper-case hexadecimal digits, Data1..Data3 printed as numbers
// and Data4 byte by byte. The reading functions accept either case of digit and
// nothing else (no blanks, no missing digits). The plain UUID form of the RPC
// functions is the same text without braces, in lower case when written.
//
// Strings returned through LPOLESTR* are allocated with CoTaskMemAlloc (Com.h)
// and freed by the caller with CoTaskMemFree; RPC strings with RpcStringFree.
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

using UUID = GUID;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;
using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;
using RPC_WSTR = WCHAR*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;

// A GUID string is malformed.
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4);

// Writes the registry form and its NUL into `lpsz` (cchMax characters). Returns
// the characters written including the NUL (39), or 0 when the buffer is short.
PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// *lplpsz receives the registry form (CoTaskMemAlloc). E_OUTOFMEMORY, E_INVALIDARG.
PLATFORM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
PLATFORM_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);

// Reads the registry form; a text that is not one is taken as a ProgID and looked
// up as CLSIDFromProgID (Com.h) does. CO_E_CLASSSTRING when neither works.
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Reads the registry form only; E_INVALIDARG otherwise.
PLATFORM_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// A new random GUID (version 4) from the system's random source. E_FAIL when the
// source fails.
PLATFORM_API HRESULT CoCreateGuid(GUID* pguid);

// The 36-character form without braces. A null text gives the null GUID.
// RPC_S_INVALID_STRING_UUID for anything else.
PLATFORM_API RPC_STATUS UuidFromStringA(RPC_CSTR stringUuid, UUID* uuid);
PLATFORM_API RPC_STATUS UuidFromStringW(RPC_WSTR stringUuid, UUID* uuid);
// *stringUuid receives the 36-character form in lower case, freed by RpcStringFree.
PLATFORM_API RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* stringUuid);
PLATFORM_API RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* stringUuid);
PLATFORM_API RPC_STATUS RpcStringFreeA(RPC_CSTR* string);
PLATFORM_API RPC_STATUS RpcStringFreeW(RPC_WSTR* string);

namespace Brenmoor::Platform {

// The registry form ("{...}", upper case).
PLATFORM_API std::u16string GuidToString(REFGUID guid);
// Reads the registry form, with or without braces (both or none). False when the
// text is anything else; *guid is then unchanged.
PLATFORM_API bool GuidFromString(std::u16string_view text, GUID* guid);

// Orders GUIDs by their bytes, for ordered containers.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};
struct GuidHash {
    std::size_t operator()(const GUID& g) const {
        std::size_t h = g.Data1;
        h = h * 31 + g.Data2;
        h = h * 31 + g.Data3;
        for (BYTE b : g.Data4) h = h * 31 + b;
        return h;
    }
};

}  // namespace Brenmoor::Platform
