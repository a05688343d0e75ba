// Selection with the das prefix and style-sheet transforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"

using namespace Brenmoor::Platform;

namespace {

std::u16string Fixture(const char* name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "testdata" / name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return Utf8ToWide(s.str());
}

XmlDocument Orders() {
    XmlDocument doc = XmlDocument::New();
    EXPECT_TRUE(doc.loadXML(Fixture("orders.xml")));
    EXPECT_EQ(doc.setProperty(u"SelectionNamespaces", std::u16string(u"xmlns:das='urn:1'")), S_OK);
    return doc;
}

}  // namespace

TEST(XmlSelect, SelectsWithTheDasPrefix) {
    XmlDocument doc = Orders();
    XmlNode root = doc.documentElement();
    struct Case {
        const char16_t* xpath;
        LONG count;
    } cases[] = {
        {u"Order", 2},
        {u"Order[@das:state >= 4]", 2},
        {u"Order/Lines/Line[@das:state >= 4]", 2},
        {u"Order/Lines/Line[@das:state = 7]", 1},
        {u"//Line[@das:state='5']/@LineNo", 1},
        {u"Order[@OrderID='1']/Note/text()", 1},
        {u"Order[@OrderID=3]", 0},
        {u"/Orders", 1},
        {u"..", 1},
    };
    for (const auto& c : cases) {
        XmlNodeList found;
        ASSERT_EQ(root.selectNodes(c.xpath, found), S_OK) << WideToUtf8(c.xpath);
        EXPECT_EQ(found.length(), c.count) << WideToUtf8(c.xpath);
    }
    XmlNode line;
    EXPECT_EQ(root.selectSingleNode(u"Order/Lines/Line[@das:state=7]", line), S_OK);
    EXPECT_EQ(line.getAttribute(u"LineNo"), u"2");
    // Relative to an element deeper down.
    XmlNode first;
    EXPECT_EQ(line.parentNode().selectSingleNode(u"Line", first), S_OK);
    EXPECT_EQ(first.getAttribute(u"LineNo"), u"1");
    EXPECT_EQ(root.selectSingleNode(u"Nothing", first), S_FALSE);
    EXPECT_FALSE(first);
}

TEST(XmlSelect, BadExpressionsFail) {
    XmlDocument doc = Orders();
    XmlNode root = doc.documentElement(), n;
    XmlNodeList list;
    for (const char16_t* xpath :
         {u"Order[", u"count(Order)", u"x:Order", u"", u"Order[@das:state >= ]"}) {
        EXPECT_EQ(root.selectSingleNode(xpath, n), E_FAIL) << WideToUtf8(xpath);
        EXPECT_EQ(root.selectNodes(xpath, list), E_FAIL) << WideToUtf8(xpath);
    }
    XmlDocument unbound = XmlDocument::New();
    ASSERT_TRUE(unbound.loadXML(Fixture("orders.xml")));
    EXPECT_EQ(unbound.documentElement().selectSingleNode(u"Order[@das:state]", n), E_FAIL)
        << "das needs the selection namespaces";
}

TEST(XmlSelect, SelectionIsASnapshotThatKeepsItsNodes) {
    XmlDocument doc = Orders();
    XmlNode root = doc.documentElement();
    XmlNodeList live;
    ASSERT_EQ(root.selectNodes(u"Order", live), S_OK);
    ASSERT_EQ(live.length(), 2);
    XmlNode second = live.item(1);
    EXPECT_EQ(root.removeChild(second), S_OK);
    doc = XmlDocument();
    root = XmlNode();
    EXPECT_EQ(live.length(), 2);
    EXPECT_EQ(live.item(1).getAttribute(u"OrderID"), u"2");
    EXPECT_EQ(live.nextNode().getAttribute(u"OrderID"), u"1");
}

TEST(XmlSelect, TransformsWithAStyleSheet) {
    XmlDocument doc = Orders();
    XmlDocument xsl = XmlDocument::New();
    ASSERT_TRUE(xsl.loadXML(Fixture("orders-to-text.xsl")));
    std::u16string out;
    EXPECT_EQ(doc.transformNode(xsl, out), S_OK);
    EXPECT_EQ(out, u"1:2;2:0;");
    // A sub-element is transformed as the root of its own document; the style sheet
    // may be an element too.
    XmlNode second;
    ASSERT_EQ(doc.documentElement().selectSingleNode(u"Order[@OrderID=2]", second), S_OK);
    EXPECT_EQ(second.transformNode(xsl.documentElement(), out), S_OK);
    EXPECT_EQ(out, u"2:0;");
}

TEST(XmlSelect, TransformOutputAndFailures) {
    XmlDocument doc = Orders();
    auto run = [&](const std::u16string& body, std::u16string& out) {
        XmlDocument xsl = XmlDocument::New();
        EXPECT_TRUE(xsl.loadXML(
            u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
            body + u"</xsl:stylesheet>"));
        return doc.transformNode(xsl, out);
    };
    std::u16string out;
    EXPECT_EQ(
        run(u"<xsl:template match=\"/\"><r n=\"{count(//Line)}\">\u00e9</r></xsl:template>", out),
        S_OK);
    EXPECT_EQ(out, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r n=\"2\">\u00e9</r>\n");
    EXPECT_EQ(run(u"<xsl:output omit-xml-declaration=\"yes\" encoding=\"ISO-8859-1\"/>"
                  u"<xsl:template match=\"/\"><r>\u20ac</r></xsl:template>",
                  out),
              S_OK);
    EXPECT_EQ(out, u"<r>\u20ac</r>\n");

    struct Case {
        const char* what;
        const char16_t* body;
    } failures[] = {
        {"not a style sheet", u"<xsl:nonsense/>"},
        {"terminating message",
         u"<xsl:template match=\"/\"><xsl:message "
         u"terminate=\"yes\">stop</xsl:message></xsl:template>"},
        {"writing a file",
         u"<xsl:template match=\"/\"><xsl:document href=\"/tmp/pxml-should-not-exist\" "
         u"xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">x</xsl:document></xsl:template>"},
        {"reading over the network",
         u"<xsl:template match=\"/\"><xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/>"
         u"</xsl:template>"},
    };
    for (const auto& f : failures) EXPECT_TRUE(FAILED(run(f.body, out))) << f.what;
    EXPECT_FALSE(std::filesystem::exists("/tmp/pxml-should-not-exist"));

    XmlDocument empty = XmlDocument::New();
    EXPECT_EQ(doc.transformNode(XmlNode(), out), E_INVALIDARG);
    EXPECT_TRUE(FAILED(doc.transformNode(empty, out)));
}
