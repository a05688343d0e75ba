/*
 * Converts GUIDs to and from text and creates random ones, for both the COM and the RPC entry
 * points. One parser and one formatter handle the bare 36-character form; the COM side adds braces
 * and upper case, while the UUID side writes lower case without braces. Both work through 16 bytes
 * in the order the digits are written, so the text does not depend on the machine's byte order.
 * Strings handed out belong to the caller: those from COM functions come from CoTaskMemAlloc,
 * those from UUID functions from malloc, to be released with RpcStringFree.
 */
#include "Platform/Com/Guid.h"

#include <cstdlib>
#include <cstring>

#include "Platform/Com/Com.h"
#include "Platform/Base/Random.h"

namespace Brenmoor::Platform {
namespace {

// Hyphen positions of the 36-character form.
bool IsHyphenAt(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads the 36-character form exactly.
bool ParsePlain(std::u16string_view text, GUID* guid) {
    // The loop reads text[i + 1] without a bounds check and relies on this exact length. Each
    // group has an even number of digits, so a pair never straddles a hyphen and the last one is
    // at 34 and 35.
    if (text.size() != 36) return false;
    BYTE bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36;) {
        if (IsHyphenAt(i)) {
            if (text[i] != u'-') return false;
            ++i;
            continue;
        }
        int hi = HexValue(text[i]);
        int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<BYTE>(hi << 4 | lo);
        i += 2;
    }
    // The first three fields are numbers, highest byte first: "00112233-4455-..." gives Data1
    // 0x00112233 and Data2 0x4455. The casts keep a top byte of 0x80 or more from shifting into
    // the sign of an int. The guid is written only once the whole text has parsed.
    guid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                  static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    guid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    guid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

std::u16string FormatPlain(REFGUID g, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    BYTE bytes[16] = {static_cast<BYTE>(g.Data1 >> 24), static_cast<BYTE>(g.Data1 >> 16),
                      static_cast<BYTE>(g.Data1 >> 8),  static_cast<BYTE>(g.Data1),
                      static_cast<BYTE>(g.Data2 >> 8),  static_cast<BYTE>(g.Data2),
                      static_cast<BYTE>(g.Data3 >> 8),  static_cast<BYTE>(g.Data3)};
    std::memcpy(bytes + 8, g.Data4, 8);
    std::u16string text;
    text.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Byte indexes, not character positions: byte 4 follows 8 digits, and byte 6 follows 12
        // digits and a hyphen, at position 13.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
        text.push_back(static_cast<char16_t>(digits[bytes[i] >> 4]));
        text.push_back(static_cast<char16_t>(digits[bytes[i] & 15]));
    }
    return text;
}

// Returns null when the allocation fails; the size includes the terminator.
LPOLESTR TaskCopy(const std::u16string& text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return out;
}

// A string_view must not be built from a null pointer, so null is treated as empty text.
std::u16string_view ViewOf(const WCHAR* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

std::u16string GuidToString(REFGUID guid) { return u"{" + FormatPlain(guid, true) + u"}"; }

bool GuidFromString(std::u16string_view text, GUID* guid) {
    // 38 characters means the braced form; other lengths go to ParsePlain as they are, which
    // accepts only 36.
    if (text.size() == 38) {
        if (text.front() != u'{' || text.back() != u'}') return false;
        text = text.substr(1, 36);
    }
    GUID parsed;
    if (!ParsePlain(text, &parsed)) return false;
    *guid = parsed;
    return true;
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    std::u16string text = GuidToString(rguid);
    // Needs room for 39 characters: 38 of text and the terminator, which the returned count
    // includes. A smaller buffer is left untouched.
    if (!lpsz || cchMax < static_cast<int>(text.size() + 1)) return 0;
    std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return static_cast<int>(text.size() + 1);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = TaskCopy(GuidToString(rclsid));
    return *lplpsz ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    std::u16string_view text = ViewOf(lpsz);
    // GuidFromString also takes the form without braces, so the length test limits this branch to
    // the braced one.
    if (text.size() == 38 && GuidFromString(text, pclsid)) return S_OK;
    // Text that opens with a brace was meant as a GUID and is not looked up as a ProgID.
    if (text.empty() || text.front() == u'{') return CO_E_CLASSSTRING;
    return SUCCEEDED(CLSIDFromProgID(lpsz, pclsid)) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    std::u16string_view text = ViewOf(lpsz);
    // Unlike CLSIDFromString, there is no ProgID lookup; null and unbraced text fail alike.
    return text.size() == 38 && GuidFromString(text, lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_INVALIDARG;
    BYTE bytes[16];
    if (!FillRandom(bytes, sizeof bytes)) return E_FAIL;
    // Byte 6 is the high byte of Data3, so the third group starts with 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Sets the top two bits to 10, so the fourth group starts with 8, 9, A or B: 0xFF becomes
    // 0xBF.
    bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // the standard variant
    pguid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                   static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    pguid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    pguid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    std::memcpy(pguid->Data4, bytes + 8, 8);
    return S_OK;
}

RPC_STATUS UuidFromStringW(RPC_WSTR stringUuid, UUID* uuid) {
    if (!uuid) return RPC_S_INVALID_STRING_UUID;
    // A null string is valid and means the nil UUID. Braced text is refused below, since
    // ParsePlain takes only the bare form.
    if (!stringUuid) {
        *uuid = GUID_NULL;
        return RPC_S_OK;
    }
    return ParsePlain(stringUuid, uuid) ? RPC_S_OK : RPC_S_INVALID_STRING_UUID;
}

RPC_STATUS UuidFromStringA(RPC_CSTR stringUuid, UUID* uuid) {
    if (!stringUuid) return UuidFromStringW(nullptr, uuid);
    // Every valid character is ASCII, so widening byte by byte is exact.
    std::u16string wide;
    // Bytes of 0x80 and above widen to characters that are neither hex digits nor hyphens, so the
    // parser rejects them.
    for (const unsigned char* p = stringUuid; *p; ++p) wide.push_back(*p);
    return UuidFromStringW(wide.data(), uuid);
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* stringUuid) {
    if (!uuid || !stringUuid) return RPC_S_INVALID_STRING_UUID;
    std::u16string text = FormatPlain(*uuid, false);
    // Must stay paired with the free in RpcStringFreeW.
    auto* out = static_cast<RPC_WSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *stringUuid = out;
    return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* stringUuid) {
    if (!uuid || !stringUuid) return RPC_S_INVALID_STRING_UUID;
    std::u16string text = FormatPlain(*uuid, false);
    auto* out = static_cast<RPC_CSTR>(std::malloc(text.size() + 1));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    // The formatter emits only hex digits and hyphens, so narrowing loses nothing.
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[text.size()] = 0;
    *stringUuid = out;
    return RPC_S_OK;
}

// Nulls the caller's pointer after freeing, so a repeated call with the same variable does
// nothing.
RPC_STATUS RpcStringFreeA(RPC_CSTR* string) {
    if (string) {
        std::free(*string);
        *string = nullptr;
    }
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* string) {
    if (string) {
        std::free(*string);
        *string = nullptr;
    }
    return RPC_S_OK;
}
