/*
 * Pins down the string's edge behaviour with small literal cases: which operations end in null and
 * which in "", how positions are clamped or refused, and what a moved-from string holds. Most
 * checks go through Shown, which makes the two empty forms distinguishable.
 */
#include "CWCache/SimpleString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Brenmoor::CWCache {
namespace {

// Building a std::string from a null pointer is not allowed, so no text is shown as a marker that
// also differs from "".
std::string Shown(const CSimpleString& s) { return s.c_str() == nullptr ? "<null>" : s.c_str(); }

TEST(SimpleString, EmptyFormsAndComparison) {
    CSimpleString none;
    EXPECT_EQ(none.c_str(), nullptr);
    // No text and "" are not equal: the string without text comes first.
    EXPECT_EQ(none.Compare(""), -1);
    CSimpleString empty;
    empty.SetEmpty();
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_TRUE(empty.IsEmpty());
    CSimpleString x("x");
    EXPECT_EQ(x.Compare(nullptr), 1);
    EXPECT_EQ(CSimpleString("abc").CompareNoCase("ABC"), 0);
    EXPECT_LT(CSimpleString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CSimpleString("\xE9").CompareNoCase("z"), 0);  // bytes compare unsigned
    CSimpleString nullText(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullText.c_str(), nullptr);
}

// A moved string keeps its form (no text, "" or text); the source is left with no text.
TEST(SimpleString, AMoveKeepsTheTextAndEmptiesTheSource) {
    for (const char* text : {"abc", "", static_cast<const char*>(nullptr)}) {
        CSimpleString source(text);
        // The constructor turns "" into no text, so the "" form has to be set by hand.
        if (text != nullptr && *text == 0) source.SetEmpty();
        const std::string was = Shown(source);
        CSimpleString moved(std::move(source));
        EXPECT_EQ(Shown(moved), was);
        EXPECT_EQ(source.c_str(), nullptr);
        CSimpleString assigned("old");
        assigned = std::move(moved);
        EXPECT_EQ(Shown(assigned), was);
        // Reading a moved-from string is deliberate: the class promises that it holds no text. The
        // block with "old" must not end up in it either.
        EXPECT_EQ(moved.c_str(), nullptr);
    }
}

TEST(SimpleString, PartsAndEdits) {
    const CSimpleString abc("abc");
    EXPECT_EQ(Shown(abc.Mid(1)), "bc");
    EXPECT_EQ(Shown(abc.Left(5)), "abc");
    // Right(5) starts at 3 - 5 = -2, which is refused, while Left(5) above is clamped to the three
    // bytes present.
    EXPECT_EQ(Shown(abc.Right(5)), "<null>");
    EXPECT_EQ(Shown(abc.Right(2)), "bc");
    EXPECT_EQ(Shown(abc.Mid(-1, 2)), "<null>");
    EXPECT_EQ(abc.Find('c', 3), -1);
    EXPECT_EQ(abc.Find('c', 2), 2);
    EXPECT_EQ(abc.Find("bc"), 1);
    // The start of 2 skips the 'X' at 1, so the match is the 'x' at 3.
    EXPECT_EQ(CSimpleString("aXbx").FindNoCase("x", 2), 3);

    CSimpleString s("abc");
    EXPECT_EQ(s.Delete(1, 10), 1);
    EXPECT_EQ(Shown(s), "a");
    EXPECT_EQ(s.Insert(1, "bc"), 3);  // at the length: appends
    EXPECT_EQ(s.Insert(0, ">"), 4);
    EXPECT_EQ(Shown(s), ">abc");
    // Index 9 is past the length of 4, so nothing is inserted and the old length comes back.
    EXPECT_EQ(s.Insert(9, "x"), 4);

    CSimpleString path("a:b:c");
    EXPECT_EQ(path.Replace(":", ""), 2);
    EXPECT_EQ(Shown(path), "abc");
    CSimpleString grow("aa");
    EXPECT_EQ(grow.Replace("a", "aa"), 2);  // continues after each replacement
    EXPECT_EQ(Shown(grow), "aaaa");
    EXPECT_EQ(grow.Replace("", "x"), 0);  // an empty search text must not loop

    CSimpleString self("hello world");
    // Source and target are the same string, so the bytes read lie in the block being rewritten.
    self.AssignMid(self, 6);
    EXPECT_EQ(Shown(self), "world");
    self.Truncate(3);
    EXPECT_EQ(Shown(self), "wor");
    self.Truncate(0);
    // Truncating to 0 gives null, not "".
    EXPECT_EQ(self.c_str(), nullptr);

    CSimpleString appended;
    appended.Append("ab");
    appended.Append('c');
    appended.Append(u"d\u00e9");
    EXPECT_EQ(Shown(appended), "abcd\xE9");  // wide text in the ANSI code page
    appended.MakeLower();
    CSimpleString upper("MiXeD");
    upper.MakeLower();
    EXPECT_EQ(Shown(upper), "mixed");
}

TEST(SimpleString, TrimAndQuotes) {
    CSimpleString blank("   \t");
    blank.TrimRight();
    // STREQ tells "" from null, so this proves that trimming everything leaves the "" form.
    EXPECT_STREQ(blank.c_str(), "");
    CSimpleString padded("  x  ");
    padded.TrimLeft();
    padded.TrimRight();
    EXPECT_EQ(Shown(padded), "x");
    CSimpleString zeros("00120");
    zeros.TrimLeft('0');
    // Only the leading zeros go; the one at the end stays.
    EXPECT_EQ(Shown(zeros), "120");

    struct Case {
        const char* in;
        bool stripped;
        const char* out;
    };
    // Covers a doubled quote, a lone quote, the other quote character, a mismatched pair and an
    // empty pair.
    for (const Case& c : {Case{"'it''s'", true, "it's"}, Case{"'", false, "'"}, Case{"\"a\"", true, "a"},
                          Case{"'a\"", false, "'a\""}, Case{"''", true, ""}}) {
        CSimpleString s(c.in);
        EXPECT_EQ(s.StripQuotes(), c.stripped) << c.in;
        EXPECT_EQ(s.c_str() ? std::string(s.c_str()) : std::string(), c.out) << c.in;
    }
}

TEST(SimpleString, FindOutsideQuotesAndWhiteSpace) {
    const CSimpleString sql("select 'a FROM b' FROM t");
    // The " FROM " at 9 lies inside the quotes and is passed over; the one at 17 counts.
    EXPECT_EQ(sql.FindOutsideQuotes(" FROM ", 0), 17);
    // The match would end at 17 + 6 = 23, beyond 20.
    EXPECT_EQ(sql.FindOutsideQuotes(" FROM ", 0, 20), -1);  // must end before `end`
    EXPECT_EQ(CSimpleString("x 'y'").FindOutsideQuotes("'y'"), 2);  // found at the opening quote
    EXPECT_EQ(sql.FindOutsideQuotes(""), -1);
    EXPECT_EQ(CSimpleString("ab\tc").FindWhiteSpace(0), 2);
    // The start of 3 skips the LF at 2 and finds the CR at 4.
    EXPECT_EQ(CSimpleString("ab\nc\r").FindLineBreak(3), 4);
}

}  // namespace
}  // namespace Brenmoor::CWCache
