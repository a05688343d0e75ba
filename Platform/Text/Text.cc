/*
 * Converts text between UTF-16 and either UTF-8 or a Windows-1252 table, and compares, folds and
 * measures it. The two global functions check their arguments, build the whole result in a string,
 * then let DeliverResult answer a size query or copy it out. The whole-text helpers use the same
 * converters in lenient form, where bad input is replaced, not refused. Strict mode is reached
 * only through the error flags of the global functions. The shared data is constant, so no call
 * depends on an earlier one.
 */
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace Brenmoor::Platform {
namespace {

// Windows-1252 from 0x80 to 0x9F; the undefined bytes map to themselves.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char16_t kReplacement = 0xFFFD;

// All three values select the same table. The global functions use this to turn away other code
// pages before they convert.
bool IsAnsi(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_1252;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Above U+FFFF the 20 bits left after subtracting 0x10000 are split in two halves. U+1F600 leaves
// 0xF600, whose top bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Length of the valid UTF-8 sequence starting at s[0], or the length of its maximal
// invalid subpart (at least 1) with *valid false. Overlong forms, encoded surrogates
// and code points above U+10FFFF are invalid.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char32_t* cp, bool* valid) {
    // Read before n is looked at, so the caller must pass at least one byte. *cp is written only
    // for a valid sequence.
    const unsigned char b0 = s[0];
    *valid = false;
    if (b0 < 0x80) {
        *cp = b0;
        *valid = true;
        return 1;
    }
    std::size_t need;
    char32_t value;
    // Narrowing only the second byte is enough to shut out every overlong form, surrogate and
    // too-large value that the lead byte alone lets through.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, value = b0 & 0x0F;
        // E0 followed by less than A0 would encode a value below U+0800, which fits in two bytes.
        // ED followed by more than 9F would land in the surrogates from U+D800.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, value = b0 & 0x07;
        // F0 followed by less than 90 would stay below U+10000, and F4 followed by more than 8F
        // would pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF can't start a sequence, so each is an
        // error of length one.
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) return i;
        const unsigned char b = s[i];
        const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        // The offending byte is not counted, so it is decoded afresh next time. For E2 82 61 this
        // returns 2, and the 61 still comes out as "a".
        if (b < min || b > max) return i;
        value = (value << 6) | (b & 0x3F);
    }
    *cp = value;
    *valid = true;
    return i;
}

// Converts to UTF-16; false when `strict` and the input is not valid UTF-8.
bool Utf8ToWideImpl(std::string_view text, bool strict, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    // One unit per byte is the upper bound, since even a four-byte sequence makes only two units.
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        bool valid = false;
        // The returned length is at least 1 for bad input too, which keeps the loop moving.
        i += DecodeUtf8(s + i, text.size() - i, &cp, &valid);
        if (!valid) {
            // Units already appended stay in out, so a strict caller must discard it on false.
            if (strict) return false;
            cp = kReplacement;
        }
        AppendCodePoint(out, cp);
    }
    return true;
}

bool WideToUtf8Impl(std::u16string_view text, bool strict, std::string& out) {
    // Three bytes per unit is the most needed: a surrogate pair takes four bytes for two units.
    out.reserve(out.size() + text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step
            // of i then skips the low half, which would otherwise count as a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            if (strict) return false;
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// One '?' (or the default character) per code unit that has no byte.
bool WideToAnsiImpl(std::u16string_view text, char defaultChar, std::string& out) {
    // Reported to the caller as the return value; unlike the UTF-8 converters, false here doesn't
    // mean failure.
    bool usedDefault = false;
    out.reserve(out.size() + text.size());
    for (char16_t c : text) {
        unsigned char b;
        if (WideToAnsiByte(c, &b)) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(defaultChar);
            usedDefault = true;
        }
    }
    return usedDefault;
}

// Must run before the source is read. It lets through -1 as a length, and a null destination if
// its size is 0, which is how a size query arrives.
template <typename Char>
bool ValidateCall(const Char* src, int srcLen, const void* dst, int dstLen) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dst == nullptr && dstLen != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// For -1 the view includes the terminating NUL, so the converters treat it as an ordinary
// character and it is counted. The view points into src and owns nothing.
template <typename Char>
std::basic_string_view<Char> SourceView(const Char* src, int srcLen) {
    if (srcLen == -1)
        return std::basic_string_view<Char>(src, std::char_traits<Char>::length(src) + 1);
    return std::basic_string_view<Char>(src, static_cast<std::size_t>(srcLen));
}

// Copies the result out by the platform's size rules.
template <typename Char>
int DeliverResult(const std::basic_string<Char>& result, Char* dst, int dstLen) {
    // Keeps the narrowing to int below from changing the size. The source holds at least one unit
    // and each unit or sequence yields output, so a count of 0 can only mean failure.
    if (result.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int n = static_cast<int>(result.size());
    if (dstLen == 0) return n;
    // Checked before the copy, so a destination that is too small is left untouched.
    if (n > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, result.data(), result.size() * sizeof(Char));
    return n;
}

}  // namespace

// Only 80 to 9F need the table; elsewhere the byte value is the code point, as with E9 and U+00E9.
char16_t AnsiByteToWide(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : static_cast<char16_t>(byte);
}

bool WideToAnsiByte(char16_t c, unsigned char* byte) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        *byte = static_cast<unsigned char>(c);
        return true;
    }
    // The index found gives the byte: U+20AC sits at 0 and becomes 0x80. U+0081 is found at 1, but
    // U+0080 is nowhere in the table and fails. On failure *byte is not written.
    for (unsigned i = 0; i < 32; ++i) {
        if (kHighControls[i] == c) {
            *byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Any code page other than CP_UTF8 takes the ANSI path here without a check; MultiByteToWideChar
// does its own check first.
std::u16string NarrowToWide(std::string_view text, UINT codePage) {
    std::u16string out;
    if (codePage == CP_UTF8) {
        // The result can be ignored because lenient decoding can't return false.
        Utf8ToWideImpl(text, false, out);
        return out;
    }
    out.reserve(text.size());
    for (char c : text) out.push_back(AnsiByteToWide(static_cast<unsigned char>(c)));
    return out;
}

std::string WideToNarrow(std::u16string_view text, UINT codePage) {
    std::string out;
    if (codePage == CP_UTF8) {
        WideToUtf8Impl(text, false, out);
    } else {
        WideToAnsiImpl(text, '?', out);
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) { return WideToNarrow(text, CP_UTF8); }

// The size of c picks the number of bytes, and the lead byte's high bits announce it. U+20AC is
// below 0x10000 and gives E2 82 AC.
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string Utf8ToWide(std::string_view text) { return NarrowToWide(text, CP_UTF8); }

std::u16string WidenBytes(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Going through unsigned char prevents sign extension where char is signed: byte 80 must
    // become U+0080, not U+FF80.
    for (char c : text) out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::size_t WideLength(const WCHAR* text) {
    if (text == nullptr) return 0;
    return std::char_traits<char16_t>::length(text);
}

int WideCompareN(const WCHAR* a, const WCHAR* b, std::size_t count) {
    static const WCHAR kEmpty[1] = {0};
    if (a == nullptr) a = kEmpty;
    if (b == nullptr) b = kEmpty;
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // The units are equal at this point, so a zero ends both texts. Stopping here keeps the
        // loop from reading past the terminators when count is larger.
        if (a[i] == 0) return 0;
    }
    return 0;
}

int WideCompare(const WCHAR* a, const WCHAR* b) {
    // The largest count acts as no limit, leaving the terminating NUL to end the loop.
    return WideCompareN(a, b, static_cast<std::size_t>(-1));
}

bool IsWideSpace(WCHAR c) {
    if (c < 256) return c == 32 || (c >= 9 && c <= 13);
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

std::u16string ToUpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = ToUpperAscii(c);
    return out;
}

std::u16string ToLowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = ToLowerAscii(c);
    return out;
}

namespace {
// Compares the common length first, and lets the shorter text sort first if that part is equal:
// "ab" comes before "ABC".
template <typename View>
int CompareFolded(View a, View b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        using Unsigned = std::make_unsigned_t<typename View::value_type>;
        // Compared unsigned so that narrow bytes from 0x80 up sort after ASCII even where char is
        // signed.
        const auto x = static_cast<Unsigned>(ToLowerAscii(a[i]));
        const auto y = static_cast<Unsigned>(ToLowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
}  // namespace

int CompareNoCaseAscii(std::u16string_view a, std::u16string_view b) { return CompareFolded(a, b); }
int CompareNoCaseAscii(std::string_view a, std::string_view b) { return CompareFolded(a, b); }

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

// The checks run in a fixed order: arguments, code page, then flags, so the first failing one sets
// the last error. Flags are examined for UTF-8 only; the ANSI path ignores them.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) {
    if (!ValidateCall(multiByte, cbMultiByte, wideChar, cchWideChar)) return 0;
    if (codePage != CP_UTF8 && !IsAnsi(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (codePage == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::string_view source = SourceView(multiByte, cbMultiByte);
    std::u16string result;
    if (codePage == CP_UTF8) {
        if (!Utf8ToWideImpl(source, (flags & MB_ERR_INVALID_CHARS) != 0, result)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        result = NarrowToWide(source, CP_ACP);  // every byte has a character
    }
    return DeliverResult(result, wideChar, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        BOOL* usedDefaultChar) {
    if (!ValidateCall(wideChar, cchWideChar, multiByte, cbMultiByte)) return 0;
    if (codePage != CP_UTF8 && !IsAnsi(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view source = SourceView(wideChar, cchWideChar);
    std::string result;
    if (codePage == CP_UTF8) {
        // An unencodable character in UTF-8 is replaced by U+FFFD or refused, so there is no
        // default character to choose or report.
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (!WideToUtf8Impl(source, (flags & WC_ERR_INVALID_CHARS) != 0, result)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        const bool used =
            WideToAnsiImpl(source, defaultChar != nullptr ? *defaultChar : '?', result);
        // Set before delivery, so a size query or a call with too small a buffer also reports it.
        if (usedDefaultChar != nullptr) *usedDefaultChar = used ? TRUE : FALSE;
    }
    return DeliverResult(result, multiByte, cbMultiByte);
}
