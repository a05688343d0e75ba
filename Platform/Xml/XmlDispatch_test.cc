// The scriptable XML objects: creation through the class registry, late-bound
// members, and handles in and out of IDispatch.
#include "Platform/Xml/XmlDispatch.h"

#include <gtest/gtest.h>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/TestVariant.h"
#include "Platform/Text/Text.h"

using namespace Brenmoor::Platform;

namespace {

using Brenmoor::Testing::Var;

// Invokes a member by name. Arguments go in the order the member takes them, as in
// setAttribute(name, value), and a null result means the caller wants no return value.
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags,
             std::initializer_list<VARIANT*> args, Var* result) {
    // The VARIANTs are shallow copies, so the Var objects of the caller still own any strings and
    // must outlive the call, which the temporaries of one full expression do.
    std::vector<VARIANT> list;
    for (VARIANT* a : args) list.push_back(*a);  // borrowed: Invoke does not free them
    return DispatchInvoke(object, name, flags, list.data(), static_cast<UINT>(list.size()),
                          result ? &result->v : nullptr);
}

HRESULT Get(IDispatch* object, const char16_t* name, Var& result) {
    return Call(object, name, DISPATCH_PROPERTYGET, {}, &result);
}

// COM is initialised before each test body and closed after it. Objects held in locals of the body
// are therefore released while COM is still up; a wrapper kept in a fixture member would outlive
// CoUninitialize.
class XmlDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    Brenmoor::Testing::TestEnvironment env_;
};

}  // namespace

TEST_F(XmlDispatchTest, DocumentsComeFromTheProgIdsThroughTheClassRegistry) {
    // Has to run before the lookups below, since it supplies both the ProgID keys and the class
    // object that they go through.
    ASSERT_EQ(RegisterXmlDocumentClass(), S_OK);
    for (const char16_t* progId :
         {u"MSXML2.DOMDocument", u"MSXML2.DOMDocument.3.0", u"Msxml2.DOMDocument.4.0"}) {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << WideToUtf8(progId);
        // The three ProgIDs share one class, so the version in the name does not select a
        // different object.
        EXPECT_EQ(clsid, CLSID_XmlDocument);
        ComPtr<IDispatch> doc;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                   doc.ReleaseAndGetVoidAddress()),
                  S_OK);
        EXPECT_TRUE(doc);
    }
    CLSID clsid;
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"MSXML2.DOMDocument.6.0", &clsid)));
    ComPtr<IDispatch> none;
    // Direct creation applies the same ProgID rule without the registry, and reports an unknown
    // name with its own code.
    EXPECT_EQ(
        CreateXmlDocumentObject(u"MSXML2.XMLHTTP", IID_IDispatch, none.ReleaseAndGetVoidAddress()),
        REGDB_E_CLASSNOTREG);
}

TEST_F(XmlDispatchTest, LateBoundDocumentAndElementMembers) {
    ComPtr<IDispatch> doc;
    ASSERT_EQ(CreateXmlDocumentObject(u"MSXML2.DOMDocument", IID_IDispatch,
                                      doc.ReleaseAndGetVoidAddress()),
              S_OK);
    // The root carries three attributes in the DOM's sense: the xmlns:das declaration, das:state
    // and OrderID.
    Var ok, text(u"<Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"7\"><Line/></Order>");
    ASSERT_EQ(Call(doc.Get(), u"loadXML", DISPATCH_METHOD, {&text.v}, &ok), S_OK);
    EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);
    // The das prefix in the XPath further down is resolved through this property, so it must be
    // set before selectSingleNode is called.
    Var name(u"SelectionNamespaces"), value(u"xmlns:das='urn:1'");
    ASSERT_EQ(Call(doc.Get(), u"setProperty", DISPATCH_METHOD, {&name.v, &value.v}, nullptr), S_OK);

    Var root;
    ASSERT_EQ(Get(doc.Get(), u"documentElement", root), S_OK);
    ASSERT_EQ(root.v.vt, VT_DISPATCH);
    IDispatch* order = root.v.pdispVal;
    // A number is passed on purpose: setAttribute stores values as text, so LONG 7 replaces "5"
    // and is read back as the string "7".
    Var state(u"das:state"), seven(LONG{7}), got;
    EXPECT_EQ(Call(order, u"setAttribute", DISPATCH_METHOD, {&state.v, &seven.v}, nullptr), S_OK);
    // The odd casing checks that member names match without regard to case.
    EXPECT_EQ(Call(order, u"GETATTRIBUTE", DISPATCH_METHOD, {&state.v}, &got), S_OK);
    EXPECT_EQ(got.Text(), u"7");
    Var missing(u"Nope"), null;
    // An absent attribute is not an error: the call succeeds with S_FALSE and a VT_NULL result,
    // which differs from an empty string.
    EXPECT_EQ(Call(order, u"getAttribute", DISPATCH_METHOD, {&missing.v}, &null), S_FALSE);
    EXPECT_EQ(null.v.vt, VT_NULL);

    // The path is relative to the Order element, and its only Line child has no das:state, so that
    // child is selected.
    Var xpath(u"Line[not(@das:state)]"), line, xml;
    ASSERT_EQ(Call(order, u"selectSingleNode", DISPATCH_METHOD, {&xpath.v}, &line), S_OK);
    ASSERT_EQ(Get(line.v.pdispVal, u"xml", xml), S_OK);
    EXPECT_EQ(xml.Text(), u"<Line/>");
    Var attrs, count;
    ASSERT_EQ(Get(order, u"attributes", attrs), S_OK);
    ASSERT_EQ(Get(attrs.v.pdispVal, u"length", count), S_OK);
    // The namespace declaration counts as an attribute, and setting das:state again changed the
    // existing one instead of adding a fourth.
    EXPECT_EQ(count.v.lVal, 3);
    Var kids, first, zero(LONG{0});
    ASSERT_EQ(Get(order, u"childNodes", kids), S_OK);
    ASSERT_EQ(Call(kids.v.pdispVal, u"item", DISPATCH_METHOD, {&zero.v}, &first), S_OK);
    // The same Line was reached by childNodes and by XPath, perhaps through two wrappers; equality
    // is judged on the handles, not on the IDispatch pointers.
    XmlNode a, b;
    EXPECT_EQ(XmlNodeFromDispatch(first.v.pdispVal, a), S_OK);
    EXPECT_EQ(XmlNodeFromDispatch(line.v.pdispVal, b), S_OK);
    EXPECT_EQ(a, b);

    // Document members are not members of an element.
    Var dummy;
    EXPECT_EQ(Get(order, u"documentElement", dummy), DISP_E_MEMBERNOTFOUND);
    // A node argument must be a node.
    EXPECT_TRUE(FAILED(Call(order, u"appendChild", DISPATCH_METHOD, {&zero.v}, nullptr)));
}

TEST_F(XmlDispatchTest, ParseErrorsAndElementsOutlivingTheDocumentObject) {
    ComPtr<IDispatch> doc;
    ASSERT_EQ(CreateXmlDocumentObject(u"MSXML2.DOMDocument.3.0", IID_IDispatch,
                                      doc.ReleaseAndGetVoidAddress()),
              S_OK);
    Var ok, bad(u"<a>\n<b></a>");
    // Malformed text does not fail the call itself: the HRESULT is S_OK and the outcome is in the
    // boolean result.
    ASSERT_EQ(Call(doc.Get(), u"loadXML", DISPATCH_METHOD, {&bad.v}, &ok), S_OK);
    EXPECT_EQ(ok.v.boolVal, VARIANT_FALSE);
    Var error, reason, line;
    ASSERT_EQ(Get(doc.Get(), u"parseError", error), S_OK);
    ASSERT_EQ(Get(error.v.pdispVal, u"reason", reason), S_OK);
    ASSERT_EQ(Get(error.v.pdispVal, u"line", line), S_OK);
    EXPECT_FALSE(reason.Text().empty());
    EXPECT_EQ(line.v.lVal, 2);

    Var good(u"<a><b/></a>"), root;
    // The same object is loaded again, which shows that a failed parse leaves it usable.
    ASSERT_EQ(Call(doc.Get(), u"loadXML", DISPATCH_METHOD, {&good.v}, &ok), S_OK);
    ASSERT_EQ(Get(doc.Get(), u"documentElement", root), S_OK);
    doc.Reset();  // the element object keeps the document
    Var owner, xml;
    ASSERT_EQ(Get(root.v.pdispVal, u"ownerDocument", owner), S_OK);
    ASSERT_EQ(Get(owner.v.pdispVal, u"xml", xml), S_OK);
    // The xml of a document ends with a line break after the root, unlike that of an element such
    // as "<Line/>" above.
    EXPECT_EQ(xml.Text(), u"<a><b/></a>\r\n");
}
