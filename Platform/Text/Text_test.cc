/*
 * Checks the conversions and wide-string helpers against literal expected values. A table drives
 * UTF-8 decoding through both the lenient helper and the strict platform call. Separate tests
 * cover encoding, the ANSI table, default characters, buffer and length rules, comparison, white
 * space and case folding. Failing platform calls are recognised by a return of 0, in most places
 * together with the last error.
 */
#include "Platform/Text/Text.h"

#include <gtest/gtest.h>

using namespace Brenmoor::Platform;

namespace {

// One input with its expected outcome in both modes. For valid input the length of wide is also
// the count the strict call must return.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string wide;  // lenient decoding
    bool valid;           // decodes under MB_ERR_INVALID_CHARS
};

// The number of U+FFFD shows how bad input is divided. In F4 90 80 80 the 90 is out of range after
// F4, so F4 fails alone and the other three bytes fail as strays, making four. E2 82 before "a" is
// a single cut-off sequence and makes one. The literals are split before "a" and "b" because those
// letters would otherwise be read as further hex digits of the escape.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "abc", u"abc", true},
    {"two bytes", "\xC3\xA9", u"\u00E9", true},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
    {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
    {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    {"truncated sequence then ascii",
     "\xE2\x82"
     "a",
     u"\uFFFD"
     "a",
     false},
    {"stray continuation byte",
     "a\x80"
     "b",
     u"a\uFFFD"
     "b",
     false},
    {"byte FF", "\xFF", u"\uFFFD", false},
};

TEST(Text, Utf8DecodingTable) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
        // A size query with an explicit length, so no terminating NUL is added to the count.
        const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(),
                                          static_cast<int>(c.utf8.size()), nullptr, 0);
        if (c.valid) {
            EXPECT_EQ(n, static_cast<int>(c.wide.size()));
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        }
    }
}

TEST(Text, Utf8EncodingSizesByRealLengthAndReplacesLoneSurrogates) {
    EXPECT_EQ(WideToUtf8(u"\U0001F600\u20AC\u00E9a"),
              "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9"
              "a");
    // A lone high surrogate, a lone low one, and a high one at the very end.
    EXPECT_EQ(WideToUtf8(std::u16string{0xD800, u'x', 0xDC00, 0xD83D}),
              "\xEF\xBF\xBD"
              "x"
              "\xEF\xBF\xBD\xEF\xBF\xBD");
    // The final 0 is needed because the call below passes -1 and looks for the terminator.
    const char16_t lone[] = {u'a', 0xDC00, 0};
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Text, AnsiCodePageIsWindows1252AndRoundTripsEveryByte) {
    EXPECT_EQ(AnsiByteToWide(0x80), u'\u20AC');
    EXPECT_EQ(AnsiByteToWide(0x9F), u'\u0178');
    EXPECT_EQ(AnsiByteToWide(0xE9), u'\u00E9');
    // These five table entries hold their own byte value, which is what lets them survive the
    // round trip below.
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(AnsiByteToWide(undefined), undefined);
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Holds only if the reverse search finds the same index it came from, so no two bytes may
    // share a character.
    EXPECT_EQ(WideToNarrow(NarrowToWide(all)), all);
    // Byte-by-byte widening is a different rule from the code page.
    EXPECT_EQ(WidenBytes("\x80"), u"\u0080");
    EXPECT_EQ(NarrowToWide("\x80"), u"\u20AC");
}

TEST(Text, AnsiUnmappableBecomesDefaultCharacter) {
    // U+0080 can't be converted, although byte 80 exists, because that byte stands for U+20AC.
    const char16_t text[] = u"a\u4E2D\u0080b";
    BOOL usedDefault = FALSE;
    char out[16];
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, &usedDefault);
    EXPECT_EQ(n, 5);  // a ? ? b NUL
    EXPECT_STREQ(out, "a??b");
    EXPECT_TRUE(usedDefault);
    const char star = '*';
    WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, &star, &usedDefault);
    EXPECT_STREQ(out, "a**b");
    // usedDefault is still TRUE from the call before, so the check below shows that the function
    // also clears it.
    WideCharToMultiByte(CP_ACP, 0, u"\u20AC", -1, out, sizeof out, nullptr, &usedDefault);
    EXPECT_STREQ(out, "\x80");
    EXPECT_FALSE(usedDefault);
}

TEST(Text, PlatformLengthAndBufferRules) {
    const char* text = "h\xC3\xA9llo";  // 6 bytes, 5 characters
    WCHAR buffer[8];
    // -1 counts and converts the terminating NUL; an explicit length does not.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 6);
    // Six bytes without the NUL give five units, as C3 A9 becomes one.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 6, nullptr, 0), 5);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 8), 6);
    EXPECT_EQ(std::u16string(buffer), u"h\u00E9llo");
    // Too small a buffer: nothing claimed, ERROR_INSUFFICIENT_BUFFER.
    SetLastError(ERROR_SUCCESS);
    // Six units are needed and five are offered. The last error was reset just before, so the
    // value read next must come from this call.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Bad arguments.
    for (int srcLength : {0, -2}) {
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, srcLength, buffer, 8), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, buffer, 8), 0);
    // A null destination is accepted only together with size 0; here the size is 8.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, buffer, 8), 0);  // no other code pages
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    char narrow[4];
    const char def = '?';
    // Passing a default character is refused for UTF-8 even though "x" would fit and needs no
    // replacement.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", -1, narrow, 4, &def, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // UTF-8 needs up to three bytes per unit: the size query says so.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC\u20AC", -1, nullptr, 0, nullptr, nullptr),
              7);
    // Two characters of three bytes and the NUL make 7, more than the 4 available.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC\u20AC", -1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Text, WideStringHelpers) {
    EXPECT_EQ(WideLength(nullptr), 0u);
    EXPECT_EQ(WideLength(u"abc"), 3u);
    EXPECT_EQ(WideCompare(u"abc", u"abd"), -1);
    // As a signed 16-bit value FFFF would be -1 and sort before "a".
    EXPECT_EQ(WideCompare(u"\uFFFF", u"a"), 1);  // unsigned code units
    EXPECT_EQ(WideCompare(nullptr, u""), 0);
    // The texts differ only in the fourth unit, which a count of 3 never reaches.
    EXPECT_EQ(WideCompareN(u"abcX", u"abcY", 3), 0);
}

TEST(Text, WhiteSpaceTable) {
    for (int c : {9, 10, 11, 12, 13, 32, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x205F, 0x3000})
        EXPECT_TRUE(IsWideSpace(static_cast<WCHAR>(c))) << std::hex << c;
    // Several of these lie right beside an accepted value: 8 and 14 around 9 to 13, and 200B just
    // after 200A.
    for (int c : {0, 8, 14, 0x61, 0x85, 0xA0, 0x200B, 0x202F, 0xFEFF})
        EXPECT_FALSE(IsWideSpace(static_cast<WCHAR>(c))) << std::hex << c;
}

TEST(Text, FoldingIsAToZOnly) {
    EXPECT_EQ(CompareNoCaseAscii(u"ABC", u"abc"), 0);
    // These two letters are 32 apart, just like A and a, yet must not be folded.
    EXPECT_NE(CompareNoCaseAscii(u"\u00C9", u"\u00E9"), 0);
    EXPECT_LT(CompareNoCaseAscii(u"ab", u"ABC"), 0);
    EXPECT_EQ(CompareNoCaseAscii(std::string_view("Key"), std::string_view("KEY")), 0);
    // "[" comes directly after "Z", and in the next check "`" comes directly before "a", so a
    // range one too wide would change them.
    EXPECT_EQ(ToLowerAscii(u"A\u00C9Z["), u"a\u00C9z[");
    EXPECT_EQ(ToUpperAscii(u"a\u00E9z`"), u"A\u00E9Z`");
}

}  // namespace
