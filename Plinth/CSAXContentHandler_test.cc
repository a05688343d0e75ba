/*
 * Drives the tag reader and the attribute list with short literal texts and with output of
 * CForwardOnlyXML. Recorder turns callbacks into text lines, so a whole parse can be compared with
 * an expected sequence, and can stop it after a chosen number of events. Collector keeps names and
 * decoded values for the round trip through the writer. The CSAXAttributes tests call parse
 * directly; the attributes only point into that string, so it has to stay alive during the
 * lookups.
 */
#include "Plinth/CSAXContentHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Text/Text.h"
#include "Plinth/CForwardOnlyXML.h"

namespace Brenmoor::CoreLibrary {
namespace {

// Records every callback as one line: "+name a=raw|decoded ..." or "-name".
class Recorder : public CSAXContentHandler {
public:
    std::vector<std::u16string> events;
    // Number of the event whose callback answers false; -1 never equals a size, so by default
    // nothing stops.
    int stopAfter = -1;

    bool startElement(const WCHAR* name, int length, const CSAXAttributes& attributes) override {
        std::u16string line = u"+" + std::u16string(name, length);
        for (int i = 0; i < attributes.getLength(); ++i) {
            const WCHAR* n;
            const WCHAR* v;
            int nl, vl;
            CBstr decoded;
            attributes.getName(i, &n, &nl);
            attributes.getValue(i, &v, &vl);
            attributes.getValue(i, decoded);
            line += u" " + std::u16string(n, nl) + u"=" + std::u16string(v, vl) + u"|" +
                    decoded.c_str();
        }
        return Record(line);
    }
    bool endElement(const WCHAR* name, int length) override {
        return Record(u"-" + std::u16string(name, length));
    }

private:
    // The line is stored before the count is compared, so the event that stops the parse is itself
    // in events.
    bool Record(const std::u16string& line) {
        events.push_back(line);
        if (static_cast<int>(events.size()) == stopAfter) {
            SetLastError(u"stopped");
            return false;
        }
        return true;
    }
};

using Events = std::vector<std::u16string>;

TEST(CSAXContentHandler, CallbackSequence) {
    struct Case {
        const char16_t* xml;
        Events events;
    } cases[] = {
        {u"<a x=\"1\" y=\"2\"/>", {u"+a x=1|1 y=2|2", u"-a"}},
        {u"<a>text</a>", {u"+a", u"-a"}},
        {u"lead <r>\r\n <b/>\r\n <c\tk=\"v\" >t</c></r> tail",
         {u"+r", u"+b", u"-b", u"+c k=v|v", u"-c", u"-r"}},
        {u"</x><y></z>", {u"-x", u"+y", u"-z"}},  // nesting is not checked
        {u"no tags at all", {}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_TRUE(r.parse(c.xml)) << std::string(c.xml, c.xml + 3);
        EXPECT_EQ(r.events, c.events);
    }
    Recorder none;
    EXPECT_TRUE(none.parse(nullptr));
}

// The quoted text is the attribute list from just after the tag name, leading space included. In
// the fourth case the first value ends at the quote before 2, so it is "1 y=", and what follows
// has no equals sign.
TEST(CSAXContentHandler, ErrorTexts) {
    struct Case {
        const char16_t* xml;
        const char16_t* error;
    } cases[] = {
        {u"<a x='1'>", u"Missing open quote in (' x='1'')"},
        {u"<a x = \"1\">", u"Missing open quote in (' x = \"1\"')"},
        {u"<a x>", u"Missing equals symbol in (' x')"},
        {u"<a x=\"1 y=\"2\" z>", u"Missing equals symbol in (' x=\"1 y=\"2\" z')"},
        {u"<a x=\"1>", u"Missing closing quote in (' x=\"1')"},
        {u"<a/><b", u"Missing end tag"},
        {u"<?xml version='1.0'?>", u"Missing open quote in (' version='1.0'?')"},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_FALSE(r.parse(c.xml));
        EXPECT_EQ(std::u16string(r.GetLastError().c_str()), c.error);
    }
}

// An empty-element tag makes two events, so the limit of 2 is reached in endElement of a, and b is
// never visited.
TEST(CSAXContentHandler, CallbackStopsTheParse) {
    Recorder r;
    r.stopAfter = 2;
    EXPECT_FALSE(r.parse(u"<a/><b/>"));
    EXPECT_EQ(r.events, (Events{u"+a", u"-a"}));
    EXPECT_EQ(std::u16string(r.GetLastError().c_str()), u"stopped");
}

// An uppercase X and references without digits or semicolon stay as text. 65536 is the first code
// that needs a surrogate pair, 0xFFFF the last that fits one unit. &amp;#65; gives &#65; because
// decoded characters are not scanned again.
TEST(CSAXAttributes, DecodedValues) {
    struct Case {
        std::u16string raw, decoded;
    } cases[] = {
        {u"&#65;&#x42;&lt;", u"AB<"},
        {u"&#X42;", u"&#X42;"},
        {u"&amp;#65;", u"&#65;"},
        {u"&#38;lt;", u"&lt;"},
        {u"&#x1F600;", u"\U0001F600"},
        {u"&#65536;&#xFFFF;", u"\U00010000\uffff"},
        {u"&apos;&quot;&gt;&amp;amp;", u"'\">&amp;"},
        {u"& &#; &#6x; &#x; &#65 &unknown;", u"& &#; &#6x; &#x; &#65 &unknown;"},
        {u"plain", u"plain"},
    };
    for (const Case& c : cases) {
        std::u16string tag = u" v=\"" + c.raw + u"\"";
        CSAXAttributes a;
        ASSERT_TRUE(a.parse(tag.c_str(), static_cast<int>(tag.size())));
        CBstr value;
        EXPECT_TRUE(a.getValueFromName(u"v", value));
        EXPECT_EQ(std::u16string(value.c_str()), c.decoded)
            << std::string(c.raw.begin(), c.raw.end());
    }
}

// The run of nines is far beyond 32 bits; it is held at 0x110000 and refused instead of wrapping
// round to some valid code.
TEST(CSAXAttributes, RefusedReferences) {
    for (std::u16string raw : {u"a&#0;b", u"&#x0;", u"&#x110000;", u"&#99999999999999999999;"}) {
        std::u16string tag = u"v=\"" + raw + u"\"";
        CSAXAttributes a;
        ASSERT_TRUE(a.parse(tag.c_str(), static_cast<int>(tag.size())));
        CBstr value(u"unchanged");
        EXPECT_FALSE(a.getValue(0, value));
        EXPECT_FALSE(a.getValueFromName(u"v", value));
        EXPECT_EQ(value, u"unchanged");
        EXPECT_EQ(std::u16string(a.GetLastError().c_str()),
                  u"Invalid character reference in ('" + raw + u"')");
    }
}

// Names match by exact length and case: X finds nothing, xx is not taken for x, and of the two x
// attributes the first, index 0, wins.
TEST(CSAXAttributes, LookupsAndRanges) {
    std::u16string tag = u" x=\"1\" xx=\"\" x=\"3\"";
    CSAXAttributes a;
    ASSERT_TRUE(a.parse(tag.c_str(), static_cast<int>(tag.size())));
    EXPECT_EQ(a.getLength(), 3);
    int index = 7;
    EXPECT_FALSE(a.getIndexFromName(u"X", &index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(a.getIndexFromName(u"x", &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(a.getIndexFromName(u"xx", &index));
    EXPECT_EQ(index, 1);

    const WCHAR* value = u"?";
    int length = 9;
    EXPECT_FALSE(a.getValue(3, &value, &length));
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(a.getValueFromName(u"y", &value, &length));
    const WCHAR* name = u"keep";
    EXPECT_FALSE(a.getName(-1, &name, &length));
    EXPECT_EQ(std::u16string(name), u"keep");
    CBstr text(u"keep");
    EXPECT_FALSE(a.getName(5, text));
    EXPECT_FALSE(a.getValueFromName(u"y", text));
    EXPECT_EQ(text, u"keep");
    EXPECT_TRUE(a.getName(1, text));
    EXPECT_EQ(text, u"xx");

    // Records are reused: a shorter tag leaves only its own attributes.
    std::u16string shorter = u" z=\"9\"";
    ASSERT_TRUE(a.parse(shorter.c_str(), static_cast<int>(shorter.size())));
    EXPECT_EQ(a.getLength(), 1);
    // The old xx record still sits at index 1 of the vector, but count_ is now 1, so the search
    // stops before it.
    EXPECT_FALSE(a.getIndexFromName(u"xx", &index));
}

// Collects each element's name and decoded attributes.
class Collector : public CSAXContentHandler {
public:
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> elements;
    bool startElement(const WCHAR* name, int length, const CSAXAttributes& attributes) override {
        std::vector<std::u16string> values;
        for (int i = 0; i < attributes.getLength(); ++i) {
            CBstr value;
            if (!attributes.getValue(i, value)) return false;
            values.emplace_back(value.c_str());
        }
        elements.emplace_back(std::u16string(name, length), values);
        return true;
    }
    bool endElement(const WCHAR*, int) override { return true; }
};

TEST(CSAXContentHandler, RoundTripFromTheWriter) {
    // The reader ends a tag at the first >, even inside quotes, so a raw > in an attribute would
    // cut its tag short; the writer has to escape it for the round trip to work.
    const std::u16string awkward[] = {
        u"<tag attr=\"x\">",
        u"a & b; &amp; &#38;lt;",
        u"quotes ' and \"",
        u"caf\u00e9 \u00ff",
        u"\u4e2d\u6587 \U0001F600",
        u"  spaced\tout  ",
        u"lines\r\nand\rbreaks\n",
        u"",
        u"/> > <",
    };
    CForwardOnlyString buffer(64);
    {
        CForwardOnlyXML root;
        root.SetBuffer(&buffer);
        CForwardOnlyXML* result = root.InsertNode(u"Result");
        result->AddAttribute(u"xmlns:das", u"urn:1");
        for (const std::u16string& value : awkward) {
            CForwardOnlyXML* row = result->InsertNode(u"Row");
            row->AddAttribute(u"v", value.c_str());
            row->AddAttribute(u"w", (value + value).c_str());
            // Element text is not reported by the reader, but an unescaped < in it would show up
            // as an extra element or an error.
            row->InsertNode(u"Child")->SetValue(value.c_str());
        }
    }
    Collector c;
    ASSERT_TRUE(c.parse(buffer.c_str())) << Platform::WideToUtf8(c.GetLastError().c_str());
    // One Result plus a Row and a Child for each of the nine values, 19 in all; Row i is at 1 + 2i
    // and its Child at 2 + 2i, so the fourth pair is at 7 and 8.
    ASSERT_EQ(c.elements.size(), 1 + 2 * std::size(awkward));
    EXPECT_EQ(c.elements[0].second, std::vector<std::u16string>{u"urn:1"});
    for (std::size_t i = 0; i < std::size(awkward); ++i) {
        EXPECT_EQ(c.elements[1 + 2 * i].first, u"Row");
        EXPECT_EQ(c.elements[1 + 2 * i].second,
                  (std::vector<std::u16string>{awkward[i], awkward[i] + awkward[i]}));
        EXPECT_EQ(c.elements[2 + 2 * i].first, u"Child");
    }
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
