// Documents: creation by ProgID, parsing and parse errors, hostile input, loading
// files, serialising.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"

using namespace Brenmoor::Platform;

namespace {

std::filesystem::path Fixture(const char* name) {
    return std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

XmlDocument Parsed(const std::u16string& text) {
    XmlDocument doc = XmlDocument::New();
    EXPECT_TRUE(doc.loadXML(text)) << WideToUtf8(doc.parseError().reason);
    return doc;
}

}  // namespace

TEST(XmlDocument, CreatesOnlyTheDocumentProgIds) {
    struct Case {
        const char16_t* progId;
        HRESULT expected;
    } cases[] = {
        {u"MSXML2.DOMDocument", S_OK},
        {u"msxml2.domdocument.3.0", S_OK},
        {u"Msxml2.DOMDocument.4.0", S_OK},
        {u"MSXML2.DOMDocument.6.0", static_cast<HRESULT>(0x80040154)},
        {u"MSXML2.XMLHTTP.3.0", static_cast<HRESULT>(0x80040154)},
        {u"", static_cast<HRESULT>(0x80040154)},
    };
    for (const auto& c : cases) {
        XmlDocument doc;
        EXPECT_EQ(CreateXmlDocument(c.progId, doc), c.expected) << WideToUtf8(c.progId);
        EXPECT_EQ(static_cast<bool>(doc), c.expected == S_OK);
    }
}

TEST(XmlDocument, MalformedTextGivesReasonAndLineAndNoTree) {
    struct Case {
        const char16_t* text;
        LONG line;
    } cases[] = {
        {u"<a><b></a>", 1},
        {u"<a>\r\n<b x=\"1\" x=\"2\"/>\r\n</a>", 2},
        {u"<a/><b/>", 1},
        {u"", 1},
        {u"<a>\n\n<das:b/></a>", 3},  // undeclared prefix
        {u"<a>&nope;</a>", 1},
        {u"<a>\n</A>", 2},
    };
    for (const auto& c : cases) {
        XmlDocument doc = Parsed(u"<old/>");
        EXPECT_FALSE(doc.loadXML(c.text)) << WideToUtf8(c.text);
        XmlParseError e = doc.parseError();
        EXPECT_LT(e.errorCode, 0);
        EXPECT_FALSE(e.reason.empty());
        EXPECT_EQ(e.line, c.line) << WideToUtf8(c.text) << ": " << WideToUtf8(e.reason);
        EXPECT_FALSE(doc.documentElement()) << "a failed parse leaves no tree";
        EXPECT_FALSE(doc.hasChildNodes());
    }
}

TEST(XmlDocument, SuccessfulParseClearsTheError) {
    XmlDocument doc = XmlDocument::New();
    EXPECT_FALSE(doc.loadXML(u"<a>"));
    EXPECT_TRUE(
        doc.loadXML(u"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u00e9\u4e2d</a>"));
    EXPECT_EQ(doc.parseError().errorCode, 0);
    EXPECT_EQ(doc.documentElement().text(), u"\u00e9\u4e2d");  // the declared encoding is ignored
}

TEST(XmlDocument, HostileInputIsRefused) {
    Brenmoor::Testing::TempDir dir;
    const std::filesystem::path secret = dir.path() / "secret.txt";
    std::ofstream(secret) << "top secret";
    const std::filesystem::path dtd = dir.path() / "entities.dtd";
    std::ofstream(dtd) << "<!ENTITY s \"top secret\">";
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<d>";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"external entity", ReadBytes(Fixture("external-entity.xml"))},
        {"external entity to a local file",
         "<!DOCTYPE a [<!ENTITY s SYSTEM \"file://" + secret.string() + "\">]><a>&s;</a>"},
        {"external parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><a/>"},
        {"entity from an external DTD (never loaded)",
         "<!DOCTYPE a SYSTEM \"file://" + dtd.string() + "\"><a>&s;</a>"},
        {"billion laughs", ReadBytes(Fixture("billion-laughs.xml"))},
        {"nesting beyond the depth limit", deep},
    };
    for (const auto& c : cases) {
        XmlDocument doc = XmlDocument::New();
        EXPECT_FALSE(doc.loadXML(Utf8ToWide(c.text))) << c.name;
        EXPECT_LT(doc.parseError().errorCode, 0) << c.name;
        EXPECT_FALSE(doc.documentElement()) << c.name;
        EXPECT_EQ(doc.xml().find(u"top secret"), std::u16string::npos) << c.name;
    }
}

TEST(XmlDocument, InternalEntitiesAndDoctypeWithoutLoadingAreAccepted) {
    XmlDocument doc = Parsed(
        u"<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/none.dtd\" [<!ENTITY co \"Brook &amp; Co\">]>"
        u"<a n=\"&co;\">&co;</a>");
    EXPECT_EQ(doc.documentElement().text(), u"Brook & Co");
    EXPECT_EQ(doc.documentElement().getAttribute(u"n"), u"Brook & Co");
}

TEST(XmlDocument, LoadsFilesByDrivePathAndFileUrl) {
    Brenmoor::Testing::TestEnvironment env;
    std::filesystem::create_directories(env / "drives" / "c" / "data");
    std::filesystem::copy_file(Fixture("orders.xml"), env / "drives" / "c" / "data" / "Orders.xml");
    // A UTF-16 file with a byte order mark decodes on its own.
    std::ofstream(env / "wide.xml", std::ios::binary).write("\xFF\xFE<\0a\0/\0>\0", 10);

    XmlDocument doc = XmlDocument::New();
    EXPECT_TRUE(doc.load(u"C:\\data\\orders.xml")) << WideToUtf8(doc.parseError().reason);
    EXPECT_EQ(doc.documentElement().nodeName(), u"Orders");
    EXPECT_TRUE(doc.load(u"file://" + Utf8ToWide((env / "wide.xml").string())));
    EXPECT_EQ(doc.documentElement().nodeName(), u"a");

    EXPECT_FALSE(doc.load(u"C:\\data\\missing.xml"));
    EXPECT_LT(doc.parseError().errorCode, 0);
    EXPECT_EQ(doc.parseError().url, u"C:\\data\\missing.xml");
    EXPECT_FALSE(doc.load(u"http://127.0.0.1:9/orders.xml")) << "no URL fetcher is set";
}

TEST(XmlDocument, UrlsGoThroughTheFetcher) {
    SetXmlUrlFetcher([](const std::u16string& url, std::string& body) {
        body = "<fetched url=\"" + WideToUtf8(url) + "\"/>";
        return true;
    });
    XmlDocument doc = XmlDocument::New();
    EXPECT_TRUE(doc.load(u"https://host/shop/Login?x=1"));
    EXPECT_EQ(doc.documentElement().getAttribute(u"url"), u"https://host/shop/Login?x=1");
    SetXmlUrlFetcher(nullptr);
}

TEST(XmlDocument, ObjectXmlRoundTripsWithCrLf) {
    const std::u16string original = Utf8ToWide(ReadBytes(Fixture("orders.xml")));

    // White space kept: the text comes back exactly, CR LF included.
    XmlDocument kept = XmlDocument::New();
    kept.setPreserveWhiteSpace(true);
    ASSERT_TRUE(kept.loadXML(original));
    EXPECT_EQ(kept.xml(), original);

    // The default drops indentation-only text and writes one line break where it was;
    // text keeps its own CR LF. The result serialises to a fixed point.
    XmlDocument compact = Parsed(original);
    EXPECT_EQ(compact.documentElement().childNodes().length(), 2);
    const std::u16string once = compact.xml();
    EXPECT_EQ(once,
              u"<Orders xmlns:das=\"urn:1\" das:state=\"5\">\r\n"
              u"<Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"1\" Name=\"Fish &amp; Chips "
              u"&lt;large&gt;\">\r\n"
              u"<Lines xmlns:das=\"urn:1\" das:state=\"5\">\r\n"
              u"<Line xmlns:das=\"urn:1\" das:state=\"5\" LineNo=\"1\" Qty=\"2\"/>\r\n"
              u"<Line xmlns:das=\"urn:1\" das:state=\"7\" LineNo=\"2\" Qty=\"1\"/>\r\n</Lines>\r\n"
              u"<Note>\r\nleave at the door  </Note>\r\n</Order>\r\n"
              u"<Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"2\"/>\r\n</Orders>\r\n");
    EXPECT_EQ(Parsed(once).xml(), once);
    EXPECT_EQ(compact.xmlUtf8(), WideToUtf8(once)) << "the bytes sent are the same text";
}

TEST(XmlDocument, SerialisesEachNodeKind) {
    XmlDocument doc = Parsed(
        u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        u"<!--c--><?pi data?><a q='x\"y' t=\"a&#9;b&#10;c\">1 &lt; 2 &amp; 3 &gt; 2"
        u"<![CDATA[<raw>&]]><e></e>\u00e9\U0001F600</a>");
    EXPECT_EQ(doc.xml(),
              u"<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<!--c-->\r\n<?pi data?>\r\n"
              u"<a q=\"x&quot;y\" t=\"a&#9;b&#10;c\">1 &lt; 2 &amp; 3 &gt; "
              u"2<![CDATA[<raw>&]]><e/>\u00e9\U0001F600</a>\r\n");
    XmlNode a = doc.documentElement();
    EXPECT_EQ(a.attributes().item(0).xml(), u"q=\"x&quot;y\"");
    EXPECT_EQ(a.firstChild().xml(), u"1 &lt; 2 &amp; 3 &gt; 2");
    EXPECT_EQ(Parsed(doc.xml()).xml(), doc.xml());
    for (const XmlNode& n : {XmlNode(doc), a, a.attributes().item(0), a.firstChild()})
        EXPECT_EQ(n.xmlUtf8(), WideToUtf8(n.xml())) << "the bytes sent are the same text";
}

TEST(XmlDocument, TextFollowsTheWhiteSpaceRule) {
    struct Case {
        const char16_t* xml;
        bool preserve;
        const char16_t* text;
    } cases[] = {
        {u"<B>\r\nt </B>", false, u"t"},
        {u"<B>\r\nt </B>", true, u"\nt "},
        {u"<a> x <b> y </b> z </a>", false, u"x  y  z"},
        {u"<a>\n  <b>1</b>\n  <b>2</b>\n</a>", false, u"1 2"},
        {u"<a><b>1</b><b>2</b></a>", false, u"12"},
        {u"<name>\n\t<first> Jane</first>\n\t<last>Smith </last>\n</name>", false, u"Jane Smith"},
        {u"<r><a><b>x</b>\n</a>y</r>", false, u"x y"},
        {u"<a xml:space=\"preserve\"> x </a>", false, u" x "},
        {u"<a><![CDATA[ c ]]></a>", false, u"c"},
        {u"<a>x<!--no--><?pi no?>y</a>", false, u"xy"},
    };
    for (const auto& c : cases) {
        XmlDocument doc = XmlDocument::New();
        doc.setPreserveWhiteSpace(c.preserve);
        ASSERT_TRUE(doc.loadXML(c.xml));
        EXPECT_EQ(doc.documentElement().text(), c.text)
            << WideToUtf8(c.xml) << " preserve=" << c.preserve;
    }
}

TEST(XmlDocument, WhiteSpaceOnlyTextIsDroppedUnlessPreserved) {
    const char16_t* text = u"<a>\r\n <b/>\r\n <c xml:space=\"preserve\"> <d/> </c>\r\n</a>";
    EXPECT_EQ(Parsed(text).documentElement().childNodes().length(), 2);
    EXPECT_EQ(Parsed(text).documentElement().lastChild().childNodes().length(), 3);
    XmlDocument kept = XmlDocument::New();
    kept.setPreserveWhiteSpace(true);
    ASSERT_TRUE(kept.loadXML(text));
    EXPECT_EQ(kept.documentElement().childNodes().length(), 5);
}

// White-space-only text is dropped while parsing, or after it where the parse alone
// cannot tell (a document with a DTD): both must give the same tree.
TEST(XmlDocument, WhiteSpaceIsDroppedAlikeWithAndWithoutADtd) {
    const char16_t* texts[] = {
        u"<a>\r\n <b/>\r\n <c xml:space=\"preserve\"> <d/> </c>\r\n</a>",
        u"<a> x <b> y </b> z </a>",
        u"<a>x<!--c-->  <b/>  <?pi d?>  <![CDATA[ c ]]>  <![CDATA[d]]>\n</a>",
        u"<a><b xml:space=\"preserve\"><c xml:space=\"default\"> <d/> </c> </b> <e/></a>",
        u"<a>&#32;<b/>&#x9;&#10; <c/>  &amp;  <d/> \r\n</a>",
        u"<r><a><b>x</b>\n</a>y<c>\r\n</c><d>\r\n<e/></d></r>",
    };
    for (const char16_t* text : texts) {
        XmlDocument plain = Parsed(text);
        XmlDocument withDtd = Parsed(u"<!DOCTYPE x>" + std::u16string(text));
        XmlNode a = plain.documentElement(), b = withDtd.documentElement();
        EXPECT_EQ(a.xml(), b.xml()) << WideToUtf8(text);
        EXPECT_EQ(a.text(), b.text()) << WideToUtf8(text);
    }
}

TEST(XmlDocument, LoneSurrogatesLoadAsReplacementCharacters) {
    const std::u16string high(1, char16_t(0xD800)), low(1, char16_t(0xDC00));
    // A high half without its low half, a low half alone, a high half before the tag.
    const std::u16string text = u"<a v=\"x" + high + u"y\">" + low + u"\U0001F600" + high + u"</a>";
    XmlDocument doc = Parsed(text);
    EXPECT_EQ(doc.documentElement().getAttribute(u"v"), u"x\uFFFDy");
    EXPECT_EQ(doc.documentElement().text(), u"\uFFFD\U0001F600\uFFFD");
    EXPECT_EQ(doc.xmlUtf8(), WideToUtf8(doc.xml()));
}

TEST(XmlDocument, Properties) {
    XmlDocument doc = XmlDocument::New();
    EXPECT_EQ(doc.setProperty(u"NewParser", true), S_OK);
    EXPECT_EQ(doc.setProperty(u"SelectionLanguage", std::u16string(u"XPath")), S_OK);
    EXPECT_EQ(doc.setProperty(u"SelectionNamespaces",
                              std::u16string(u"xmlns:das='urn:1'  xmlns:b=\"urn:b\"")),
              S_OK);
    XmlPropertyValue value;
    EXPECT_EQ(doc.getProperty(u"SelectionNamespaces", value), S_OK);
    EXPECT_EQ(std::get<std::u16string>(value), u"xmlns:das='urn:1'  xmlns:b=\"urn:b\"");
    EXPECT_EQ(doc.getProperty(u"NewParser", value), S_OK);
    EXPECT_TRUE(std::get<bool>(value));

    EXPECT_EQ(doc.setProperty(u"SelectionNamespaces", std::u16string(u"xmlns:das=urn:1")), E_FAIL);
    EXPECT_EQ(doc.setProperty(u"SelectionNamespaces", true), E_INVALIDARG);
    EXPECT_EQ(doc.setProperty(u"NoSuchProperty", true), E_INVALIDARG);
    EXPECT_EQ(doc.getProperty(u"NoSuchProperty", value), E_INVALIDARG);
}
