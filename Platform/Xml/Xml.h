// XML documents: the platform's document object model on libxml2 and libxslt.
//
// XmlDocument, XmlNode, XmlNodeList and XmlNamedNodeMap are small reference-counted
// handles (copy freely; a default-constructed handle is null and every operation on
// it fails or answers empty). The model follows the platform's DOM:
//   - A node handle keeps its document alive; a document is freed when no document or
//     node handle refers to it any more. Nodes removed from the tree (removeChild,
//     replaceChild, created but never inserted) stay valid while a handle holds them.
//   - appendChild, insertBefore and replaceChild move a node, also from another
//     document; handles to the moved nodes follow it into the new document and
//     namespace declarations are carried along where the new place lacks them.
//   - childNodes is a live list; item(i) is O(1) (a per-parent index kept up to date
//     by this layer's own tree operations), so length/item loops and appends stay
//     linear.
//   - Attributes are read and written by qualified name ("das:state"); namespace
//     declarations are listed as attributes (first, in declaration order).
//   - Text is UTF-16; libxml2's UTF-8 is converted at this boundary.
//   - Parsing never touches the network, loads no DTD, refuses external entity
//     declarations and entity expansion bombs, and is depth-bounded; a document that
//     fails to parse is left empty with its parseError set, never half-built.
//
// Thread-safety: apartment rules. A document and every handle reached from it are used
// by one thread at a time; distinct documents may be used on distinct threads.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Platform/Base/Types.h"

// Node types of the platform's DOM.
enum DOMNodeType : LONG {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12,
};

namespace Brenmoor::Platform {

namespace XmlDetail {
struct NodeImpl;
struct ListImpl;
}  // namespace XmlDetail

class XmlDocument;
class XmlNodeList;
class XmlNamedNodeMap;

// The outcome of the last load or loadXML. errorCode is 0 after a successful parse and
// a negative code otherwise; line and linepos are 1-based (0 when unknown).
struct XmlParseError {
    LONG errorCode = 0;
    std::u16string reason;
    LONG line = 0;
    LONG linepos = 0;
    std::u16string url;
};

class PLATFORM_API XmlNode {
public:
    XmlNode() = default;
    XmlNode(const XmlNode& other);
    XmlNode(XmlNode&& other) noexcept;
    XmlNode& operator=(const XmlNode& other);
    XmlNode& operator=(XmlNode&& other) noexcept;
    ~XmlNode();

    explicit operator bool() const { return impl_ != nullptr; }
    // True when both handles refer to the same node (or both are null).
    bool operator==(const XmlNode& other) const;

    DOMNodeType nodeType() const;
    // Qualified name; "#text", "#cdata-section", "#comment", "#document" for those kinds.
    std::u16string nodeName() const;
    std::u16string baseName() const;  // local name, without prefix
    std::u16string prefix() const;
    std::u16string namespaceURI() const;
    // The value of an attribute, text, CDATA, comment or processing instruction; no
    // value (null in the DOM) for elements and documents.
    std::optional<std::u16string> nodeValue() const;
    HRESULT setNodeValue(const std::u16string& value);

    // The text of the node and its descendants (comments and processing instructions
    // left out). Unless white space is preserved (the document's preserveWhiteSpace or
    // xml:space="preserve"), one blank stands where the parser dropped white-space-only
    // text between tags and leading and trailing white space of the result is removed.
    std::u16string text() const;
    // Replaces the node's content (children of an element or document) by the text.
    HRESULT setText(const std::u16string& text);
    // The node serialised: double-quoted attributes, CR LF for line ends in text, CR LF
    // where the parser dropped white-space-only text between tags, and the namespace
    // declarations the node needs from its ancestors. A document gives its XML
    // declaration (when it had one, without encoding) and each top-level node followed
    // by CR LF.
    std::u16string xml() const;
    // The same text as UTF-8 bytes, for sending.
    std::string xmlUtf8() const;

    XmlNode parentNode() const;
    XmlNode firstChild() const;
    XmlNode lastChild() const;
    XmlNode previousSibling() const;
    XmlNode nextSibling() const;
    bool hasChildNodes() const;
    XmlNodeList childNodes() const;
    XmlNamedNodeMap attributes() const;  // null map for nodes other than elements
    XmlDocument ownerDocument() const;

    // Tree changes. `result` (optional) receives the inserted or removed node.
    // E_INVALIDARG: null argument; E_FAIL: the change would break the tree (a node
    // into its own subtree, a second document element, a node kind that cannot go
    // there, a reference node that is not a child of this node).
    HRESULT appendChild(const XmlNode& newChild, XmlNode* result = nullptr);
    HRESULT insertBefore(const XmlNode& newChild, const XmlNode& refChild,
                         XmlNode* result = nullptr);
    HRESULT removeChild(const XmlNode& oldChild, XmlNode* result = nullptr);
    HRESULT replaceChild(const XmlNode& newChild, const XmlNode& oldChild,
                         XmlNode* result = nullptr);
    // A copy in the same document, not attached to the tree; deep copies descendants.
    XmlNode cloneNode(bool deep) const;

    // Elements: attributes by qualified name. A prefix binds to the namespace declared
    // for it in scope, or else to the document's SelectionNamespaces binding (the
    // declaration is then added to this element). getAttribute gives no value when the
    // attribute is absent. E_FAIL for nodes other than elements.
    std::optional<std::u16string> getAttribute(std::u16string_view name) const;
    HRESULT setAttribute(const std::u16string& name, const std::u16string& value);
    HRESULT removeAttribute(const std::u16string& name);  // S_FALSE when absent

    // XPath 1.0 from this node, with the prefixes of the document's SelectionNamespaces.
    // selectSingleNode: S_OK with the first node, S_FALSE and a null node when nothing
    // matches. E_FAIL for an invalid expression or one that gives no node set.
    HRESULT selectSingleNode(const std::u16string& xpath, XmlNode& result) const;
    HRESULT selectNodes(const std::u16string& xpath, XmlNodeList& result) const;

    // Applies an XSLT style sheet (a document or an element) to a copy of this node (a
    // document or an element) and gives the output as text. The transform cannot
    // write files, create folders or reach the network. E_FAIL when the style sheet
    // does not compile or the transform fails; E_INVALIDARG for other node kinds.
    HRESULT transformNode(const XmlNode& stylesheet, std::u16string& result) const;

protected:
    explicit XmlNode(XmlDetail::NodeImpl* impl);  // takes a new reference
    XmlDetail::NodeImpl* impl_ = nullptr;
    friend struct XmlDetail::NodeImpl;
    friend class XmlNodeList;
    friend class XmlNamedNodeMap;
    friend class XmlDocument;
};

// A live list of children, or a snapshot of selected nodes. item(i) is O(1);
// nextNode/reset walk a cursor of the list's own.
class PLATFORM_API XmlNodeList {
public:
    XmlNodeList() = default;
    XmlNodeList(const XmlNodeList& other);
    XmlNodeList& operator=(const XmlNodeList& other);
    ~XmlNodeList();

    explicit operator bool() const { return impl_ != nullptr; }
    LONG length() const;
    XmlNode item(LONG index) const;  // null when out of range
    XmlNode nextNode();              // null at the end
    void reset();

private:
    explicit XmlNodeList(XmlDetail::ListImpl* impl);
    XmlDetail::ListImpl* impl_ = nullptr;
    friend class XmlNode;
};

// The attributes of an element: namespace declarations first, then the attributes,
// each in document order. Live.
class PLATFORM_API XmlNamedNodeMap {
public:
    XmlNamedNodeMap() = default;
    explicit operator bool() const { return static_cast<bool>(element_); }
    LONG length() const;
    XmlNode item(LONG index) const;  // null when out of range
    XmlNode getNamedItem(const std::u16string& name) const;
    XmlNode nextNode();
    void reset() { cursor_ = 0; }

private:
    explicit XmlNamedNodeMap(XmlNode element) : element_(std::move(element)) {}
    XmlNode element_;
    LONG cursor_ = 0;
    friend class XmlNode;
};

// Values of setProperty/getProperty: a flag or a text.
using XmlPropertyValue = std::variant<bool, std::u16string>;

class PLATFORM_API XmlDocument : public XmlNode {
public:
    XmlDocument() = default;
    // A new, empty document.
    static XmlDocument New();
    // The document a node handle stands for; null when the node is no document.
    static XmlDocument FromNode(const XmlNode& node);

    // Parses the text (its XML declaration's encoding is ignored). False when it does
    // not parse: the document is then empty and parseError tells why.
    bool loadXML(const std::u16string& text);
    // Parses a file by path (drive-letter and native paths, or a file: URL); the
    // encoding comes from the file. Other URLs go to the URL fetcher when one is set
    // (SetXmlUrlFetcher) and fail otherwise.
    bool load(const std::u16string& location);
    XmlParseError parseError() const;

    XmlNode documentElement() const;
    // New nodes belong to this document and are not yet in its tree. A prefixed
    // element name binds as setAttribute does. Null for an invalid name.
    XmlNode createElement(const std::u16string& tagName);
    XmlNode createAttribute(const std::u16string& name);
    XmlNode createTextNode(const std::u16string& data);
    XmlNode createComment(const std::u16string& data);
    XmlNode createCDATASection(const std::u16string& data);
    XmlNode createProcessingInstruction(const std::u16string& target, const std::u16string& data);

    // "SelectionNamespaces" (text of xmlns:prefix='uri' declarations),
    // "SelectionLanguage" ("XPath"; "XSLPattern" is taken as XPath), "NewParser" and
    // "ProhibitDTD" (flags, accepted). E_INVALIDARG for other names or a value of the
    // wrong kind; E_FAIL for a malformed SelectionNamespaces text.
    HRESULT setProperty(const std::u16string& name, const XmlPropertyValue& value);
    HRESULT getProperty(const std::u16string& name, XmlPropertyValue& value) const;

    // Parse settings. resolveExternals and validateOnParse are kept for callers but
    // never load anything external or validate; preserveWhiteSpace keeps white-space
    // only text and the text property's white space; async has no effect (loads are
    // synchronous).
    bool validateOnParse() const;
    void setValidateOnParse(bool value);
    bool resolveExternals() const;
    void setResolveExternals(bool value);
    bool preserveWhiteSpace() const;
    void setPreserveWhiteSpace(bool value);
    bool async() const;
    void setAsync(bool value);

private:
    explicit XmlDocument(XmlDetail::NodeImpl* impl) : XmlNode(impl) {}
    friend class XmlNode;
};

// Creates a document for a document class ProgID. The document ProgIDs of the platform
// ("MSXML2.DOMDocument", "MSXML2.DOMDocument.3.0", "Msxml2.DOMDocument.4.0", in any
// letter case) give a new document and S_OK; any other text gives
// REGDB_E_CLASSNOTREG (0x80040154) and a null document.
PLATFORM_API HRESULT CreateXmlDocument(const std::u16string& progId, XmlDocument& document);
PLATFORM_API bool IsXmlDocumentProgID(const std::u16string& progId);

// Fetches the body of a URL other than file: for XmlDocument::load (the HTTP layer sets
// it). Returns false when the URL cannot be read. Process-wide; set once at start-up.
using XmlUrlFetcher = bool (*)(const std::u16string& url, std::string& body);
PLATFORM_API void SetXmlUrlFetcher(XmlUrlFetcher fetcher);

}  // namespace Brenmoor::Platform
