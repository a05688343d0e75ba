/*
 * Feeds literal formats and arguments to the wide and narrow formatters and compares the whole
 * result with a literal. Text and character widths come first, then integers, floating point with
 * pointers, very long results, and refused formats. The refusal cases expect FormatError, while a
 * null format is expected to give empty text.
 */
#include "Platform/Text/Format.h"

#include <gtest/gtest.h>

#include <climits>

#include "Platform/Text/Text.h"

using namespace Brenmoor::Platform;

namespace {

// Turns a wide result into UTF-8 so that a failed integer case can print it.
std::string Narrow(const std::u16string& s) { return WideToUtf8(s); }

TEST(Format, StringAndCharacterWidthsFollowThePlatform) {
    const WCHAR* wide = u"x\u20AC";
    const char* narrow = "ab\x80";
    EXPECT_EQ(Format(u"%s=%d", u"x", 5), u"x=5");
    EXPECT_EQ(Format(u"%s|%ls|%ws", wide, wide, wide), u"x\u20AC|x\u20AC|x\u20AC");
    EXPECT_EQ(Format(u"%hs|%S", narrow, narrow),
              u"ab\u20AC|ab\u20AC");  // narrow through the code page
    EXPECT_EQ(Format(u"%c%lc%hc%C", u'\u00E9', u'w', 'n', 'N'), u"\u00E9wnN");
    // The precision also cuts the text shown for a null string: %.3s leaves "(nu".
    EXPECT_EQ(Format(u"[%s][%hs][%.3s]", static_cast<const WCHAR*>(nullptr),
                     static_cast<const char*>(nullptr), static_cast<const WCHAR*>(nullptr)),
              u"[(null)][(null)][(nu]");
    // %*.*s takes its width 4 and precision 1 from the arguments before the string, so "xyz" is
    // cut to "x" and padded to four.
    EXPECT_EQ(Format(u"[%5s][%-5s][%.2s][%*.*s]", u"ab", u"ab", u"abcdef", 4, 1, u"xyz"),
              u"[   ab][ab   ][ab][   x]");
    // The narrow formatter keeps the same rules with the widths swapped.
    EXPECT_EQ(FormatNarrow("%s|%hs|%S|%ls|%c|%C", "n", "h", u"\u20AC", u"w", 'c', u'\u4E2D'),
              "n|h|\x80|w|c|?");
}

TEST(Format, IntegerSizesAndFlags) {
    struct Case {
        std::u16string got;
        const char16_t* want;
    };
    // Every case is formatted while the array is being built, before the first comparison. The
    // short sizes keep the low bits only: 70000 - 65536 = 4464 for %hd, and 300 - 256 = 44 for
    // %hhd. A negative * width left-justifies, so -4 with 3 gives "3" and three spaces.
    const Case cases[] = {
        {Format(u"%d %i %u", -5, 7, 4000000000u), u"-5 7 4000000000"},
        {Format(u"%ld %lu %lx", static_cast<LONG>(-1), static_cast<ULONG>(0xFFFFFFFF),
                static_cast<ULONG>(255)),
         u"-1 4294967295 ff"},
        {Format(u"%I64d %I64u %lld", static_cast<LONGLONG>(LLONG_MIN),
                static_cast<ULONGLONG>(ULLONG_MAX), 5LL),
         u"-9223372036854775808 18446744073709551615 5"},
        {Format(u"%I32d %hd %hu %hhd", -3, 70000, 70000, 300), u"-3 4464 4464 44"},
        {Format(u"%x %X %o %#x %#X %#o %#x", 255, 255, 8, 255, 255, 8, 0),
         u"ff FF 10 0xff 0XFF 010 0"},
        {Format(u"%08X|%-6d|%+d|% d|%06d|%+06d", 0xBEEFu, 42, 42, 42, -42, 42),
         u"0000BEEF|42    |+42| 42|-00042|+00042"},
        {Format(u"%.5d|%8.3d|%.0d|%-08d", 42, -7, 0, 3), u"00042|    -007||3       "},
        {Format(u"%*d|%-*d|%*d", 5, 1, 3, 2, -4, 3), u"    1|2  |3   "},
        {Format(u"%Iu %zu", static_cast<std::size_t>(1) << 40, static_cast<std::size_t>(9)),
         u"1099511627776 9"},
        {Format(u"%%|%Ld|%Fd|%Nd|%3%", 1, 2, 3), u"%|1|2|3|  %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << Narrow(c.got);
}

TEST(Format, FloatingPointAndPointers) {
    EXPECT_EQ(Format(u"%f|%.2f|%e|%E|%g|%G", 1.5, 2.345, 12345.678, 0.00012, 0.0001, 1e20),
              u"1.500000|2.35|1.234568e+04|1.200000E-04|0.0001|1E+20");
    // 2.5 is an exact tie and goes to the even digit, hence +2.
    EXPECT_EQ(Format(u"%10.3f|%-10.1e|%+.0f|%#.0f|%010.2f", 3.14159, 2.5, 2.5, 3.0, -1.5),
              u"     3.142|2.5e+00   |+2|3.|-000001.50");
    EXPECT_EQ(Format(u"%a", 1.0), u"0x1p+0");
    EXPECT_EQ(Format(u"%p", reinterpret_cast<void*>(0xABCDEF)), u"0000000000ABCDEF");
}

TEST(Format, LongOutputsAreMeasuredExactly) {
    // Beyond any fixed estimate: a precision of 400 and a width of 5000.
    const std::u16string e = Format(u"%.400e", 1.0);
    EXPECT_EQ(e.size(), 406u);  // "1." + 400 digits + "e+00"
    EXPECT_EQ(Format(u"%5000d", 1).size(), 5000u);
    const std::u16string big(100000, u'z');
    EXPECT_EQ(Format(u"<%s>", big.c_str()).size(), 100002u);
    // 1e300 has 301 digits before the point.
    EXPECT_EQ(Format(u"%.330f", 1e300).size(), 301u + 1 + 330);
}

TEST(Format, RefusesPercentNAndMalformedConversions) {
    // The known value lets the test see that a refused %n stored nothing here.
    int written = 12345;
    EXPECT_THROW(Format(u"ab%n", &written), FormatError);
    EXPECT_EQ(written, 12345);
    EXPECT_THROW(FormatNarrow("ab%n", &written), FormatError);
    EXPECT_EQ(written, 12345);
    EXPECT_THROW(Format(u"%k", 1), FormatError);
    EXPECT_THROW(Format(u"100%"), FormatError);
    EXPECT_THROW(Format(u"%l"), FormatError);
    EXPECT_EQ(Format(nullptr), u"");
}

}  // namespace
