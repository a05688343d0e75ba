// Internals of the XML document layer (Xml.h), shared by its source files only.
//
// Ownership model:
//   - A DocImpl owns one libxml2 document (plus documents retired by a reload while
//     handles still pointed into them) and every detached subtree of its nodes.
//   - A NodeImpl stands for one libxml2 node that has handles; the node's _private
//     points back to it (a namespace declaration listed as an attribute uses the
//     xmlNs's _private). Each NodeImpl holds one reference on its DocImpl. The
//     document node's NodeImpl is the DocImpl itself. A NodeImpl whose last handle
//     went is kept by its DocImpl for the next node that gets a handle (it then stands
//     for no node and holds no reference).
//   - A DocImpl's count = handles to the document + its NodeImpls; at zero it frees
//     everything. Detached subtrees are listed when cut from the tree, or when the
//     last handle to their root goes (a new node is listed only if it never got into
//     the tree); one no handle reaches is freed by a sweep that runs when the list has
//     doubled since the last one.
//   - libxml2's _private of a document points to its DocImpl.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Xml/ChildIndex.h"
#include "Platform/Xml/PointerSet.h"
#include "Platform/Xml/Xml.h"

namespace Brenmoor::Platform::XmlDetail {

struct DocImpl;

struct NodeImpl {
    NodeImpl(xmlNodePtr n, DocImpl* d);  // d may be null only for a DocImpl
    virtual ~NodeImpl();
    NodeImpl(const NodeImpl&) = delete;
    NodeImpl& operator=(const NodeImpl&) = delete;

    void AddRef() { ++refs; }
    void Release();

    static XmlNode Wrap(NodeImpl* impl) { return XmlNode(impl); }
    static NodeImpl* Of(const XmlNode& n) { return n.impl_; }

    // Children of `node` by position; built on first use, kept current by this layer's
    // tree operations.
    const ChildIndex& Children() {
        if (!kidsValid) IndexChildren();
        return kids;
    }
    void IndexChildren();

    long refs = 0;
    xmlNodePtr node;
    xmlNsPtr nsDecl = nullptr;  // set when this stands for a namespace declaration
    DocImpl* doc;               // null for a DocImpl (it is its own document)
    ChildIndex kids;
    bool kidsValid = false;
    NodeImpl* nextSpare = nullptr;  // while kept by the document for reuse
};

struct DocImpl final : NodeImpl {
    DocImpl();
    ~DocImpl() override;

    xmlDocPtr xdoc() const { return reinterpret_cast<xmlDocPtr>(node); }
    // Installs a new libxml2 document, freeing or retiring the old one.
    void Replace(xmlDocPtr fresh);
    void AddDetached(xmlNodePtr root);
    void RemoveDetached(xmlNodePtr root) { detached.erase(root); }
    void Sweep();
    // A NodeImpl for n (a node, or the element of a namespace declaration) and one
    // handed back by Release: handles come and go for every node visited, so released
    // ones are kept for reuse.
    NodeImpl* NewImpl(xmlNodePtr n);
    void Recycle(NodeImpl* impl);

    std::vector<xmlDocPtr> retired;
    PointerSet detached;             // roots of detached subtrees
    NodeImpl* spareImpls = nullptr;  // a list through nextSpare
    size_t spareCount = 0;
    size_t sweepAt = 64;
    size_t nodeImpls = 0;

    XmlParseError parseError;
    size_t textChars = 0;  // about the length of the text last loaded: the serialiser's estimate
    bool validateOnParse = true;
    bool resolveExternals = true;
    bool preserveWhiteSpace = false;
    bool async = true;
    bool newParser = false;
    bool prohibitDTD = false;
    std::u16string selectionNamespaces;
    std::u16string selectionLanguage = u"XPath";
    std::vector<std::pair<std::string, std::string>> bindings;  // prefix, URI

    // The name of the element created last, and its UTF-8 form, checked as valid.
    std::u16string lastElementName;
    std::string lastElementUtf8;

    xmlXPathContextPtr xpath = nullptr;
    std::unordered_map<std::string, xmlXPathCompExprPtr> compiled;
};

struct ListImpl {
    virtual ~ListImpl() = default;
    virtual LONG Length() = 0;
    virtual XmlNode Item(LONG index) = 0;
    long refs = 1;
    LONG cursor = 0;
};

// ---- Handles --------------------------------------------------------------------

DocImpl* DocOf(xmlNodePtr n);
// The NodeImpl of a node, created when it has none yet.
NodeImpl* ImplFor(xmlNodePtr n);
XmlNode MakeNode(xmlNodePtr n);  // null handle for a null node
XmlNode MakeNsDecl(xmlNodePtr element, xmlNsPtr ns);
inline NodeImpl* Impl(const XmlNode& n) { return NodeImpl::Of(n); }

// ---- Tree helpers ---------------------------------------------------------------

// Calls f on `root` and every node below it in document order (attributes and the
// content of entity references are not visited). f must not unlink nodes.
template <class F>
void Walk(xmlNodePtr root, F f) {
    xmlNodePtr cur = root;
    while (cur != nullptr) {
        f(cur);
        if (cur->children != nullptr && cur->type != XML_ENTITY_REF_NODE &&
            cur->type != XML_DTD_NODE) {
            cur = cur->children;
            continue;
        }
        while (cur != root && cur->next == nullptr) cur = cur->parent;
        if (cur == root) break;
        cur = cur->next;
    }
}

bool IsWhiteSpace(xmlChar c);
// Unlinks every child of `parent` and frees or detaches each.
void DiscardChildren(xmlNodePtr parent);
// Frees a subtree already unlinked, or keeps it detached when handles reach into it.
void Discard(xmlNodePtr root);
bool HasHandles(xmlNodePtr root);
// Binds the prefix of a qualified name for an element or attribute on `element`:
// sets `local` and returns the namespace, or null with `local` = the whole name when
// the name has no prefix or the prefix cannot be bound.
xmlNsPtr BindPrefix(xmlNodePtr element, const std::string& qname, std::string& local);
bool PreservesSpace(xmlNodePtr n);

// ---- Text -----------------------------------------------------------------------

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(const xmlChar* text);
std::u16string FromUtf8(std::string_view text);
void AppendUtf8(std::u16string& out, const xmlChar* text);
void AppendUtf8(std::u16string& out, std::string_view text);
std::string QName(xmlNodePtr n);  // prefix:name of an element or attribute

// ---- Parts of the document layer --------------------------------------------------

void InitLibrary();  // once per process, before any libxml2 call
// A new empty libxml2 document with a dictionary of its own, as a parsed one has, so
// that the names of new nodes are shared rather than copied per node.
xmlDocPtr NewEmptyDocument();

// Parses data[0, size) into the document; false leaves it empty with parseError set.
// utf16: the text is UTF-16 (little-endian) whatever it declares; else its encoding is
// found as the text says.
bool ParseInto(DocImpl* doc, const char* data, size_t size, bool utf16, const std::u16string& url);
// nsDecl: the namespace declaration a handle stands for, or null.
std::u16string Serialize(xmlNodePtr n, xmlNsPtr nsDecl);
std::string SerializeUtf8(xmlNodePtr n, xmlNsPtr nsDecl);  // the same text as UTF-8
std::u16string TextOf(xmlNodePtr n, xmlNsPtr nsDecl);
// Drops white-space-only text outside xml:space="preserve" (the parse default),
// marking where it was in the `extra` field of the node after it (kSpaceBefore) or,
// for a last child, of its parent (kSpaceAtEnd): xml writes a line break and text a
// blank there, so that what the dropped text kept apart stays apart. The bits stay
// clear of the ones libxml2 reserves.
void DropWhiteSpaceText(xmlNodePtr root);
inline constexpr unsigned short kSpaceBefore = 0x400;
// Whether the node is a plain xmlNode with an `extra` field (documents, DTDs and
// attributes are other structures).
inline bool HasExtra(xmlNodePtr n) {
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            return true;
        default:
            return false;
    }
}
inline constexpr unsigned short kSpaceAtEnd = 0x800;
HRESULT SetBindings(DocImpl* doc, const std::u16string& text);
HRESULT Select(xmlNodePtr context, const std::u16string& xpath, std::vector<XmlNode>& out,
               bool firstOnly);
HRESULT Transform(xmlNodePtr source, xmlNodePtr stylesheet, std::u16string& result);

}  // namespace Brenmoor::Platform::XmlDetail
