// Nodes: qualified attributes, the attribute list, tree changes, moving and cloning
// between documents, node lifetime and the child list.
#include <gtest/gtest.h>

#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"

using namespace Brenmoor::Platform;

namespace {

// Loads the text and then binds the prefix das to urn:1 for selection, which the das: queries in
// these tests rely on. Both checks are EXPECT, so a failed load is reported with the parser's
// reason and the document is still returned.
XmlDocument Parsed(const std::u16string& text) {
    XmlDocument doc = XmlDocument::New();
    EXPECT_TRUE(doc.loadXML(text)) << WideToUtf8(doc.parseError().reason);
    EXPECT_EQ(doc.setProperty(u"SelectionNamespaces", std::u16string(u"xmlns:das=\"urn:1\"")),
              S_OK);
    return doc;
}

// Only Order declares das. Line uses the prefix through its parent, so taking Line out of this
// tree shows whether the binding travels with it. Tests also rely on the attribute order and the
// values here.
const char16_t* kOrder =
    u"<Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"7\"><Line das:state=\"5\"/></Order>";

}  // namespace

TEST(XmlNode, QualifiedAttributes) {
    XmlDocument doc = Parsed(kOrder);
    XmlNode order = doc.documentElement();
    EXPECT_EQ(order.getAttribute(u"das:state"), u"5");
    EXPECT_EQ(order.getAttribute(u"state"), std::nullopt) << "the prefix is part of the name";
    EXPECT_EQ(order.getAttribute(u"xmlns:das"), u"urn:1");
    EXPECT_EQ(order.getAttribute(u"Missing"), std::nullopt);
    // Only the whole name matches, in each of its parts.
    const std::u16string_view nearNames[] = {
        u"OrderI", u"OrderIDs", u"das:stat", u"da:state", u"das:states", u"", {u"OrderID\0x", 9}};
    // The last entry gives its length explicitly: seven letters of OrderID, a null character and x
    // make 9. A lookup that stopped at the null would wrongly match OrderID.
    for (std::u16string_view near : nearNames)
        EXPECT_EQ(order.getAttribute(near), std::nullopt) << WideToUtf8(near);

    EXPECT_EQ(order.setAttribute(u"das:state", u"7"), S_OK);
    EXPECT_EQ(order.setAttribute(u"Name", u"a\"b&c<d>"), S_OK);
    // The text the synchronisation manager rewrites in serialised XML.
    EXPECT_NE(order.xml().find(u" das:state=\"7\" "), std::u16string::npos);
    // The value was set as raw characters and is escaped on output: the quote, ampersand and both
    // angle brackets each become an entity.
    EXPECT_NE(order.xml().find(u"Name=\"a&quot;b&amp;c&lt;d&gt;\""), std::u16string::npos);

    // A new das: attribute binds to the declaration in scope, so selection finds it.
    XmlNode line = order.firstChild();
    EXPECT_EQ(line.setAttribute(u"das:flag", u"1"), S_OK);
    XmlNode found;
    EXPECT_EQ(order.selectSingleNode(u"Line[@das:flag='1']", found), S_OK);
    EXPECT_EQ(found, line);

    EXPECT_EQ(order.removeAttribute(u"das:state"), S_OK);
    // Removing an absent attribute gives S_FALSE, which is still a success code. A caller testing
    // with SUCCEEDED or FAILED can't tell it from a real removal, so the exact value is compared.
    EXPECT_EQ(order.removeAttribute(u"das:state"), S_FALSE);
    EXPECT_EQ(order.getAttribute(u"das:state"), std::nullopt);
    // A space can't occur in an XML name, so the call fails and adds nothing under that name.
    EXPECT_EQ(order.setAttribute(u"bad name", u"x"), E_FAIL);
    EXPECT_EQ(doc.setAttribute(u"x", u"1"), E_FAIL) << "only elements have attributes";
}

TEST(XmlNode, NewElementBindsDasFromTheSelectionNamespaces) {
    // A new element text without a declaration in scope: the prefix takes the
    // document's selection binding and the element gets the declaration.
    XmlDocument doc = Parsed(u"<Root/>");
    XmlNode e = doc.createElement(u"Item");
    ASSERT_EQ(doc.documentElement().appendChild(e), S_OK);
    // Neither Root nor Item declares das, so the URI urn:1 can come only from the selection
    // property set in Parsed.
    EXPECT_EQ(e.setAttribute(u"das:state", u"4"), S_OK);
    EXPECT_EQ(e.xml(), u"<Item xmlns:das=\"urn:1\" das:state=\"4\"/>");
    XmlNodeList live;
    // The relational operator compares as numbers in XPath, so the text "4" satisfies >= 4. The
    // match also needs the attribute to be in urn:1, not merely spelled with das.
    EXPECT_EQ(doc.documentElement().selectNodes(u"*[@das:state >= 4]", live), S_OK);
    EXPECT_EQ(live.length(), 1);
}

TEST(XmlNode, AttributeListShowsDeclarationsFirst) {
    XmlDocument doc = Parsed(kOrder);
    XmlNamedNodeMap attrs = doc.documentElement().attributes();
    ASSERT_EQ(attrs.length(), 3);
    struct Expected {
        const char16_t* name;
        const char16_t* value;
    } expected[] = {{u"xmlns:das", u"urn:1"}, {u"das:state", u"5"}, {u"OrderID", u"7"}};
    // Indexing and the cursor are mixed on purpose. If item(i) moved the cursor, nextNode() would
    // return a different attribute from a in some round.
    for (LONG i = 0; i < 3; ++i) {
        XmlNode a = attrs.item(i);
        EXPECT_EQ(a.nodeType(), NODE_ATTRIBUTE);
        EXPECT_EQ(a.nodeName(), expected[i].name);
        EXPECT_EQ(a.nodeValue(), expected[i].value);
        EXPECT_EQ(attrs.nextNode(), a);
    }
    EXPECT_FALSE(attrs.item(3));
    // The loop has taken all three attributes through the cursor, so the next step yields an empty
    // handle.
    EXPECT_FALSE(attrs.nextNode());
    EXPECT_EQ(attrs.getNamedItem(u"das:state").baseName(), u"state");
    EXPECT_EQ(attrs.getNamedItem(u"das:state").namespaceURI(), u"urn:1");
    EXPECT_FALSE(doc.attributes());

    // An attribute handle outlives its removal and still reads.
    XmlNode id = attrs.getNamedItem(u"OrderID");
    EXPECT_EQ(doc.documentElement().removeAttribute(u"OrderID"), S_OK);
    EXPECT_EQ(id.nodeValue(), u"7");
    // The map was fetched before the removal and now reports 2 instead of 3, so it reads the
    // element's current attributes and is no snapshot.
    EXPECT_EQ(attrs.length(), 2);
}

TEST(XmlNode, NodeKindsAndValues) {
    XmlDocument doc = Parsed(u"<a>t<![CDATA[c]]><!--m--><?p d?><b/></a>");
    struct Expected {
        DOMNodeType type;
        const char16_t* name;
        // Optional keeps "has no value", as for an element, apart from an empty string.
        std::optional<std::u16string> value;
    } expected[] = {
        {NODE_TEXT, u"#text", u"t"},        {NODE_CDATA_SECTION, u"#cdata-section", u"c"},
        {NODE_COMMENT, u"#comment", u"m"},  {NODE_PROCESSING_INSTRUCTION, u"p", u"d"},
        {NODE_ELEMENT, u"b", std::nullopt},
    };
    XmlNodeList kids = doc.documentElement().childNodes();
    ASSERT_EQ(kids.length(), 5);
    for (LONG i = 0; i < 5; ++i) {
        EXPECT_EQ(kids.item(i).nodeType(), expected[i].type);
        EXPECT_EQ(kids.item(i).nodeName(), expected[i].name);
        EXPECT_EQ(kids.item(i).nodeValue(), expected[i].value);
    }
    EXPECT_EQ(doc.nodeType(), NODE_DOCUMENT);
    EXPECT_EQ(doc.nodeName(), u"#document");
    EXPECT_EQ(doc.nodeValue(), std::nullopt);
    EXPECT_EQ(kids.item(0).setNodeValue(u"x<y"), S_OK);
    // Setting the text replaces all five children with one text node. The list in kids follows
    // along, so its length drops from 5 to 1 without being fetched again.
    EXPECT_EQ(doc.documentElement().setText(u"only"), S_OK);
    EXPECT_EQ(doc.documentElement().xml(), u"<a>only</a>");
    EXPECT_EQ(kids.length(), 1);
}

TEST(XmlNode, TreeChangesAndTheirErrors) {
    XmlDocument doc = Parsed(u"<r><a/><b/></r>");
    XmlNode r = doc.documentElement(), a = r.firstChild(), b = r.lastChild();
    XmlNode c = doc.createElement(u"c");
    XmlNode out;
    EXPECT_EQ(r.insertBefore(c, b, &out), S_OK);
    EXPECT_EQ(out, c);
    EXPECT_EQ(r.xml(), u"<r><a/><c/><b/></r>");
    // b is already the last child, so moving it to the end leaves a, c, b in the same order.
    EXPECT_EQ(r.insertBefore(b, XmlNode()), S_OK);  // null reference: append
    // Here the out parameter receives the node that was replaced, while insertBefore hands back
    // the node that was inserted. From this point a is detached, which two of the failure cases
    // below depend on.
    EXPECT_EQ(r.replaceChild(doc.createTextNode(u"t"), a, &out), S_OK);
    EXPECT_EQ(out, a);
    EXPECT_EQ(r.xml(), u"<r>t<c/><b/></r>");
    EXPECT_EQ(r.removeChild(c, &out), S_OK);
    EXPECT_EQ(r.xml(), u"<r>t<b/></r>");
    EXPECT_FALSE(c.parentNode());
    // Adjacent text nodes stay two nodes (libxml2 would merge and free one).
    XmlNode t2 = doc.createTextNode(u"u");
    EXPECT_EQ(r.insertBefore(t2, b), S_OK);
    EXPECT_EQ(r.childNodes().length(), 3);
    EXPECT_EQ(t2.nodeValue(), u"u");

    // The calls run while the array is being initialised, in the order written, before any result
    // is checked. The comparison after the loop therefore covers the combined effect of all of
    // them.
    struct Case {
        const char* what;
        HRESULT hr;
    } cases[] = {
        {"into its own subtree", b.appendChild(r)},
        {"itself", r.appendChild(r)},
        {"second document element", doc.appendChild(doc.createElement(u"x"))},
        {"text under the document", doc.appendChild(doc.createTextNode(u"x"))},
        {"an attribute as child", r.appendChild(doc.createAttribute(u"q"))},
        {"a document as child", r.appendChild(XmlDocument::New())},
        {"a reference that is no child", r.insertBefore(doc.createElement(u"x"), a)},
        {"removing a non-child", r.removeChild(a)},
        {"null child", r.appendChild(XmlNode())},
    };
    // FAILED accepts any error code, so the cases fix that the call is refused but not with which
    // HRESULT.
    for (const auto& c : cases) EXPECT_TRUE(FAILED(c.hr)) << c.what;
    EXPECT_EQ(r.xml(), u"<r>tu<b/></r>") << "failed changes change nothing";
}

TEST(XmlNode, MovingBetweenDocumentsKeepsHandlesAndNamespaces) {
    XmlDocument from = Parsed(
        u"<Orders xmlns:das=\"urn:1\"><Order das:state=\"5\" "
        u"OrderID=\"1\"><Line/></Order></Orders>");
    XmlDocument to = Parsed(u"<Basket/>");
    XmlNode order = from.documentElement().firstChild();
    XmlNode line = order.firstChild();

    // The node is moved without being cloned or imported first. The handles order and line keep
    // pointing at the same nodes, and the descendants change owner together with the moved
    // element.
    EXPECT_EQ(to.documentElement().appendChild(order), S_OK);
    EXPECT_FALSE(from.documentElement().hasChildNodes());
    EXPECT_EQ(order.ownerDocument(), to);
    EXPECT_EQ(line.ownerDocument(), to);
    EXPECT_EQ(line.parentNode(), order);
    // Its das declaration stayed behind on Orders; the moved element carries one now.
    EXPECT_EQ(order.getAttribute(u"das:state"), u"5");
    // Serialising a document ends with a line break, whereas serialising an element, as in the
    // other tests, does not.
    EXPECT_EQ(to.xml(),
              u"<Basket><Order xmlns:das=\"urn:1\" das:state=\"5\" "
              u"OrderID=\"1\"><Line/></Order></Basket>\r\n");
    XmlNode hit;
    EXPECT_EQ(to.selectSingleNode(u"//Order[@das:state=5]", hit), S_OK);
    EXPECT_EQ(hit, order);

    // The source document can go; the moved nodes live on in the new one.
    from = XmlDocument();
    EXPECT_EQ(line.parentNode().parentNode().nodeName(), u"Basket");
}

TEST(XmlNode, CloningStaysInTheDocumentAndCanMoveOut) {
    XmlDocument doc = Parsed(kOrder);
    XmlNode order = doc.documentElement();
    XmlNode shallow = order.cloneNode(false), deep = order.cloneNode(true);
    // A shallow clone drops the child Line but keeps the attributes, including the namespace
    // declaration.
    EXPECT_EQ(shallow.xml(), u"<Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"7\"/>");
    EXPECT_EQ(deep.xml(), order.xml());
    EXPECT_FALSE(deep.parentNode());
    EXPECT_EQ(deep.ownerDocument(), doc);
    EXPECT_EQ(deep.setAttribute(u"OrderID", u"8"), S_OK);
    EXPECT_EQ(order.getAttribute(u"OrderID"), u"7") << "a clone is a copy";

    XmlDocument other = Parsed(u"<Orders/>");
    // The clone of Line has no declaration of its own, since das is declared on its parent. Orders
    // declares none either, so the declaration has to appear on Line itself after the move.
    EXPECT_EQ(other.documentElement().appendChild(deep.firstChild().cloneNode(true)), S_OK);
    EXPECT_EQ(other.documentElement().xml(),
              u"<Orders><Line xmlns:das=\"urn:1\" das:state=\"5\"/></Orders>");

    XmlNode docCopy = doc.cloneNode(true);
    EXPECT_EQ(docCopy.nodeType(), NODE_DOCUMENT);
    EXPECT_EQ(docCopy.xml(), doc.xml());
    // Equality of handles means the same node, not the same content: the serialised texts were
    // just found equal.
    EXPECT_NE(docCopy, doc);
}

TEST(XmlNode, NodesOutliveTheirDocumentVariable) {
    XmlNode line, removed, attr;
    {
        XmlDocument doc = Parsed(kOrder);
        line = doc.documentElement().firstChild();
        // Declarations come first in the attribute list, so item 0 is xmlns:das and its value is
        // urn:1.
        attr = doc.documentElement().attributes().item(0);
        XmlNode order = doc.documentElement();
        removed = order;
        // Order is detached before the document variable goes out of scope, so from then on the
        // subtree is held through the handles alone.
        ASSERT_EQ(doc.removeChild(order), S_OK);
    }
    // Everything reached through handles is still there; so is its document.
    EXPECT_EQ(line.getAttribute(u"das:state"), u"5");
    EXPECT_EQ(line.parentNode(), removed);
    EXPECT_EQ(attr.nodeValue(), u"urn:1");
    XmlDocument owner = line.ownerDocument();
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner.documentElement());
    // The document accepts Order again because its element was removed earlier; a second document
    // element would be refused.
    EXPECT_EQ(owner.appendChild(removed), S_OK);
    EXPECT_EQ(owner.documentElement().firstChild(), line);
}

TEST(XmlNode, ReloadingKeepsOldHandlesValid) {
    XmlDocument doc = Parsed(kOrder);
    XmlNode line = doc.documentElement().firstChild();
    ASSERT_TRUE(doc.loadXML(u"<New/>"));
    EXPECT_EQ(doc.documentElement().nodeName(), u"New");
    EXPECT_EQ(line.nodeName(), u"Line");
    EXPECT_EQ(line.parentNode().getAttribute(u"OrderID"), u"7");
    // A failed load must leave handles from the earlier content usable as well. What doc itself
    // holds afterwards is not checked here.
    EXPECT_FALSE(doc.loadXML(u"<broken"));
    EXPECT_EQ(line.getAttribute(u"das:state"), u"5");
}

TEST(XmlNode, DetachedNodesWithoutHandlesAreFreed) {
    // Many removed and dropped subtrees: the sweep frees those no handle reaches and
    // keeps the ones still held (checked under the sanitizer build for leaks and
    // use after free).
    XmlDocument doc = Parsed(u"<r/>");
    XmlNode r = doc.documentElement();
    std::vector<XmlNode> kept;
    for (int i = 0; i < 1000; ++i) {
        XmlNode e = doc.createElement(u"e");
        // The value is the last digit of i, so 123 is stored as "3".
        e.setAttribute(u"i", std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
        r.appendChild(e);
        r.removeChild(e);
        // Keeps the nodes for i = 0, 100, up to 900, ten in all. Each of these numbers ends in 0,
        // which is why the check after the loop expects "0" for every one.
        if (i % 100 == 0) kept.push_back(e);
        // The returned handle is dropped at once, giving a node that was never in the tree and
        // that nothing refers to.
        doc.createElement(u"never-inserted");
    }
    for (const XmlNode& e : kept) EXPECT_EQ(e.getAttribute(u"i"), u"0");
    EXPECT_FALSE(r.hasChildNodes());
}

TEST(XmlNode, RemovedSubtreeOutlivesTheAncestorThatDeclaredItsNamespace) {
    XmlNode b, x;
    {
        XmlDocument doc = Parsed(u"<a xmlns:p=\"urn:p\"><b p:x=\"1\"><c p:y=\"2\"/></b></a>");
        XmlNode a = doc.documentElement();
        b = a.firstChild();
        x = b.attributes().item(0);
        ASSERT_EQ(a.removeChild(b), S_OK);
        ASSERT_EQ(doc.removeChild(a), S_OK);
        // After this b no longer uses the prefix p itself, but its child c still does through p:y.
        // The declaration must therefore remain available in the subtree.
        ASSERT_EQ(b.removeAttribute(u"p:x"), S_OK);
        // Drops the last handle to the element that declared p; b was detached from it above and
        // does not keep it reachable as a parent.
        a = XmlNode();
        // Enough short-lived nodes to sweep the now unreferenced <a> away.
        for (int i = 0; i < 500; ++i) doc.createElement(u"tmp");
    }
    EXPECT_EQ(b.xml(), u"<b xmlns:p=\"urn:p\"><c p:y=\"2\"/></b>");
    // An unprefixed element takes only a default namespace, and none is declared, so c has an
    // empty URI while its attribute p:y has urn:p.
    EXPECT_EQ(b.firstChild().namespaceURI(), u"");
    EXPECT_EQ(b.firstChild().attributes().item(0).namespaceURI(), u"urn:p");
    EXPECT_EQ(x.nodeName(), u"p:x");
    EXPECT_EQ(x.nodeValue(), u"1");
}

TEST(XmlNode, ChildListIsLiveAndIndexed) {
    XmlDocument doc = Parsed(u"<r/>");
    XmlNode r = doc.documentElement();
    XmlNodeList kids = r.childNodes();
    // Large enough to expose a linear walk: finding item(i) from the start each time would take
    // about five billion steps in total.
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        XmlNode e = doc.createElement(u"e");
        ASSERT_EQ(r.appendChild(e), S_OK);
        ASSERT_EQ(kids.item(i), e);  // appending and indexing stay O(1) each
    }
    EXPECT_EQ(kids.length(), n);
    XmlNode middle = kids.item(n / 2);
    EXPECT_EQ(r.removeChild(middle), S_OK);
    EXPECT_EQ(kids.length(), n - 1);
    // Removal closes the gap, so index 50000 now gives the node that followed middle. A cached
    // position that was not refreshed would still return middle.
    EXPECT_NE(kids.item(n / 2), middle);
    EXPECT_EQ(r.insertBefore(middle, kids.item(0)), S_OK);
    EXPECT_EQ(kids.item(0), middle);
    EXPECT_EQ(kids.item(n - 1), r.lastChild());
    EXPECT_FALSE(kids.item(n));
    EXPECT_FALSE(kids.item(-1));

    LONG seen = 0;
    // None of the item() calls above moved the cursor, so the walk starts at the first child and
    // counts all n, ending at the empty handle.
    for (XmlNode k = kids.nextNode(); k; k = kids.nextNode()) ++seen;
    EXPECT_EQ(seen, n);
    kids.reset();
    // After the reset the walk begins again at the current first child, which is middle since it
    // was inserted at the front.
    EXPECT_EQ(kids.nextNode(), middle);
}
