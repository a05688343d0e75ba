// Scriptable XML objects on the dispatch tables of Dispatch.h.
#include "Platform/Xml/XmlDispatch.h"

#include <mutex>

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::Platform {

namespace {

// A success code with VT_NULL, so a script sees Null instead of an error. NodeValue and
// GetAttribute end here when their optional holds nothing. The result slot is cleared before the
// type is overwritten, or a string or object it still held would leak. A caller that wants no
// result passes none, and then just S_FALSE goes back.
HRESULT ReturnNull(DispatchCall& call) {
    if (VARIANT* r = call.Result()) {
        VariantClear(r);
        r->vt = VT_NULL;
    }
    return S_FALSE;
}

// Wraps the node in a new object on each call, so two reads of firstChild give two wrappers around
// the same node. A null node is no failure: XmlNodeToDispatch answers S_FALSE and leaves the
// pointer null, the FAILED test lets that through, and the script receives a null object with
// S_FALSE.
HRESULT ReturnNode(DispatchCall& call, const XmlNode& node) {
    ComPtr<IDispatch> object;
    HRESULT hr = XmlNodeToDispatch(node, object.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    call.Return(object.Get());
    return node ? S_OK : S_FALSE;
}

// The text form of any value (dates and numbers as the variant layer writes them).
HRESULT TextOf(const VARIANT& value, std::u16string& text) {
    // VariantChangeType clears its destination first, so the variant has to be initialised before
    // the call. That also makes the VariantClear below valid after a failed conversion.
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &value, 0, VT_BSTR);
    // The length comes from the BSTR itself, so null characters inside the text are kept.
    if (SUCCEEDED(hr)) text.assign(converted.bstrVal, SysStringLen(converted.bstrVal));
    VariantClear(&converted);
    return hr;
}

// A node argument: a node wrapper, or (when `optional`) nothing at all.
HRESULT NodeArg(const VARIANT& v, XmlNode& node, bool optional = false) {
    // Reset first, so that every failing path leaves the caller with a null node and not a stale
    // one.
    node = XmlNode();
    // Script variables may arrive as a reference to another variant. One such level is followed
    // here; the checks below then look at the real value.
    const VARIANT* p = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
    // Empty, Null and an object variant holding a null pointer all count as no node given.
    if (p->vt == VT_EMPTY || p->vt == VT_NULL ||
        ((p->vt == VT_DISPATCH || p->vt == VT_UNKNOWN) && p->punkVal == nullptr)) {
        return optional ? S_OK : E_INVALIDARG;
    }
    if (p->vt != VT_DISPATCH && p->vt != VT_UNKNOWN) return E_INVALIDARG;
    // VT_DISPATCH and VT_UNKNOWN share the union's storage and IDispatch derives from IUnknown, so
    // punkVal serves for both. An object that is not one of this layer's wrappers gives
    // E_NOINTERFACE below, which is turned into E_INVALIDARG here.
    return SUCCEEDED(XmlNodeFromDispatch(p->punkVal, node)) ? S_OK : E_INVALIDARG;
}

// Turns a newly made object into an IDispatch reference owned by the caller. The counting suits
// objects that start without references: 1 after AddRef, 2 after a successful QueryInterface, 1
// after Release, which is the caller's. When QueryInterface fails, the Release takes the count to
// 0 and the object goes away, so no caller has to delete it.
template <class T>
HRESULT Wrap(T* object, IDispatch** out) {
    object->AddRef();
    HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

// ---- Parse errors ---------------------------------------------------------------

class ParseErrorObject final : public DispatchObject<ParseErrorObject> {
public:
    // Holds its own copy of the error. A script that keeps this object across another load still
    // reads the old outcome and must fetch parseError again for the new one.
    explicit ParseErrorObject(XmlParseError e) : e_(std::move(e)) {}
    static const DispatchTable<ParseErrorObject>& Table() {
        // Built on the first call and shared by all instances. A row gives the name, the dispatch
        // id, the allowed kinds of call, the argument types and the handler.
        static const DispatchTable<ParseErrorObject> table{
            {u"errorCode", 1, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::ErrorCode},
            {u"reason", 2, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::Reason},
            {u"line", 3, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::Line},
            {u"linepos", 4, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::LinePos},
            {u"url", 5, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::Url},
            {u"srcText", 6, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::SrcText},
            {u"filepos", 7, DISPATCH_PROPERTYGET, {}, &ParseErrorObject::FilePos},
        };
        return table;
    }
    HRESULT ErrorCode(DispatchCall& c) { return c.Return(e_.errorCode); }
    HRESULT Reason(DispatchCall& c) { return c.Return(e_.reason); }
    HRESULT Line(DispatchCall& c) { return c.Return(e_.line); }
    HRESULT LinePos(DispatchCall& c) { return c.Return(e_.linepos); }
    HRESULT Url(DispatchCall& c) { return c.Return(e_.url); }
    HRESULT SrcText(DispatchCall& c) { return c.Return(std::u16string_view()); }
    // XmlParseError carries no file offset, so this member answers a constant. The LONG type picks
    // the integer form of Return.
    HRESULT FilePos(DispatchCall& c) { return c.Return(LONG{0}); }

private:
    XmlParseError e_;
};

// ---- Node lists and attribute maps ---------------------------------------------------

class NodeListObject final : public DispatchObject<NodeListObject> {
public:
    explicit NodeListObject(XmlNodeList list) : list_(std::move(list)) {}
    static const DispatchTable<NodeListObject>& Table() {
        // DISPID_VALUE makes item the default member, so list(0) and list.item(0) reach the same
        // handler. Method and property-get are both allowed because script engines differ in which
        // one they ask for.
        static const DispatchTable<NodeListObject> table{
            {u"item",
             DISPID_VALUE,
             DISPATCH_METHOD | DISPATCH_PROPERTYGET,
             {VT_I4},
             &NodeListObject::Item},
            {u"length", 1, DISPATCH_PROPERTYGET, {}, &NodeListObject::Length},
            {u"nextNode", 2, DISPATCH_METHOD, {}, &NodeListObject::NextNode},
            {u"reset", 3, DISPATCH_METHOD, {}, &NodeListObject::Reset},
        };
        return table;
    }
    // An index out of range is not an error. With a length of 3, item(3) gives a null node, which
    // ReturnNode hands on as a null object with S_FALSE.
    HRESULT Item(DispatchCall& c) { return ReturnNode(c, list_.item(c.Long(0))); }
    HRESULT Length(DispatchCall& c) { return c.Return(list_.length()); }
    // Advances the cursor kept by the list, which item and length leave alone. At the end the
    // script gets a null object, so a loop can stop on that; reset starts it over.
    HRESULT NextNode(DispatchCall& c) { return ReturnNode(c, list_.nextNode()); }
    HRESULT Reset(DispatchCall&) {
        list_.reset();
        return S_OK;
    }

private:
    XmlNodeList list_;
};

// The script form of an element's attributes. The cursor is a member of map_, so it belongs to
// this wrapper: a script has to keep one object while it calls nextNode, since another read of the
// attributes property makes another wrapper.
class AttributeMapObject final : public DispatchObject<AttributeMapObject> {
public:
    explicit AttributeMapObject(XmlNamedNodeMap map) : map_(std::move(map)) {}
    static const DispatchTable<AttributeMapObject>& Table() {
        static const DispatchTable<AttributeMapObject> table{
            {u"item",
             DISPID_VALUE,
             DISPATCH_METHOD | DISPATCH_PROPERTYGET,
             {VT_I4},
             &AttributeMapObject::Item},
            {u"length", 1, DISPATCH_PROPERTYGET, {}, &AttributeMapObject::Length},
            {u"getNamedItem", 2, DISPATCH_METHOD, {VT_BSTR}, &AttributeMapObject::GetNamedItem},
            {u"nextNode", 3, DISPATCH_METHOD, {}, &AttributeMapObject::NextNode},
            {u"reset", 4, DISPATCH_METHOD, {}, &AttributeMapObject::Reset},
        };
        return table;
    }
    HRESULT Item(DispatchCall& c) { return ReturnNode(c, map_.item(c.Long(0))); }
    HRESULT Length(DispatchCall& c) { return c.Return(map_.length()); }
    HRESULT GetNamedItem(DispatchCall& c) {
        // When the map answers with a null node, the script gets a null object and S_FALSE, not an
        // error.
        return ReturnNode(c, map_.getNamedItem(std::u16string(c.Text(0))));
    }
    HRESULT NextNode(DispatchCall& c) { return ReturnNode(c, map_.nextNode()); }
    HRESULT Reset(DispatchCall&) {
        map_.reset();
        return S_OK;
    }

private:
    XmlNamedNodeMap map_;
};

// ---- Nodes and documents ---------------------------------------------------------------

enum : DISPID {
    // Members for every kind of node, numbered 1 to 29. They must stay below kDocumentElement,
    // because Invoke tells the two groups apart by comparing the id with it.
    kNodeName = 1,
    kNodeValue,
    kNodeType,
    kText,
    kXml,
    kBaseName,
    kPrefix,
    kNamespaceURI,
    kTagName,
    kParentNode,
    kFirstChild,
    kLastChild,
    kPreviousSibling,
    kNextSibling,
    kChildNodes,
    kAttributes,
    kOwnerDocument,
    kHasChildNodes,
    kAppendChild,
    kInsertBefore,
    kRemoveChild,
    kReplaceChild,
    kCloneNode,
    kSelectNodes,
    kSelectSingleNode,
    kTransformNode,
    kGetAttribute,
    kSetAttribute,
    kRemoveAttribute,
    // From here on the members need a document, numbered 100 to 115. A new document member goes
    // after this one; placed above it, the member would be let through on elements and run on a
    // null doc_.
    kDocumentElement = 100,
    kParseError,
    kLoad,
    kLoadXML,
    kCreateElement,
    kCreateAttribute,
    kCreateTextNode,
    kCreateComment,
    kCreateCDATASection,
    kCreateProcessingInstruction,
    kSetProperty,
    kGetProperty,
    kAsync,
    kValidateOnParse,
    kResolveExternals,
    kPreserveWhiteSpace,
};

constexpr WORD kGet = DISPATCH_PROPERTYGET;
// One handler serves both reading and writing, and tells them apart with IsPut.
constexpr WORD kGetPut = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

// One class stands for every kind of node, documents included. Besides IDispatch it offers
// IXmlNodeHandle, through which XmlNodeFromDispatch gets the node back when a script passes the
// wrapper as an argument.
class NodeObject final : public DispatchObject<NodeObject, IDispatch, IXmlNodeHandle> {
public:
    // Members are initialised in the order of their declaration, so node_ is complete before
    // FromNode reads it. For a node that is no document doc_ stays null.
    explicit NodeObject(XmlNode node)
        : node_(std::move(node)), doc_(XmlDocument::FromNode(node_)) {}
    XmlNode Node() override { return node_; }

    static const DispatchTable<NodeObject>& Table() {
        // After the handler a row may give the number of arguments that can be left out (1 for
        // insertBefore) and the type a written value has (VT_BSTR or VT_BOOL). The handlers read
        // bstrVal or boolVal without checking, so this type must match what they read. tagName
        // shares the handler of nodeName, so on a text node it gives "#text".
        static const DispatchTable<NodeObject> table{
            {u"nodeName", kNodeName, kGet, {}, &NodeObject::NodeName},
            {u"nodeValue", kNodeValue, kGetPut, {}, &NodeObject::NodeValue, 0, VT_BSTR},
            {u"nodeType", kNodeType, kGet, {}, &NodeObject::NodeType},
            {u"text", kText, kGetPut, {}, &NodeObject::Text, 0, VT_BSTR},
            {u"xml", kXml, kGet, {}, &NodeObject::Xml},
            {u"baseName", kBaseName, kGet, {}, &NodeObject::BaseName},
            {u"prefix", kPrefix, kGet, {}, &NodeObject::Prefix},
            {u"namespaceURI", kNamespaceURI, kGet, {}, &NodeObject::NamespaceUri},
            {u"tagName", kTagName, kGet, {}, &NodeObject::NodeName},
            {u"parentNode", kParentNode, kGet, {}, &NodeObject::ParentNode},
            {u"firstChild", kFirstChild, kGet, {}, &NodeObject::FirstChild},
            {u"lastChild", kLastChild, kGet, {}, &NodeObject::LastChild},
            {u"previousSibling", kPreviousSibling, kGet, {}, &NodeObject::PreviousSibling},
            {u"nextSibling", kNextSibling, kGet, {}, &NodeObject::NextSibling},
            {u"childNodes", kChildNodes, kGet, {}, &NodeObject::ChildNodes},
            {u"attributes", kAttributes, kGet, {}, &NodeObject::Attributes},
            {u"ownerDocument", kOwnerDocument, kGet, {}, &NodeObject::OwnerDocument},
            {u"hasChildNodes", kHasChildNodes, kMethod, {}, &NodeObject::HasChildNodes},
            {u"appendChild", kAppendChild, kMethod, {VT_VARIANT}, &NodeObject::AppendChild},
            {u"insertBefore",
             kInsertBefore,
             kMethod,
             {VT_VARIANT, VT_VARIANT},
             &NodeObject::InsertBefore,
             1},
            {u"removeChild", kRemoveChild, kMethod, {VT_VARIANT}, &NodeObject::RemoveChild},
            {u"replaceChild",
             kReplaceChild,
             kMethod,
             {VT_VARIANT, VT_VARIANT},
             &NodeObject::ReplaceChild},
            {u"cloneNode", kCloneNode, kMethod, {VT_BOOL}, &NodeObject::CloneNode},
            {u"selectNodes", kSelectNodes, kMethod, {VT_BSTR}, &NodeObject::SelectNodes},
            {u"selectSingleNode",
             kSelectSingleNode,
             kMethod,
             {VT_BSTR},
             &NodeObject::SelectSingleNode},
            {u"transformNode", kTransformNode, kMethod, {VT_VARIANT}, &NodeObject::TransformNode},
            {u"getAttribute", kGetAttribute, kMethod, {VT_BSTR}, &NodeObject::GetAttribute},
            {u"setAttribute",
             kSetAttribute,
             kMethod,
             {VT_BSTR, VT_VARIANT},
             &NodeObject::SetAttribute},
            {u"removeAttribute",
             kRemoveAttribute,
             kMethod,
             {VT_BSTR},
             &NodeObject::RemoveAttribute},
            {u"documentElement", kDocumentElement, kGet, {}, &NodeObject::DocumentElement},
            {u"parseError", kParseError, kGet, {}, &NodeObject::ParseError},
            {u"load", kLoad, kMethod, {VT_VARIANT}, &NodeObject::Load},
            {u"loadXML", kLoadXML, kMethod, {VT_BSTR}, &NodeObject::LoadXml},
            {u"createElement", kCreateElement, kMethod, {VT_BSTR}, &NodeObject::CreateElement},
            {u"createAttribute",
             kCreateAttribute,
             kMethod,
             {VT_BSTR},
             &NodeObject::CreateAttribute},
            {u"createTextNode", kCreateTextNode, kMethod, {VT_BSTR}, &NodeObject::CreateTextNode},
            {u"createComment", kCreateComment, kMethod, {VT_BSTR}, &NodeObject::CreateComment},
            {u"createCDATASection",
             kCreateCDATASection,
             kMethod,
             {VT_BSTR},
             &NodeObject::CreateCData},
            {u"createProcessingInstruction",
             kCreateProcessingInstruction,
             kMethod,
             {VT_BSTR, VT_BSTR},
             &NodeObject::CreatePI},
            {u"setProperty",
             kSetProperty,
             kMethod,
             {VT_BSTR, VT_VARIANT},
             &NodeObject::SetProperty},
            {u"getProperty", kGetProperty, kMethod, {VT_BSTR}, &NodeObject::GetProperty},
            {u"async", kAsync, kGetPut, {}, &NodeObject::Async, 0, VT_BOOL},
            {u"validateOnParse",
             kValidateOnParse,
             kGetPut,
             {},
             &NodeObject::ValidateOnParse,
             0,
             VT_BOOL},
            {u"resolveExternals",
             kResolveExternals,
             kGetPut,
             {},
             &NodeObject::ResolveExternals,
             0,
             VT_BOOL},
            {u"preserveWhiteSpace",
             kPreserveWhiteSpace,
             kGetPut,
             {},
             &NodeObject::PreserveWhiteSpace,
             0,
             VT_BOOL},
        };
        return table;
    }

    // The document members answer only on a document.
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        // The table is the same for every node, so loadXML has the id 103 on an element too and is
        // turned away here. The handlers from DocumentElement down use doc_ without a test and
        // rely on this check.
        if (id >= kDocumentElement && !doc_) return DISP_E_MEMBERNOTFOUND;
        return Table().Invoke(this, id, riid, lcid, flags, params, result, excepInfo, argErr);
    }

    HRESULT NodeName(DispatchCall& c) { return c.Return(node_.nodeName()); }
    HRESULT NodeValue(DispatchCall& c) {
        if (c.IsPut())
            return node_.setNodeValue(
                std::u16string(c.Value().bstrVal, SysStringLen(c.Value().bstrVal)));
        auto v = node_.nodeValue();
        // No value and an empty value stay distinct: an element gives Null, an empty comment gives
        // an empty text.
        return v ? c.Return(*v) : ReturnNull(c);
    }
    // The cast selects the integer form of Return; an element gives 1, a document 9.
    HRESULT NodeType(DispatchCall& c) { return c.Return(static_cast<LONG>(node_.nodeType())); }
    HRESULT Text(DispatchCall& c) {
        if (c.IsPut())
            return node_.setText(
                std::u16string(c.Value().bstrVal, SysStringLen(c.Value().bstrVal)));
        return c.Return(node_.text());
    }
    HRESULT Xml(DispatchCall& c) { return c.Return(node_.xml()); }
    HRESULT BaseName(DispatchCall& c) { return c.Return(node_.baseName()); }
    HRESULT Prefix(DispatchCall& c) { return c.Return(node_.prefix()); }
    HRESULT NamespaceUri(DispatchCall& c) { return c.Return(node_.namespaceURI()); }
    HRESULT ParentNode(DispatchCall& c) { return ReturnNode(c, node_.parentNode()); }
    HRESULT FirstChild(DispatchCall& c) { return ReturnNode(c, node_.firstChild()); }
    HRESULT LastChild(DispatchCall& c) { return ReturnNode(c, node_.lastChild()); }
    HRESULT PreviousSibling(DispatchCall& c) { return ReturnNode(c, node_.previousSibling()); }
    HRESULT NextSibling(DispatchCall& c) { return ReturnNode(c, node_.nextSibling()); }
    HRESULT ChildNodes(DispatchCall& c) { return ReturnList(c, node_.childNodes()); }
    HRESULT Attributes(DispatchCall& c) {
        XmlNamedNodeMap map = node_.attributes();
        // Nodes other than elements have no map. Passing a null node reuses the null object and
        // S_FALSE answer of ReturnNode.
        if (!map) return ReturnNode(c, XmlNode());
        ComPtr<IDispatch> object;
        HRESULT hr = Wrap(new AttributeMapObject(std::move(map)), object.ReleaseAndGetAddressOf());
        return SUCCEEDED(hr) ? c.Return(object.Get()) : hr;
    }
    HRESULT OwnerDocument(DispatchCall& c) { return ReturnNode(c, node_.ownerDocument()); }
    HRESULT HasChildNodes(DispatchCall& c) { return c.ReturnBool(node_.hasChildNodes()); }

    HRESULT AppendChild(DispatchCall& c) {
        XmlNode child;
        HRESULT hr = NodeArg(c.Arg(0), child);
        // The node moves, also out of another document, and wrappers the script already holds
        // follow it because they refer to the same node. A failed argument check skips the change,
        // so the tree is untouched.
        if (SUCCEEDED(hr)) hr = node_.appendChild(child);
        return SUCCEEDED(hr) ? ReturnNode(c, child) : hr;
    }
    HRESULT InsertBefore(DispatchCall& c) {
        XmlNode child, ref;
        HRESULT hr = NodeArg(c.Arg(0), child);
        // Leaving the reference out, passing Null and passing a null object all reach insertBefore
        // as a null handle. Something that is no node, such as a number, is still refused with
        // E_INVALIDARG.
        if (SUCCEEDED(hr) && c.Has(1)) hr = NodeArg(c.Arg(1), ref, true);
        if (SUCCEEDED(hr)) hr = node_.insertBefore(child, ref);
        return SUCCEEDED(hr) ? ReturnNode(c, child) : hr;
    }
    HRESULT RemoveChild(DispatchCall& c) {
        XmlNode child;
        HRESULT hr = NodeArg(c.Arg(0), child);
        if (SUCCEEDED(hr)) hr = node_.removeChild(child);
        // The returned wrapper holds a handle, which keeps the removed node valid while it is out
        // of the tree.
        return SUCCEEDED(hr) ? ReturnNode(c, child) : hr;
    }
    HRESULT ReplaceChild(DispatchCall& c) {
        XmlNode fresh, old;
        HRESULT hr = NodeArg(c.Arg(0), fresh);
        if (SUCCEEDED(hr)) hr = NodeArg(c.Arg(1), old);
        if (SUCCEEDED(hr)) hr = node_.replaceChild(fresh, old);
        // Gives back the node that was taken out, not the new one, as the DOM defines it.
        return SUCCEEDED(hr) ? ReturnNode(c, old) : hr;
    }
    HRESULT CloneNode(DispatchCall& c) { return ReturnNode(c, node_.cloneNode(c.Bool(0))); }
    HRESULT SelectNodes(DispatchCall& c) {
        XmlNodeList list;
        HRESULT hr = node_.selectNodes(std::u16string(c.Text(0)), list);
        return SUCCEEDED(hr) ? ReturnList(c, list) : hr;
    }
    HRESULT SelectSingleNode(DispatchCall& c) {
        XmlNode found;
        HRESULT hr = node_.selectSingleNode(std::u16string(c.Text(0)), found);
        // No match is S_FALSE, which counts as success. The null node then goes through
        // ReturnNode, so the script gets a null object; an invalid expression comes back as an
        // error.
        return SUCCEEDED(hr) ? ReturnNode(c, found) : hr;
    }
    HRESULT TransformNode(DispatchCall& c) {
        XmlNode style;
        std::u16string out;
        HRESULT hr = NodeArg(c.Arg(0), style);
        if (SUCCEEDED(hr)) hr = node_.transformNode(style, out);
        return SUCCEEDED(hr) ? c.Return(out) : hr;
    }
    HRESULT GetAttribute(DispatchCall& c) {
        auto v = node_.getAttribute(std::u16string(c.Text(0)));
        // An absent attribute gives Null, while one that is present with an empty value gives an
        // empty text.
        return v ? c.Return(*v) : ReturnNull(c);
    }
    HRESULT SetAttribute(DispatchCall& c) {
        std::u16string value;
        // The table leaves the value as a variant, so the conversion happens here: the number 5 is
        // stored as "5". If it cannot be converted, the error is returned before the element is
        // touched.
        HRESULT hr = TextOf(c.Arg(1), value);
        return SUCCEEDED(hr) ? node_.setAttribute(std::u16string(c.Text(0)), value) : hr;
    }
    HRESULT RemoveAttribute(DispatchCall& c) {
        HRESULT hr = node_.removeAttribute(std::u16string(c.Text(0)));
        // An absent attribute makes removeAttribute answer S_FALSE; to the script, removing it is
        // a plain success.
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT DocumentElement(DispatchCall& c) { return ReturnNode(c, doc_.documentElement()); }
    HRESULT ParseError(DispatchCall& c) {
        ComPtr<IDispatch> object;
        HRESULT hr = Wrap(new ParseErrorObject(doc_.parseError()), object.ReleaseAndGetAddressOf());
        return SUCCEEDED(hr) ? c.Return(object.Get()) : hr;
    }
    HRESULT Load(DispatchCall& c) {
        std::u16string location;
        HRESULT hr = TextOf(c.Arg(0), location);
        // A file that cannot be read or parsed is reported through the boolean result, with the
        // details in parseError. An error code results when the argument itself has no text form.
        return SUCCEEDED(hr) ? c.ReturnBool(doc_.load(location)) : hr;
    }
    HRESULT LoadXml(DispatchCall& c) {
        return c.ReturnBool(doc_.loadXML(std::u16string(c.Text(0))));
    }
    HRESULT CreateElement(DispatchCall& c) {
        return Created(c, doc_.createElement(std::u16string(c.Text(0))));
    }
    HRESULT CreateAttribute(DispatchCall& c) {
        return Created(c, doc_.createAttribute(std::u16string(c.Text(0))));
    }
    HRESULT CreateTextNode(DispatchCall& c) {
        return Created(c, doc_.createTextNode(std::u16string(c.Text(0))));
    }
    HRESULT CreateComment(DispatchCall& c) {
        return Created(c, doc_.createComment(std::u16string(c.Text(0))));
    }
    HRESULT CreateCData(DispatchCall& c) {
        return Created(c, doc_.createCDATASection(std::u16string(c.Text(0))));
    }
    HRESULT CreatePI(DispatchCall& c) {
        return Created(c, doc_.createProcessingInstruction(std::u16string(c.Text(0)),
                                                           std::u16string(c.Text(1))));
    }
    HRESULT SetProperty(DispatchCall& c) {
        // A referenced variant is opened first. Otherwise a flag passed in a variable would miss
        // the VT_BOOL test below and be converted to text.
        const VARIANT& v = c.Arg(1).vt == (VT_BYREF | VT_VARIANT) ? *c.Arg(1).pvarVal : c.Arg(1);
        // Flags must arrive as flags: setProperty answers E_INVALIDARG for a value of the wrong
        // kind. The comparison is with VARIANT_FALSE because a true VARIANT_BOOL is -1, not 1.
        if (v.vt == VT_BOOL)
            return doc_.setProperty(std::u16string(c.Text(0)), v.boolVal != VARIANT_FALSE);
        std::u16string text;
        HRESULT hr = TextOf(v, text);
        return SUCCEEDED(hr) ? doc_.setProperty(std::u16string(c.Text(0)), text) : hr;
    }
    HRESULT GetProperty(DispatchCall& c) {
        XmlPropertyValue value;
        HRESULT hr = doc_.getProperty(std::u16string(c.Text(0)), value);
        if (FAILED(hr)) return hr;
        if (const bool* flag = std::get_if<bool>(&value)) return c.ReturnBool(*flag);
        // The variant has just two alternatives, so after the flag test it must hold text and
        // std::get cannot throw.
        return c.Return(std::get<std::u16string>(value));
    }
    HRESULT Async(DispatchCall& c) { return Flag(c, &XmlDocument::async, &XmlDocument::setAsync); }
    HRESULT ValidateOnParse(DispatchCall& c) {
        return Flag(c, &XmlDocument::validateOnParse, &XmlDocument::setValidateOnParse);
    }
    HRESULT ResolveExternals(DispatchCall& c) {
        return Flag(c, &XmlDocument::resolveExternals, &XmlDocument::setResolveExternals);
    }
    HRESULT PreserveWhiteSpace(DispatchCall& c) {
        return Flag(c, &XmlDocument::preserveWhiteSpace, &XmlDocument::setPreserveWhiteSpace);
    }

private:
    // Unlike ReturnNode this makes no test for null. A null list handle is wrapped as well, so the
    // script has a list object to ask for its length.
    static HRESULT ReturnList(DispatchCall& c, XmlNodeList list) {
        ComPtr<IDispatch> object;
        HRESULT hr = Wrap(new NodeListObject(std::move(list)), object.ReleaseAndGetAddressOf());
        return SUCCEEDED(hr) ? c.Return(object.Get()) : hr;
    }
    // The create methods answer null for an invalid name. That has to become an error here, since
    // ReturnNode alone would report it as S_FALSE with a null object.
    static HRESULT Created(DispatchCall& c, const XmlNode& node) {
        return node ? ReturnNode(c, node) : E_FAIL;
    }
    // Shared body of the four flag properties. The member pointers name the getter and setter, so
    // a new flag needs a table row with kGetPut and VT_BOOL and a one-line handler.
    HRESULT Flag(DispatchCall& c, bool (XmlDocument::*get)() const,
                 void (XmlDocument::*set)(bool)) {
        if (!c.IsPut()) return c.ReturnBool((doc_.*get)());
        (doc_.*set)(c.Value().boolVal != VARIANT_FALSE);
        return S_OK;
    }

    // Must stay declared before doc_, whose initialiser reads it. Both handles refer to the same
    // document, so what loadXML does through doc_ is seen by text or firstChild through node_.
    XmlNode node_;
    XmlDocument doc_;  // the same node when it is a document
};

// Makes an empty document and hands it out under the interface asked for. The counting is that of
// Wrap: the caller ends up with one reference, and an unsupported riid frees the document again.
HRESULT NewDocumentObject(REFIID riid, void** object) {
    auto* doc = new NodeObject(XmlDocument::New());
    doc->AddRef();
    HRESULT hr = doc->QueryInterface(riid, object);
    doc->Release();
    return hr;
}

// The creation hook that ClassFactory calls for CLSID_XmlDocument. The out pointer is cleared
// before anything can fail, and a request to be aggregated into an outer object is refused.
struct DocumentClass {
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object) {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        return outer != nullptr ? CLASS_E_NOAGGREGATION : NewDocumentObject(riid, object);
    }
};

// The names RegisterXmlDocumentClass writes, all leading to the one class. CreateXmlDocumentObject
// does not read this list but asks IsXmlDocumentProgID, so a name added here has to be accepted
// there too.
const char16_t* const kDocumentProgIds[] = {u"MSXML2.DOMDocument", u"MSXML2.DOMDocument.3.0",
                                            u"Msxml2.DOMDocument.4.0"};

}  // namespace

HRESULT XmlNodeToDispatch(const XmlNode& node, IDispatch** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // S_FALSE passes a SUCCEEDED test while the object is null, so callers must check the pointer
    // before using it.
    if (!node) return S_FALSE;
    return Wrap(new NodeObject(node), object);
}

// The way back from XmlNodeToDispatch: the wrapper is asked for IXmlNodeHandle and gives its node.
// The result refers to the same node, not a copy, so changes made through it show in the script's
// object. On failure the node is left null.
HRESULT XmlNodeFromDispatch(IUnknown* object, XmlNode& node) {
    node = XmlNode();
    if (object == nullptr) return E_INVALIDARG;
    ComPtr<IXmlNodeHandle> handle;
    HRESULT hr = object->QueryInterface(IID_IXmlNodeHandle, handle.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return E_NOINTERFACE;
    node = handle->Node();
    return S_OK;
}

HRESULT CreateXmlDocumentObject(const std::u16string& progId, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Checked after the out pointer is cleared, so an unknown ProgID leaves the caller with null
    // and REGDB_E_CLASSNOTREG.
    if (!IsXmlDocumentProgID(progId)) return REGDB_E_CLASSNOTREG;
    return NewDocumentObject(riid, object);
}

HRESULT RegisterXmlDocumentClass() {
    // Runs once in the process, even when several threads call at the same time, so the class
    // object is not registered twice. A failure is remembered as well and returned by every later
    // call.
    static HRESULT result = [] {
        ComPtr<IClassFactory> factory;
        HRESULT hr =
            ClassFactory<DocumentClass>::Get(IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
        DWORD cookie = 0;
        if (SUCCEEDED(hr)) {
            // COM takes its own reference to the factory, so the ComPtr may let go at the end of
            // the lambda. REGCLS_MULTIPLEUSE lets this one registration serve any number of
            // creations.
            hr = CoRegisterClassObject(CLSID_XmlDocument, factory.Get(), CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
        }
        return hr;
    }();
    // Without a registered class the ProgIDs would lead nowhere, so none are written in that case.
    if (FAILED(result)) return result;
    // The ProgID keys are checked on every call: a test or an installer may start
    // from an empty registry.
    return RegisterProgIds(CLSID_XmlDocument, kDocumentProgIds, std::size(kDocumentProgIds));
}

}  // namespace Brenmoor::Platform
