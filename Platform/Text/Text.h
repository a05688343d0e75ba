// Narrow and wide text: the "ANSI" code page, UTF-8, and small wide-string helpers.
//
// The ANSI code page (CP_ACP) is Windows-1252, one fixed 256-entry table; the five
// bytes that code page leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) map to the code
// point of the same value, so every byte round-trips.
// UTF-8 (CP_UTF8) is the encoding at the operating-system boundary (file names,
// environment, arguments).
//
// MultiByteToWideChar and WideCharToMultiByte keep the platform's contract:
// a source length of -1 means "up to and including the terminating NUL" (the NUL is
// converted and counted); a destination size of 0 asks for the size needed and
// writes nothing; a destination that is too small fails with
// ERROR_INSUFFICIENT_BUFFER. Invalid UTF-8 and lone surrogates become U+FFFD (or fail
// with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS);
// a character the ANSI code page cannot hold becomes the default character '?'.
//
// The helpers in Brenmoor::Platform size their results by the real converted
// length, never one byte per character. Everything here is thread-safe (pure
// functions over constant tables).
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;    // treated as CP_ACP
inline constexpr UINT CP_1252 = 1252;  // the same table as CP_ACP
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;  // accepted, no effect
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS =
    0x00000400;  // accepted: no best-fit mapping is ever made
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// Returns the number of WCHARs written (or needed when cchWideChar is 0), 0 on
// failure with the last error set (ERROR_INVALID_PARAMETER for an unknown code page
// or a null/overlapping buffer, ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION).
PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                                     LPWSTR wideChar, int cchWideChar);

// Returns the number of bytes written (or needed when cbMultiByte is 0), 0 on failure.
// defaultChar and usedDefaultChar must be null for CP_UTF8 (ERROR_INVALID_PARAMETER);
// for CP_ACP defaultChar null means '?', and *usedDefaultChar tells whether it was used.
PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                                     LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                                     BOOL* usedDefaultChar);

namespace Brenmoor::Platform {

// The code point of one byte of the ANSI code page, and the reverse (false when the
// character has no byte in it).
PLATFORM_API char16_t AnsiByteToWide(unsigned char byte);
PLATFORM_API bool WideToAnsiByte(char16_t c, unsigned char* byte);

// Whole-text conversions. codePage is CP_ACP (= CP_1252, CP_OEMCP) or CP_UTF8.
PLATFORM_API std::u16string NarrowToWide(std::string_view text, UINT codePage = CP_ACP);
PLATFORM_API std::string WideToNarrow(std::u16string_view text, UINT codePage = CP_ACP);
PLATFORM_API std::string WideToUtf8(std::u16string_view text);
PLATFORM_API std::u16string Utf8ToWide(std::string_view text);
// Appends the code point's UTF-8 bytes.
PLATFORM_API void PutUtf8(std::string& out, char32_t c);
// Where the text says a narrow string is widened "byte by byte": byte b becomes U+00bb.
PLATFORM_API std::u16string WidenBytes(std::string_view text);

// Null-safe length and ordinal comparison (by unsigned 16-bit code unit; the sign of
// the result only). A null pointer counts as the empty text.
PLATFORM_API std::size_t WideLength(const WCHAR* text);
PLATFORM_API int WideCompare(const WCHAR* a, const WCHAR* b);
PLATFORM_API int WideCompareN(const WCHAR* a, const WCHAR* b, std::size_t count);

// The wide white-space table: 9-13 and 32 below 256 (so not U+0085 or U+00A0), and
// above 255 the fixed set U+1680, U+2000-U+200A, U+2028, U+2029, U+205F, U+3000.
PLATFORM_API bool IsWideSpace(WCHAR c);

// Case folding of A-Z only (every other character is left as it is), for the places
// where the text says the comparison folds "only A to Z".
inline constexpr WCHAR ToUpperAscii(WCHAR c) {
    return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c;
}
inline constexpr WCHAR ToLowerAscii(WCHAR c) {
    return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c;
}
inline constexpr char ToUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
inline constexpr char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
PLATFORM_API std::u16string ToUpperAscii(std::u16string_view text);
PLATFORM_API std::u16string ToLowerAscii(std::u16string_view text);
// <0, 0, >0 comparing code units after folding A-Z to lower case.
PLATFORM_API int CompareNoCaseAscii(std::u16string_view a, std::u16string_view b);
PLATFORM_API int CompareNoCaseAscii(std::string_view a, std::string_view b);
inline bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareNoCaseAscii(a, b) == 0;
}

// `text` without the spaces and tabs at its ends (HTTP's optional white space).
inline std::string_view TrimSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace Brenmoor::Platform
