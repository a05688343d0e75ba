/*
 * Checks the exact text that writers put into a buffer: layout, escaping, variant conversion,
 * refused calls and closing. A typical test takes a Writer, inserts elements below its root and
 * compares the whole output once Close has ended them. Some read the buffer while an element is
 * still open, so their expected text stops inside a start tag. One test loads the output into a
 * DOM instead and compares the attribute values it finds there.
 */
#include "Plinth/CForwardOnlyXML.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Com/Com.h"
#include "Platform/Text/Time.h"
#include "Platform/Xml/Xml.h"

namespace Brenmoor::CoreLibrary {
namespace {

// A buffer whose c_str() is null reads as empty text, since a string cannot be built from a null
// pointer.
std::u16string Text(const CForwardOnlyString& s) {
    return s.c_str() == nullptr ? std::u16string() : std::u16string(s.c_str(), s.Length());
}

// buffer is declared before root and so destroyed after it: the destructor of a root that is still
// open writes to the buffer.
struct Writer {
    CForwardOnlyString buffer;
    CForwardOnlyXML root;
    Writer() { root.SetBuffer(&buffer); }
    std::u16string Close() {
        root.CloseNode();
        return Text(buffer);
    }
};

// A has depth 0, B and C have depth 1, hence the one blank before their tags. The blank after t is
// the indentation of B's closing tag; C has no content and gets the short form.
TEST(CForwardOnlyXML, LayoutOfNestedElements) {
    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    a->AddAttribute(u"x", u"1");
    a->InsertNode(u"B")->SetValue(u"t");
    a->InsertNode(u"C");
    EXPECT_EQ(w.Close(), u"<A x=\"1\">\r\n <B>\r\nt </B>\r\n <C/>\r\n</A>\r\n");
}

TEST(CForwardOnlyXML, DeeperNestingAndSiblingsAtTheRoot) {
    Writer w;
    CForwardOnlyXML* r = w.root.InsertNode(u"R");
    // T is at depth 2, so two blanks stand before its start tag and before its closing tag.
    // Inserting R2 at the root then closes T, S and R, innermost first.
    r->InsertNode(u"S")->InsertNode(u"T")->SetValueRaw(u"<x/>");
    CForwardOnlyXML* second = w.root.InsertNode(u"R2");
    EXPECT_EQ(second, w.root.InsertNode(u"R3"));  // the child writer is reused
    EXPECT_EQ(w.Close(),
              u"<R>\r\n <S>\r\n  <T>\r\n<x/>  </T>\r\n </S>\r\n</R>\r\n<R2/>\r\n<R3/>\r\n");
}

TEST(CForwardOnlyXML, SiblingReuseClosesThePreviousChild) {
    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    CForwardOnlyXML* first = a->InsertNode(u"B");
    first->AddAttribute(u"n", u"1");
    CForwardOnlyXML* next = a->InsertNode(u"B");
    EXPECT_EQ(first, next);
    // The first B was ended by the second InsertNode call. The second B is still open, so its
    // start tag has no end yet.
    EXPECT_EQ(Text(w.buffer), u"<A>\r\n <B n=\"1\"/>\r\n <B");
}

// U+00E9 becomes a numeric reference, while U+0100, just past the range, stays as it is. U+1F600
// is a surrogate pair and is kept; a half without its partner, inside the text or at its end,
// becomes U+FFFD. A case without a third text expects the same output in the attribute and in the
// content.
TEST(CForwardOnlyXML, EscapingAndForbiddenCharacters) {
    struct Case {
        std::u16string value, written;
        std::u16string inAttribute = written;  // where an attribute value differs
    } cases[] = {
        {u"a<\"b\">&'c'\u00e9", u"a&lt;&quot;b&quot;&gt;&amp;&apos;c&apos;&#233;"},
        {u"\u0080\u00ff\u0100\u4e2d", u"&#128;&#255;\u0100\u4e2d"},
        // A parser turns these into blanks in an attribute value: written as references.
        {u"tab\tlf\ncr\r\n", u"tab\tlf\ncr\r\n", u"tab&#9;lf&#10;cr&#13;&#10;"},
        {u"bell\u0007esc\u001b", u"bell\ufffdesc\ufffd"},
        {u"pair\U0001F600", u"pair\U0001F600"},
        {std::u16string(u"lone\xd800x\xdc00"), u"lone\ufffdx\ufffd"},
        {std::u16string(u"end\xd83d"), u"end\ufffd"},
        {u"\ufffe\uffff", u"\ufffd\ufffd"},
    };
    for (const Case& c : cases) {
        Writer w;
        CForwardOnlyXML* a = w.root.InsertNode(u"A");
        EXPECT_TRUE(a->AddAttribute(u"v", c.value.c_str()));
        EXPECT_TRUE(a->SetValue(c.value.c_str()));
        EXPECT_EQ(w.Close(), u"<A v=\"" + c.inAttribute + u"\">\r\n" + c.written + u"</A>\r\n");
    }
}

// A business object loads the result into a DOM, changes it and saves it: attribute
// values, line breaks and tabs included, must come through both steps unchanged.
TEST(CForwardOnlyXML, AttributeValuesSurviveADomLoadAndSave) {
    const std::u16string values[] = {
        u"first line\r\nsecond line\nthird\rfourth", u"\tindented\t\t",   u"\r\n",
        u"a<\"b\">&'c' caf\u00e9 \u4e2d \U0001F600", u"  blanks  kept  ",
    };
    Writer w;
    CForwardOnlyXML* row = w.root.InsertNode(u"Row");
    // The names run from v0 to v4. Adding i to the character 0 yields a digit for up to ten
    // values.
    for (std::size_t i = 0; i < std::size(values); ++i)
        row->AddAttribute((u"v" + std::u16string(1, u'0' + i)).c_str(), values[i].c_str());
    std::u16string written = w.Close();

    Platform::XmlDocument doc = Platform::XmlDocument::New();
    ASSERT_TRUE(doc.loadXML(written));
    // The second load parses what the DOM itself serialised, so a value has to survive the
    // writer's escaping and then the DOM's own.
    Platform::XmlDocument saved = Platform::XmlDocument::New();
    ASSERT_TRUE(saved.loadXML(doc.xml()));
    for (const Platform::XmlDocument& d : {doc, saved})
        for (std::size_t i = 0; i < std::size(values); ++i)
            EXPECT_EQ(d.documentElement().getAttribute(u"v" + std::u16string(1, u'0' + i)),
                      values[i])
                << i;
}

TEST(CForwardOnlyXML, RawContentIsUnescapedButKeptWellFormed) {
    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    EXPECT_TRUE(a->SetValueRaw(u"<x a=\"&amp;\"/>\u00e9"));
    // The count 3 cuts abcdef to abc. The count 10 in the next call exceeds the length of ab, so
    // the terminator ends that one, and together they give abcab.
    EXPECT_TRUE(a->SetValueRaw(u"abcdef", 3));
    EXPECT_TRUE(a->SetValueRaw(u"ab", 10));  // never past the terminator
    EXPECT_TRUE(a->SetValueRaw(u"\u0001"));
    EXPECT_EQ(w.Close(), u"<A>\r\n<x a=\"&amp;\"/>\u00e9abcab\ufffd</A>\r\n");
}

TEST(CForwardOnlyXML, AttributeArguments) {
    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    EXPECT_FALSE(a->AddAttribute(nullptr, u"x"));
    EXPECT_FALSE(a->AddAttribute(u"", u"x"));
    EXPECT_TRUE(a->AddAttribute(u"n", static_cast<const WCHAR*>(nullptr)));
    EXPECT_EQ(w.Close(), u"<A n=\"\"/>\r\n");
}

// Sets just the type after VariantInit; the caller fills in the member that belongs to it.
VARIANT Make(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

TEST(CForwardOnlyXML, VariantAttributes) {
    SYSTEMTIME t{};
    // The single-digit parts check the padding with zeros, and 29 February is a valid date because
    // 2024 is a leap year.
    t.wYear = 2024, t.wMonth = 2, t.wDay = 29, t.wHour = 7, t.wMinute = 5, t.wSecond = 9;
    DATE date;
    ASSERT_TRUE(SystemTimeToVariantTime(&t, &date));

    VARIANT i4 = Make(VT_I4), negative = Make(VT_I4), yes = Make(VT_BOOL), no = Make(VT_BOOL),
            when = Make(VT_DATE), r8 = Make(VT_R8), text = Make(VT_BSTR), cy = Make(VT_CY);
    i4.lVal = 42;
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // before the minus is applied.
    negative.lVal = -2147483647 - 1;
    yes.boolVal = VARIANT_TRUE;
    no.boolVal = VARIANT_FALSE;
    when.date = date;
    r8.dblVal = 2.5;
    text.bstrVal = SysAllocString(u"a&b");
    // A currency value counts ten-thousandths, so 125000 is 12.5.
    cy.cyVal.int64 = 125000;
    struct Case {
        VARIANT* value;
        bool written;
        std::u16string text;
    } cases[] = {
        {&i4, true, u" v=\"42\""},
        {&negative, true, u" v=\"-2147483648\""},
        {&yes, true, u" v=\"-1\""},
        {&no, true, u" v=\"0\""},
        {&when, true, u" v=\"2024-02-29 07:05:09\""},
        {&r8, true, u" v=\"2.5\""},
        {&text, true, u" v=\"a&amp;b\""},
        {&cy, true, u" v=\"12.5\""},
    };
    for (const Case& c : cases) {
        CForwardOnlyString buffer;
        CForwardOnlyXML root;
        root.SetBuffer(&buffer);
        CForwardOnlyXML* a = root.InsertNode(u"A");
        EXPECT_EQ(a->AddAttribute(u"v", *c.value), c.written);
        // A is not closed yet, so the expected text ends right after the attribute.
        EXPECT_EQ(Text(buffer), u"<A" + c.text);
    }
    // text is the one variant here that owns memory, its BSTR.
    VariantClear(&text);
}

// The first two types write nothing by rule, the unknown pointer because its conversion to text
// fails, and the last call because its name is empty. The bare element at the end shows that no
// part of an attribute was left behind.
TEST(CForwardOnlyXML, VariantAttributesThatWriteNothing) {
    VARIANT empty = Make(VT_EMPTY), null = Make(VT_NULL), unknown = Make(VT_UNKNOWN),
            i4 = Make(VT_I4);
    unknown.punkVal = nullptr;
    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    EXPECT_FALSE(a->AddAttribute(u"v", empty));
    EXPECT_FALSE(a->AddAttribute(u"v", null));
    EXPECT_FALSE(a->AddAttribute(u"v", unknown));
    EXPECT_FALSE(a->AddAttribute(u"", i4));
    EXPECT_EQ(w.Close(), u"<A/>\r\n");
}

TEST(CForwardOnlyXML, VariantValueReportsTheResultAndThrowsOnAFailedConversion) {
    VARIANT r8 = Make(VT_R8), null = Make(VT_NULL);
    r8.dblVal = -0.25;
    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    EXPECT_TRUE(a->SetValue(r8));
    EXPECT_TRUE(a->SetValue(u"<"));
    // VT_NULL has no conversion to a string. The writer stays usable after the exception, and the
    // output holds just the two earlier texts.
    EXPECT_THROW(a->SetValue(null), _com_error);
    EXPECT_EQ(w.Close(), u"<A>\r\n-0.25&lt;</A>\r\n");
}

TEST(CForwardOnlyXML, ClosedOrUnboundWritersWriteNothing) {
    CForwardOnlyXML unbound;
    EXPECT_EQ(unbound.InsertNode(u"A"), nullptr);

    Writer w;
    CForwardOnlyXML* a = w.root.InsertNode(u"A");
    a->CloseNode();
    // Closing again writes nothing, and neither does the close that root passes on to its child,
    // so A is ended a single time.
    a->CloseNode();
    EXPECT_EQ(a->InsertNode(u"B"), nullptr);
    EXPECT_FALSE(a->AddAttribute(u"x", u"1"));
    EXPECT_FALSE(a->SetValue(u"t"));
    EXPECT_EQ(w.Close(), u"<A/>\r\n");
}

TEST(CForwardOnlyXML, DestructorClosesOpenElements) {
    CForwardOnlyString buffer;
    {
        CForwardOnlyXML root;
        root.SetBuffer(&buffer);
        // Nothing is closed by hand: leaving the block destroys root, which ends B before A. The
        // buffer lives outside the block so that it can be read afterwards.
        root.InsertNode(u"A")->InsertNode(u"B");
    }
    EXPECT_EQ(Text(buffer), u"<A>\r\n <B/>\r\n</A>\r\n");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
