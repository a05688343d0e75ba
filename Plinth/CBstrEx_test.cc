/*
 * Checks the quoting, searching and entity coding of CBstrEx on short literals, mostly through
 * tables of input and expected result. Edited strings are compared as standard strings through
 * Text, and searches by the index they return. The last test checks that an edit made through a
 * CBstrEx stays invisible to the CBstr it shares a buffer with.
 */
#include "Plinth/CBstrEx.h"

#include <gtest/gtest.h>

#include <string>

namespace Brenmoor::CoreLibrary {
namespace {

std::u16string Text(const CBstr& s) { return std::u16string(s.c_str()); }

TEST(CBstrEx, XmlEntitiesRoundTrip) {
    CBstrEx s(u"a<b&\"c\"'");
    s.EncodeXML();
    EXPECT_EQ(Text(s), u"a&lt;b&amp;&quot;c&quot;&apos;");
    s.DecodeXML();
    EXPECT_EQ(Text(s), u"a<b&\"c\"'");
    // One call removes one level of coding: the &lt; that appears when &amp; is decoded must stay
    // as it is.
    CBstrEx nested(u"&amp;lt;");
    nested.DecodeXML();
    EXPECT_EQ(Text(nested), u"&lt;");
    // Only the five named entities are decoded, so a numeric reference passes through.
    CBstrEx plain(u"no entities; &#65; stays");
    plain.DecodeXML();
    EXPECT_EQ(Text(plain), u"no entities; &#65; stays");
}

TEST(CBstrEx, QuotedLiteralDoublesEveryQuote) {
    EXPECT_EQ(Text(QuotedLiteral(u"it's")), u"'it''s'");
    EXPECT_EQ(Text(QuotedLiteral(u"a''b")), u"'a''''b'");
    EXPECT_EQ(Text(QuotedLiteral(u"")), u"''");
}

TEST(CBstrEx, AddQuotesDoublesInnerQuotesOnce) {
    struct Case {
        const WCHAR* text;
        WCHAR quote;
        const WCHAR* result;
    };
    // The second case starts with a doubled quote and must give the same result as the first. In
    // the last, the apostrophe is the wrapping quote and the inner double quote stays single.
    const Case cases[] = {
        {u"it's", u'\'', u"'it''s'"}, {u"it''s", u'\'', u"'it''s'"}, {u"abc", u'"', u"\"abc\""},
        {u"", u'\'', u"''"},          {u"a\"b", u'\'', u"'a\"b'"},
    };
    for (const Case& c : cases) {
        CBstrEx s(c.text);
        s.AddQuotes(c.quote);
        EXPECT_EQ(Text(s), std::u16string(c.result));
    }
}

TEST(CBstrEx, RemoveQuotesNeedsAMatchingPair) {
    struct Case {
        const WCHAR* text;
        bool removed;
        const WCHAR* result;
    };
    // A single quote character is too short to be a pair, while two of them leave an empty text
    // and still count as removed.
    const Case cases[] = {
        {u"'abc'", true, u"abc"},      {u"\"x\"", true, u"x"}, {u"''", true, u""},
        {u"'abc\"", false, u"'abc\""}, {u"'", false, u"'"},    {u"abc", false, u"abc"},
    };
    for (const Case& c : cases) {
        CBstrEx s(c.text);
        EXPECT_EQ(s.RemoveQuotes(), c.removed);
        EXPECT_EQ(Text(s), std::u16string(c.result));
    }
}

TEST(CBstrEx, FindExcludeInQuotesSkipsQuotedRuns) {
    struct Case {
        const WCHAR* text;
        WCHAR c;
        int start;
        int index;
    };
    // In the first case the comma at 4 is inside the quotes, so the one at 7 is found. Start 3
    // equals the length, and start -4 is taken as 0.
    const Case cases[] = {
        {u"a='x,y',b", u',', 0, 7},
        {u"a=\"x,'y\",b", u',', 0, 8},  // an apostrophe inside double quotes opens nothing
        {u"a,b", u',', 2, -1},
        {u"a,b", u',', 3, -1},
        {u"x'a'b", u'\'', 0, 1},  // a quote sought is found outside quotes
        {u"'a,b", u',', 0, -1},   // an unclosed run hides the rest
        {u"a,b", u',', -4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBstrEx(c.text).FindExcludeInQuotes(c.c, c.start), c.index);

    // The quoted " and " begins at 4 and is skipped; the one after the closing quote begins at 11.
    CBstrEx s(u"x='a and b' and y");
    EXPECT_EQ(s.FindExcludeInQuotes(u" and ", 0), 11);
    EXPECT_EQ(s.FindExcludeInQuotes(u"", 0), -1);
    EXPECT_EQ(s.FindExcludeInQuotes(static_cast<const WCHAR*>(nullptr), 0), -1);
    EXPECT_EQ(s.FindExcludeInQuotes(u"y", 30), -1);
}

TEST(CBstrEx, WhiteSpaceSearch) {
    // The escape is a tab followed by the letters a and b, so the text has six characters: a is at
    // 2 and the wide space U+2003 at 4.
    CBstrEx s(u" \tab\u2003c");
    EXPECT_EQ(s.FindNonWhiteSpace(), 2);
    EXPECT_EQ(s.FindWhiteSpace(2), 4);
    EXPECT_EQ(s.FindWhiteSpace(5), -1);
    EXPECT_EQ(CBstrEx(u"  ").FindNonWhiteSpace(), -1);
    EXPECT_EQ(s.GetLength(), 6);
}

TEST(CBstrEx, SharesItsBufferWithCBstr) {
    CBstr plain(u"shared");
    CBstrEx ex(plain);
    EXPECT_EQ(ex.c_str(), plain.c_str());
    ex.EncodeXML();  // nothing to encode: still shared
    ex.AddQuotes(u'\'');
    EXPECT_EQ(Text(plain), u"shared");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
