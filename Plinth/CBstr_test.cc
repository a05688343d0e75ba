/*
 * Checks the text, length, capacity and sharing rules of CBstr, from construction through edits,
 * searches and formatting to VARIANT conversion. Most tests run a table of cases or a chain of
 * edits on one string, where each step starts from the text the step before it left. Text reads
 * the characters up to the terminator, while Length() reports the stored count, so checking both
 * shows whether the two agree. Many inputs sit on a boundary: null, empty, an index at or past the
 * length, or a size at which the buffer must grow.
 */
#include "Plinth/CBstr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/OleAuto.h"
#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {
namespace {

// Copies the characters into a standard string, so the result stays valid after s changes or dies.
std::u16string Text(const CBstr& s) { return std::u16string(s.c_str()); }

TEST(CBstr, ConstructionGivesTheSpecifiedTextAndCapacity) {
    struct Case {
        const char* name;
        CBstr value;
        std::u16string text;
        unsigned int capacity;
    };
    const WCHAR wide[] = u"abcdef";
    // Capacity follows the count asked for, not the text found: the first 5 characters of "ab"
    // give 5 + 1 = 6, although only two are stored.
    const Case cases[] = {
        {"default", CBstr(), u"", 2},
        {"room for 0", CBstr(0u), u"", 2},
        {"room for 10", CBstr(10u), u"", 10},
        {"narrow", CBstr("ab"), u"ab", 3},
        {"null narrow", CBstr(static_cast<const char*>(nullptr)), u"", 2},
        {"wide", CBstr(wide), u"abcdef", 7},
        {"null wide", CBstr(static_cast<const WCHAR*>(nullptr)), u"", 2},
        {"first n", CBstr(wide, 3), u"abc", 4},
        {"first n of a shorter text", CBstr(u"ab", 5), u"ab", 6},
        {"repeated character", CBstr(u'x', 3), u"xxx", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(c.value), c.text);
        EXPECT_EQ(c.value.Length(), static_cast<int>(c.text.size()));
        EXPECT_EQ(c.value.Capacity(), c.capacity);
        EXPECT_NE(c.value.c_str(), nullptr);
    }
}

TEST(CBstr, NarrowTextIsWidenedByteByByte) {
    // Both bytes are above 127, so widening them through a signed char would give U+FFE9 and
    // U+FF80 instead.
    EXPECT_EQ(Text(CBstr("\xE9\x80")), std::u16string(u"\u00E9\u0080"));
    CBstr s;
    s += std::string("a\0b", 3);  // a standard string counts up to its first 0
    s += '\xE9';
    s += '\0';
    EXPECT_EQ(Text(s), u"a\u00E9");
}

TEST(CBstr, CopiesShareUntilOneChanges) {
    CBstr original(u"abc");
    CBstr copy(original);
    EXPECT_EQ(copy.c_str(), original.c_str());  // one buffer
    copy += u"d";
    EXPECT_EQ(Text(original), u"abc");
    EXPECT_EQ(Text(copy), u"abcd");
    CBstr assigned;
    assigned = original;
    // The buffer is still shared with original here, so SetAt must take a private copy before it
    // writes.
    assigned.SetAt(0, u'X');
    assigned.MakeUpper();
    EXPECT_EQ(Text(original), u"abc");
    EXPECT_EQ(Text(assigned), u"XBC");
}

TEST(CBstr, CopiesOnOtherThreadsKeepTheBufferAlive) {
    CBstr shared(u"shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                CBstr local(shared);
                local += u'!';
                ASSERT_EQ(local.Length(), 12);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Text(shared), u"shared text");
}

TEST(CBstr, SelfAssignmentAndSelfAliasingEditsAreSafe) {
    CBstr s(u"abc");
    s = s;
    EXPECT_EQ(Text(s), u"abc");
    s += s;
    EXPECT_EQ(Text(s), u"abcabc");
    // Offset 4 of "abcabc" is "bc". The 8 characters that result need room for 9, more than the
    // capacity of 8 reached by the previous append.
    s += s.c_str() + 4;  // an interior pointer, while the buffer must grow
    EXPECT_EQ(Text(s), u"abcabcbc");
    // The inserted text is the string itself, so moving the tail to open the gap must not disturb
    // the source: a + abcabcbc + bcabcbc.
    s.Insert(1, s.c_str());
    EXPECT_EQ(Text(s), u"aabcabcbcbcabcbc");
    s = s.c_str() + 10;
    EXPECT_EQ(Text(s), u"cabcbc");
    CBstr r(u"xyx");
    EXPECT_EQ(r.Replace(r.c_str() + 2, r.c_str()), 2);  // "x" by "xyx", both inside r
    EXPECT_EQ(Text(r), u"xyxyxyx");
}

TEST(CBstr, GrowthDoublesBetweenCapacityAndTwiceIt) {
    struct Case {
        unsigned int capacity;
        int append;
        unsigned int grown;
    };
    // Appending to an empty string of the given capacity: room for append + 1 is asked.
    const Case cases[] = {{10, 9, 10},  {10, 10, 20}, {10, 18, 20}, {10, 19, 20},
                          {10, 25, 26}, {2, 1, 2},    {2, 2, 4}};
    for (const Case& c : cases) {
        CBstr s(c.capacity);
        s += CBstr(u'a', c.append);
        EXPECT_EQ(s.Capacity(), c.grown) << c.capacity << " + " << c.append;
    }
    // The first x needs room for 5, which lies between 4 and 8, so the capacity doubles; the
    // second fits without growing.
    CBstr one(u"abc");  // capacity 4
    for (int i = 0; i < 2; ++i) one += u'x';
    EXPECT_EQ(one.Capacity(), 8u);  // 2c, not c + 1
    CBstr shared(u"abc");
    CBstr copy(shared);
    copy += u'x';  // a shared buffer is replaced by a private one of the grown capacity
    EXPECT_EQ(copy.Capacity(), 8u);
}

TEST(CBstr, ComparisonsAreOrdinalAndFoldOnlyAToZ) {
    CBstr abc(u"abc");
    EXPECT_EQ(abc.Compare(u"abc"), 0);
    EXPECT_LT(abc.Compare(u"abd"), 0);
    EXPECT_GT(abc.Compare(u"ab"), 0);
    EXPECT_EQ(abc.Compare(nullptr), 1);
    EXPECT_EQ(abc.CompareNoCase(u"ABC"), 0);
    EXPECT_NE(CBstr(u"\u00C9").CompareNoCase(u"\u00E9"), 0);
    // Read as a signed value, U+FFFF would be -1 and sort before a.
    EXPECT_LT(CBstr(u"a"), CBstr(u"\uFFFF"));  // unsigned code units
    EXPECT_TRUE(abc == CBstr(u"abc"));
    EXPECT_TRUE(abc != u"abd");
    EXPECT_TRUE(abc.Contains(CBstr(u"BC"), CBstr::caseInsensitive));
    EXPECT_FALSE(abc.Contains(CBstr(u"BC"), CBstr::caseSensitive));
    EXPECT_TRUE(CBstr().Contains(CBstr(), CBstr::caseSensitive));
    // A proper, non-empty prefix is required, so the full text and the empty text both fail below.
    EXPECT_TRUE(CBstr(u"ab").IsSubStringOf(abc));
    EXPECT_FALSE(abc.IsSubStringOf(abc));
    EXPECT_FALSE(CBstr().IsSubStringOf(abc));
}

TEST(CBstr, SlicesClampTheirRangeToTheText) {
    CBstr s(u"abcdef");
    struct Case {
        CBstr result;
        std::u16string expected;
    };
    // A negative start still uses up part of the count: Mid(-2, 4) covers -2 to 1, of which only 0
    // and 1 lie in the text.
    const Case cases[] = {
        {s.Mid(2, 3), u"cde"},   {s.Mid(4, 10), u"ef"},   {s.Mid(2, 0), u""},
        {s.Mid(7, 1), u""},      {s.Mid(-2, 4), u"ab"},   {s.Mid(3), u"def"},
        {s.Left(2), u"ab"},      {s.Left(99), u"abcdef"}, {s.Right(2), u"ef"},
        {s.Right(9), u"abcdef"}, {s.Right(-1), u""},      {CBstr(u"ab").Right(4), u"ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.result), c.expected);
}

TEST(CBstr, EditsWithOutOfRangeIndexesChangeNothingOutsideTheText) {
    CBstr s(u"abcdef");
    EXPECT_EQ(s.Delete(1, 2), 4);
    EXPECT_EQ(Text(s), u"adef");
    EXPECT_EQ(s.Delete(3, 10), 3);
    EXPECT_EQ(s.Delete(3, 1), 3);  // index at the length
    EXPECT_EQ(s.Delete(0, 0), 3);
    // The range covers -1 and 0, so only the a of "ade" goes.
    EXPECT_EQ(s.Delete(-1, 2), 2);  // the part inside the text
    EXPECT_EQ(Text(s), u"de");
    EXPECT_EQ(s.Insert(2, u"!"), 3);
    // The length is 3, so index 4 is beyond the end and nothing is inserted.
    EXPECT_EQ(s.Insert(4, u"?"), 3);
    EXPECT_EQ(s.Insert(-5, u"<"), 4);
    EXPECT_EQ(s.Insert(1, nullptr), 4);
    EXPECT_EQ(Text(s), u"<de!");

    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(s.GetAt(4), 0);
    unsigned int capacity = s.Capacity();
    s.SetAt(4, u'x');  // the terminator is never overwritten
    // This index lies inside the buffer but not inside the text, so a bound taken from the
    // capacity would let the write through.
    s.SetAt(static_cast<int>(capacity) - 1, u'x');
    s.SetAt(-1, u'x');
    EXPECT_EQ(Text(s), u"<de!");
    // The stored length must drop along with the text, from 4 to 2.
    s.SetAt(2, 0);  // a 0 ends the text
    EXPECT_EQ(s.Length(), 2);
}

TEST(CBstr, FindAndTrim) {
    CBstr s(u"abcabc");
    EXPECT_EQ(s.Find(u"ca"), 2);
    // The match at 1 lies before the start, so the next one counts.
    EXPECT_EQ(s.Find(u"bc", 2), 4);
    EXPECT_EQ(s.Find(u"bc", 6), -1);
    EXPECT_EQ(s.Find(static_cast<const WCHAR*>(nullptr)), -1);
    EXPECT_EQ(s.Find(u'c', -3), 2);
    EXPECT_EQ(s.ReverseFind(u'a'), 3);
    EXPECT_EQ(s.ReverseFind(u'z'), -1);

    // The trailing U+00A0 stops the trim from the right, which is why the line break before it
    // stays.
    CBstr t(u" \t\u3000x y\r\n\u00A0");
    t.Trim();
    EXPECT_EQ(Text(t), u"x y\r\n\u00A0");  // U+00A0 is not white space below 256
    // Each call takes one character from its side: xxaxx, then xaxx, then xax.
    CBstr q(u"xxaxx");
    q.TrimLeft(u'x');
    q.TrimRight(u'x');
    EXPECT_EQ(Text(q), u"xax");
    // With no last character to look at, the call must leave the string empty.
    CBstr empty;
    empty.TrimRight(u'x');
    EXPECT_EQ(empty.Length(), 0);
}

TEST(CBstr, ReplaceNeverSearchesInsertedText) {
    struct Case {
        const WCHAR* text;
        const WCHAR* old;
        const WCHAR* replacement;
        int count;
        const WCHAR* result;
    };
    // Replacing a by aa would never end if inserted text were searched again. Matches do not
    // overlap either: "aaaa" holds aa at 0 and at 2, which gives a count of 2.
    const Case cases[] = {
        {u"aaa", u"a", u"aa", 3, u"aaaaaa"}, {u"aaa", u"", u"x", 0, u"aaa"},
        {u"aaa", nullptr, u"x", 0, u"aaa"},  {u"abab", u"ab", nullptr, 2, u""},
        {u"aaaa", u"aa", u"b", 2, u"bb"},    {u"xyz", u"q", u"r", 0, u"xyz"},
    };
    for (const Case& c : cases) {
        CBstr s(c.text);
        EXPECT_EQ(s.Replace(c.old, c.replacement), c.count);
        EXPECT_EQ(Text(s), std::u16string(c.result));
    }
    CBstr r(u"a-b-c");
    EXPECT_EQ(r.Remove(u'-'), 2);
    EXPECT_EQ(Text(r), u"abc");
}

TEST(CBstr, CaseChangeFoldsOnlyAsciiLetters) {
    CBstr s(u"Ab\u00C9z");
    s.MakeLower();
    EXPECT_EQ(Text(s), u"ab\u00C9z");
    s.MakeUpper();
    EXPECT_EQ(Text(s), u"AB\u00C9Z");
    EXPECT_EQ(Text(toLower(u"MiXeD")), u"mixed");
    EXPECT_EQ(toLower(static_cast<const WCHAR*>(nullptr)).Length(), 0);
    // The result is allocated exactly: five characters and the terminator.
    EXPECT_EQ(toLower(u"MiXeD").Capacity(), 6u);
    EXPECT_TRUE(toLowerKey(CBstr(u"Name")) == toLowerKey(u"NAME"));
}

// Taking the arguments by value turns literals into pointers, as the variadic Format needs. The
// string starts with other text to show that Format replaces it rather than appending.
template <typename... Args>
std::u16string Formatted(const WCHAR* format, Args... args) {
    CBstr s(u"previous text");
    s.Format(format, args...);
    return Text(s);
}

TEST(CBstr, FormatPrintsWithThePlatformMeanings) {
    EXPECT_EQ(Formatted(u"%s=%d", u"x", 5), u"x=5");
    EXPECT_EQ(Formatted(u"%hs|%S", "ab", "cd"), u"ab|cd");
    EXPECT_EQ(Formatted(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");
    // The first value does not fit in 32 bits, so it needs I64. The second is passed as a 32-bit
    // int, which matches %ld only because l means 32 bits here.
    EXPECT_EQ(Formatted(u"%I64d|%ld", -9000000000LL, -5), u"-9000000000|-5");
    // Each * takes an int from the arguments: width 6 and precision 2 print 3.14159 as 3.14 with
    // two leading spaces.
    EXPECT_EQ(Formatted(u"%08X|%-4d|%*.*f", 0xBEEFu, 7, 6, 2, 3.14159), u"0000BEEF|7   |  3.14");
    EXPECT_EQ(Formatted(u"%#x|%+d|% d", 255, 3, 4), u"0xff|+3| 4");
    EXPECT_EQ(Formatted(u"%c%%%C", u'\u00E9', 'a'), u"\u00E9%a");
    EXPECT_EQ(Formatted(u"a%cb", u'\0'), u"a");  // a formatted 0 ends the text
}

TEST(CBstr, FormatMeasuresLongOutputExactly) {
    CBstr s(u"old text");
    s.Format(u"%.130e|%s", 1.0, std::u16string(5000, u'y').c_str());
    // The terms are the digit 1, the point, 130 decimals, the four characters of e+00, the bar and
    // the 5000 y's.
    EXPECT_EQ(s.Length(), 1 + 1 + 130 + 4 + 1 + 5000);
    EXPECT_EQ(s.GetAt(s.Length() - 1), u'y');
}

TEST(CBstr, FormatRefusesStoringThroughAnArgument) {
    CBstr s(u"unchanged");
    // A store through %n would write 2, the characters printed so far, so -1 shows that nothing
    // was written.
    int count = -1;
    EXPECT_THROW(s.Format(u"ab%n", &count), XAbcBase);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(Text(s), u"unchanged");
}

TEST(CBstr, VariantTextAndConversion) {
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 12;
    EXPECT_EQ(Text(CBstr(number, CBstr::convertNonText)), u"12");
    EXPECT_EQ(Text(CBstr(number, CBstr::textOnly)), u"");
    // A value outside the enumeration must act like textOnly, not like a conversion.
    EXPECT_EQ(Text(CBstr(number, static_cast<CBstr::ConvertType>(7))), u"");
    EXPECT_EQ(Text(CBstr(number)), u"");

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"hello");
    EXPECT_EQ(Text(CBstr(text, CBstr::textOnly)), u"hello");
    // This frees the BSTR and resets the type to VT_EMPTY, so vt is set again below to build a
    // VT_BSTR with a null pointer, which stands for an empty text.
    VariantClear(&text);
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    EXPECT_EQ(CBstr(text).Length(), 0);

    VARIANT empty;
    VariantInit(&empty);
    // VT_NULL has no text form, so the conversion fails and the constructor must throw.
    empty.vt = VT_NULL;
    try {
        CBstr failed(empty, CBstr::convertNonText);
        FAIL() << "no exception";
    } catch (const XAbcBase& e) {
        EXPECT_EQ(e.GetRootErrorNumber(), 771);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the line number after it open.
        EXPECT_EQ(Text(e.GetRootErrorDescription())
                      .rfind(u"Unable to convert VARIANT to string.\n at line ", 0),
                  0u);
    }

    BSTR copy = CBstr(u"abc").copy();
    // SysStringLen reads the length stored with the BSTR, so this checks the allocation and the
    // next line the characters.
    EXPECT_EQ(SysStringLen(copy), 3u);
    EXPECT_EQ(std::u16string(copy), u"abc");
    SysFreeString(copy);
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
