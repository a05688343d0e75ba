// Node handles, their lifetime, tree changes, attributes and node lists.
#include <libxml/tree.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform {
namespace XmlDetail {

// ---- Lifetime -------------------------------------------------------------------

NodeImpl::NodeImpl(xmlNodePtr n, DocImpl* d) : node(n), doc(d) {
    if (d != nullptr) {
        d->AddRef();
        ++d->nodeImpls;
    }
}

NodeImpl::~NodeImpl() = default;

void NodeImpl::Release() {
    if (--refs > 0) return;
    DocImpl* d = doc;
    if (d == nullptr) {  // the document itself
        delete this;
        return;
    }
    if (nsDecl != nullptr) {
        nsDecl->_private = nullptr;
    } else {
        node->_private = nullptr;
        // A node made, cloned or cut loose is listed once its last handle goes while
        // it is still out of the tree: most are inserted before that.
        if (node->parent == nullptr && node->type != XML_DOCUMENT_NODE) d->AddDetached(node);
    }
    --d->nodeImpls;
    d->Recycle(this);
    d->Release();
}

void NodeImpl::IndexChildren() {
    kids.clear();
    if (nsDecl == nullptr && (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE)) {
        for (xmlNodePtr c = node->children; c != nullptr; c = c->next) kids.push_back(c);
    }
    kidsValid = true;
}

static void FreeSubtree(xmlNodePtr n) {
    if (n->type == XML_ATTRIBUTE_NODE) {
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
    } else {
        xmlFreeNode(n);
    }
}

xmlDocPtr NewEmptyDocument() {
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    if (d != nullptr) d->dict = xmlDictCreate();
    return d;
}

DocImpl::DocImpl() : NodeImpl(nullptr, nullptr) {
    InitLibrary();
    Replace(NewEmptyDocument());
}

DocImpl::~DocImpl() {
    while (NodeImpl* impl = spareImpls) {
        spareImpls = impl->nextSpare;
        delete impl;
    }
    // Detached nodes may hold names from a document's dictionary: free them first.
    for (void* n : detached.members()) FreeSubtree(static_cast<xmlNodePtr>(n));
    for (auto& entry : compiled) xmlXPathFreeCompExpr(entry.second);
    if (xpath != nullptr) xmlXPathFreeContext(xpath);
    xmlFreeDoc(xdoc());
    for (xmlDocPtr r : retired) xmlFreeDoc(r);
}

void DocImpl::Replace(xmlDocPtr fresh) {
    xmlDocPtr old = xdoc();
    if (old != nullptr) {
        if (nodeImpls > 0) {
            // Handles still point into the old tree: it lives on until the document goes.
            retired.push_back(old);
        } else {
            Sweep();
            xmlFreeDoc(old);
        }
    }
    fresh->_private = static_cast<NodeImpl*>(this);
    node = reinterpret_cast<xmlNodePtr>(fresh);
    kidsValid = false;
    textChars = 0;
    if (xpath != nullptr) xpath->doc = fresh;
}

void DocImpl::AddDetached(xmlNodePtr root) {
    detached.insert(root);
    if (detached.size() >= sweepAt) Sweep();
}

void DocImpl::Sweep() {
    for (void* member : detached.members()) {
        auto n = static_cast<xmlNodePtr>(member);
        if (!HasHandles(n)) {
            detached.erase(n);
            FreeSubtree(n);
        }
    }
    sweepAt = std::max<size_t>(64, 2 * detached.size());
}

NodeImpl* DocImpl::NewImpl(xmlNodePtr n) {
    NodeImpl* impl = spareImpls;
    if (impl == nullptr) return new NodeImpl(n, this);
    spareImpls = impl->nextSpare;
    --spareCount;
    impl->node = n;
    AddRef();
    ++nodeImpls;
    return impl;
}

void DocImpl::Recycle(NodeImpl* impl) {
    // A handful covers a walk that makes and drops a handle per node.
    constexpr size_t kSpares = 64;
    if (spareCount >= kSpares) {
        delete impl;
        return;
    }
    impl->refs = 0;
    impl->nsDecl = nullptr;
    if (impl->kidsValid) impl->kids.clear();
    impl->kidsValid = false;
    impl->nextSpare = spareImpls;
    spareImpls = impl;
    ++spareCount;
}

DocImpl* DocOf(xmlNodePtr n) {
    return static_cast<DocImpl*>(static_cast<NodeImpl*>(n->doc->_private));
}

NodeImpl* ImplFor(xmlNodePtr n) {
    if (n->_private != nullptr) return static_cast<NodeImpl*>(n->_private);
    if (n->type == XML_DOCUMENT_NODE)
        return static_cast<NodeImpl*>(reinterpret_cast<xmlDocPtr>(n)->_private);
    NodeImpl* impl = DocOf(n)->NewImpl(n);
    n->_private = impl;
    return impl;
}

XmlNode MakeNode(xmlNodePtr n) { return n == nullptr ? XmlNode() : NodeImpl::Wrap(ImplFor(n)); }

XmlNode MakeNsDecl(xmlNodePtr element, xmlNsPtr ns) {
    if (ns->_private == nullptr) {
        NodeImpl* impl = DocOf(element)->NewImpl(element);
        impl->nsDecl = ns;
        ns->_private = impl;
    }
    return NodeImpl::Wrap(static_cast<NodeImpl*>(ns->_private));
}

bool HasHandles(xmlNodePtr root) {
    bool found = false;
    Walk(root, [&](xmlNodePtr n) {
        if (found || n->_private != nullptr) {
            found = true;
            return;
        }
        if (n->type != XML_ELEMENT_NODE) return;
        for (xmlAttrPtr a = n->properties; a != nullptr && !found; a = a->next)
            found = a->_private != nullptr;
        for (xmlNsPtr ns = n->nsDef; ns != nullptr && !found; ns = ns->next)
            found = ns->_private != nullptr;
    });
    return found;
}

// A subtree leaving the tree takes declarations of the namespaces it uses along:
// the ancestors that declared them may be freed before it.
static void MakeSelfContained(xmlNodePtr root) {
    if (root->type == XML_ELEMENT_NODE) {
        xmlDOMWrapReconcileNamespaces(nullptr, root, 0);
    } else if (root->type == XML_ATTRIBUTE_NODE && root->ns != nullptr) {
        // An attribute cannot declare a namespace: it keeps its qualified name only.
        std::string qname = QName(root);
        xmlNodeSetName(root, BAD_CAST qname.c_str());
        root->ns = nullptr;
    }
}

static void KeepDetached(xmlNodePtr root) {
    MakeSelfContained(root);
    DocOf(root)->AddDetached(root);
}

void Discard(xmlNodePtr root) {
    if (HasHandles(root)) {
        KeepDetached(root);
    } else {
        FreeSubtree(root);
    }
}

// ---- Child index upkeep ------------------------------------------------------------

static NodeImpl* CacheOf(xmlNodePtr parent) {
    auto* impl = static_cast<NodeImpl*>(parent->_private);
    return impl != nullptr && impl->kidsValid ? impl : nullptr;
}

static void Unlink(xmlNodePtr child) {
    xmlNodePtr parent = child->parent;
    if (parent == nullptr) {
        if (child->type != XML_DOCUMENT_NODE) DocOf(child)->RemoveDetached(child);
        return;
    }
    if (NodeImpl* impl = CacheOf(parent)) impl->kids.Erase(child);
    xmlUnlinkNode(child);
}

// Links an unlinked node of the parent's document before `ref` (null: at the end).
// Done by hand: xmlAddChild would merge adjacent text nodes and free the new one.
static void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
    child->parent = parent;
    if (ref == nullptr) {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last != nullptr) {
            parent->last->next = child;
        } else {
            parent->children = child;
        }
        parent->last = child;
        if (NodeImpl* impl = CacheOf(parent)) impl->kids.push_back(child);
        return;
    }
    child->next = ref;
    child->prev = ref->prev;
    if (ref->prev != nullptr) {
        ref->prev->next = child;
    } else {
        parent->children = child;
    }
    ref->prev = child;
    if (NodeImpl* impl = CacheOf(parent)) impl->kids.InsertBefore(child, ref);
}

void DiscardChildren(xmlNodePtr parent) {
    while (parent->children != nullptr) {
        xmlNodePtr c = parent->children;
        xmlUnlinkNode(c);
        Discard(c);
    }
    if (auto* impl = static_cast<NodeImpl*>(parent->_private)) impl->kidsValid = false;
}

// Moves handles of a subtree that changed documents to the new document.
static void Rehome(xmlNodePtr root, DocImpl* to) {
    auto move = [to](void* priv) {
        if (priv == nullptr) return;
        auto* impl = static_cast<NodeImpl*>(priv);
        DocImpl* from = impl->doc;
        if (from == to) return;
        impl->doc = to;
        to->AddRef();
        ++to->nodeImpls;
        --from->nodeImpls;
        from->Release();
    };
    Walk(root, [&](xmlNodePtr n) {
        move(n->_private);
        if (n->type != XML_ELEMENT_NODE) return;
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) move(a->_private);
        for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) move(ns->_private);
    });
}

// ---- Names ----------------------------------------------------------------------

// The prefix (empty when there is none) and the local part of a qualified name.
static std::pair<std::string_view, std::string_view> SplitQName(std::string_view qname) {
    const size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return {std::string_view(), qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

xmlNsPtr BindPrefix(xmlNodePtr element, const std::string& qname, std::string& local) {
    const auto [prefixPart, localPart] = SplitQName(qname);
    local = localPart;
    if (prefixPart.empty()) return nullptr;
    const std::string prefix(prefixPart);
    if (xmlNsPtr ns = xmlSearchNs(element->doc, element, BAD_CAST prefix.c_str())) return ns;
    for (const auto& [p, uri] : DocOf(element)->bindings) {
        if (p == prefix) return xmlNewNs(element, BAD_CAST uri.c_str(), BAD_CAST prefix.c_str());
    }
    local = qname;  // an unbound prefix stays part of the name, as the DOM keeps it
    return nullptr;
}

static bool IsNsDeclName(const std::string& qname, std::string& prefix) {
    if (qname == "xmlns") {
        prefix.clear();
        return true;
    }
    if (qname.compare(0, 6, "xmlns:") == 0) {
        prefix = qname.substr(6);
        return true;
    }
    return false;
}

static xmlNsPtr FindNsDecl(xmlNodePtr element, const std::string& prefix) {
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        const char* p = reinterpret_cast<const char*>(ns->prefix);
        if (prefix.empty() ? p == nullptr : (p != nullptr && prefix == p)) return ns;
    }
    return nullptr;
}

// True when the nul-terminated `name` is `text`, compared where it lies (a name ends at
// its nul, so text holding one never matches).
static bool NameIs(std::string_view text, const xmlChar* name) {
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if (name[i] == 0 || name[i] != static_cast<xmlChar>(text[i])) return false;
    }
    return name[i] == 0;
}

static xmlAttrPtr FindAttr(xmlNodePtr element, std::string_view qname) {
    const auto [prefix, local] = SplitQName(qname);
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
        if (a->ns == nullptr || a->ns->prefix == nullptr) {
            if (NameIs(qname, a->name)) return a;
        } else if (!prefix.empty() && NameIs(local, a->name) && NameIs(prefix, a->ns->prefix)) {
            return a;
        }
    }
    return nullptr;
}

static std::u16string AttrValue(xmlAttrPtr a) {
    xmlNodePtr t = a->children;
    if (t == nullptr) return {};
    if (t->next == nullptr && t->type == XML_TEXT_NODE) return FromUtf8(t->content);
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    std::u16string out = FromUtf8(v);
    xmlFree(v);
    return out;
}

std::string QName(xmlNodePtr n) {
    std::string name = reinterpret_cast<const char*>(n->name);
    if (n->ns != nullptr && n->ns->prefix != nullptr) {
        return reinterpret_cast<const char*>(n->ns->prefix) + (":" + name);
    }
    return name;
}

bool IsWhiteSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool PreservesSpace(xmlNodePtr n) {
    for (xmlNodePtr p = n; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent) {
        xmlChar* v = xmlGetNsProp(p, BAD_CAST "space", XML_XML_NAMESPACE);
        if (v == nullptr) continue;
        bool preserve = xmlStrEqual(v, BAD_CAST "preserve");
        xmlFree(v);
        return preserve;
    }
    return false;
}

// ---- Tree changes -------------------------------------------------------------------

static bool CanHoldChildren(NodeImpl* p) {
    return p->nsDecl == nullptr &&
           (p->node->type == XML_ELEMENT_NODE || p->node->type == XML_DOCUMENT_NODE);
}

static bool CanBeChild(NodeImpl* c) {
    if (c->nsDecl != nullptr) return false;
    switch (c->node->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_ENTITY_REF_NODE:
            return true;
        default:
            return false;
    }
}

// Whether `child` may go into `parent` in place of `replacing` (or in addition).
static bool Fits(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr replacing) {
    for (xmlNodePtr p = parent; p != nullptr; p = p->parent) {
        if (p == child) return false;  // into its own subtree
    }
    if (parent->type != XML_DOCUMENT_NODE) return true;
    if (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE) return true;
    if (child->type != XML_ELEMENT_NODE) return false;
    for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && c != child && c != replacing) return false;
    }
    return true;
}

static void Place(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
    Unlink(child);
    child->extra &= static_cast<unsigned short>(~kSpaceBefore);  // its old neighbours stay behind
    if (child->doc != parent->doc) {
        xmlNodePtr scope = parent->type == XML_ELEMENT_NODE ? parent : nullptr;
        xmlDOMWrapAdoptNode(nullptr, child->doc, child, parent->doc, scope, 0);
        Rehome(child, DocOf(parent));
    }
    LinkBefore(parent, child, ref);
    // Namespace declarations the node used may have stayed behind at its old place (an
    // element without a namespace, attributes or children uses none).
    bool mayUseNamespaces = child->ns != nullptr || child->nsDef != nullptr ||
                            child->properties != nullptr || child->children != nullptr;
    if (child->type == XML_ELEMENT_NODE && mayUseNamespaces)
        xmlDOMWrapReconcileNamespaces(nullptr, child, 0);
}

static HRESULT Insert(NodeImpl* parent, const XmlNode& newChild, xmlNodePtr ref,
                      xmlNodePtr replacing) {
    NodeImpl* c = Impl(newChild);
    if (c == nullptr) return E_INVALIDARG;
    if (!CanHoldChildren(parent) || !CanBeChild(c)) return E_FAIL;
    if (ref != nullptr && ref->parent != parent->node) return E_FAIL;
    if (!Fits(parent->node, c->node, replacing)) return E_FAIL;
    if (c->node == ref) return S_OK;
    Place(parent->node, c->node, ref);
    return S_OK;
}

static HRESULT Detach(NodeImpl* parent, const XmlNode& oldChild) {
    NodeImpl* c = Impl(oldChild);
    if (c == nullptr) return E_INVALIDARG;
    if (c->nsDecl != nullptr || c->node->parent != parent->node ||
        c->node->type == XML_ATTRIBUTE_NODE)
        return E_FAIL;
    Unlink(c->node);
    KeepDetached(c->node);
    return S_OK;
}

}  // namespace XmlDetail

using namespace XmlDetail;

// ---- XmlNode: handle --------------------------------------------------------------

XmlNode::XmlNode(NodeImpl* impl) : impl_(impl) {
    if (impl_ != nullptr) impl_->AddRef();
}
XmlNode::XmlNode(const XmlNode& other) : XmlNode(other.impl_) {}
XmlNode::XmlNode(XmlNode&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
XmlNode& XmlNode::operator=(const XmlNode& other) {
    if (other.impl_ != nullptr) other.impl_->AddRef();
    if (impl_ != nullptr) impl_->Release();
    impl_ = other.impl_;
    return *this;
}
XmlNode& XmlNode::operator=(XmlNode&& other) noexcept {
    if (this != &other) {
        if (impl_ != nullptr) impl_->Release();
        impl_ = std::exchange(other.impl_, nullptr);
    }
    return *this;
}
XmlNode::~XmlNode() {
    if (impl_ != nullptr) impl_->Release();
}
bool XmlNode::operator==(const XmlNode& other) const { return impl_ == other.impl_; }

// ---- XmlNode: properties -------------------------------------------------------------

DOMNodeType XmlNode::nodeType() const {
    if (impl_ == nullptr) return NODE_INVALID;
    if (impl_->nsDecl != nullptr) return NODE_ATTRIBUTE;
    switch (impl_->node->type) {
        case XML_DTD_NODE:
            return NODE_DOCUMENT_TYPE;
        case XML_HTML_DOCUMENT_NODE:
            return NODE_DOCUMENT;
        default:
            return impl_->node->type <= XML_NOTATION_NODE
                       ? static_cast<DOMNodeType>(impl_->node->type)
                       : NODE_INVALID;
    }
}

std::u16string XmlNode::nodeName() const {
    if (impl_ == nullptr) return {};
    if (xmlNsPtr ns = impl_->nsDecl) {
        return ns->prefix == nullptr ? std::u16string(u"xmlns") : u"xmlns:" + FromUtf8(ns->prefix);
    }
    switch (impl_->node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
            return FromUtf8(QName(impl_->node));
        case XML_TEXT_NODE:
            return u"#text";
        case XML_CDATA_SECTION_NODE:
            return u"#cdata-section";
        case XML_COMMENT_NODE:
            return u"#comment";
        case XML_DOCUMENT_NODE:
            return u"#document";
        default:
            return FromUtf8(impl_->node->name);
    }
}

std::u16string XmlNode::baseName() const {
    if (impl_ == nullptr) return {};
    if (xmlNsPtr ns = impl_->nsDecl)
        return ns->prefix == nullptr ? std::u16string(u"xmlns") : FromUtf8(ns->prefix);
    auto t = impl_->node->type;
    if (t == XML_ELEMENT_NODE || t == XML_ATTRIBUTE_NODE || t == XML_PI_NODE ||
        t == XML_ENTITY_REF_NODE) {
        return FromUtf8(impl_->node->name);
    }
    return {};
}

std::u16string XmlNode::prefix() const {
    if (impl_ == nullptr) return {};
    if (impl_->nsDecl != nullptr)
        return impl_->nsDecl->prefix == nullptr ? std::u16string() : u"xmlns";
    auto t = impl_->node->type;
    if ((t == XML_ELEMENT_NODE || t == XML_ATTRIBUTE_NODE) && impl_->node->ns != nullptr) {
        return FromUtf8(impl_->node->ns->prefix);
    }
    return {};
}

std::u16string XmlNode::namespaceURI() const {
    if (impl_ == nullptr) return {};
    if (impl_->nsDecl != nullptr) return u"http://www.w3.org/2000/xmlns/";
    auto t = impl_->node->type;
    if ((t == XML_ELEMENT_NODE || t == XML_ATTRIBUTE_NODE) && impl_->node->ns != nullptr) {
        return FromUtf8(impl_->node->ns->href);
    }
    return {};
}

std::optional<std::u16string> XmlNode::nodeValue() const {
    if (impl_ == nullptr) return std::nullopt;
    if (impl_->nsDecl != nullptr) return FromUtf8(impl_->nsDecl->href);
    switch (impl_->node->type) {
        case XML_ATTRIBUTE_NODE:
            return AttrValue(reinterpret_cast<xmlAttrPtr>(impl_->node));
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return FromUtf8(impl_->node->content);
        default:
            return std::nullopt;
    }
}

HRESULT XmlNode::setNodeValue(const std::u16string& value) {
    if (impl_ == nullptr) return E_FAIL;
    if (impl_->nsDecl != nullptr) return E_FAIL;
    xmlNodePtr n = impl_->node;
    std::string v = ToUtf8(value);
    switch (n->type) {
        case XML_ATTRIBUTE_NODE:
            // The attribute's old text child is freed here; no handle ever reaches it.
            xmlFreeNodeList(n->children);
            n->children = n->last = nullptr;
            if (!v.empty()) {
                xmlNodePtr t = xmlNewDocText(n->doc, BAD_CAST v.c_str());
                t->parent = n;
                n->children = n->last = t;
            }
            return S_OK;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            xmlNodeSetContent(n, BAD_CAST v.c_str());
            return S_OK;
        default:
            return E_FAIL;
    }
}

std::u16string XmlNode::text() const {
    return impl_ == nullptr ? std::u16string() : TextOf(impl_->node, impl_->nsDecl);
}

HRESULT XmlNode::setText(const std::u16string& value) {
    if (impl_ == nullptr) return E_FAIL;
    xmlNodePtr n = impl_->node;
    if (impl_->nsDecl != nullptr || (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE)) {
        return setNodeValue(value);
    }
    if (n->type == XML_DOCUMENT_NODE) return E_FAIL;
    DiscardChildren(n);
    if (!value.empty()) {
        std::string v = ToUtf8(value);
        LinkBefore(n, xmlNewDocText(n->doc, BAD_CAST v.c_str()), nullptr);
    }
    return S_OK;
}

std::u16string XmlNode::xml() const {
    return impl_ == nullptr ? std::u16string() : Serialize(impl_->node, impl_->nsDecl);
}

std::string XmlNode::xmlUtf8() const {
    return impl_ == nullptr ? std::string() : SerializeUtf8(impl_->node, impl_->nsDecl);
}

// ---- XmlNode: navigation -------------------------------------------------------------

static bool IsTreeNode(NodeImpl* impl) {
    return impl != nullptr && impl->nsDecl == nullptr && impl->node->type != XML_ATTRIBUTE_NODE;
}

XmlNode XmlNode::parentNode() const {
    if (!IsTreeNode(impl_)) return {};
    return MakeNode(impl_->node->parent);
}
XmlNode XmlNode::firstChild() const {
    if (impl_ == nullptr) return {};
    const auto& k = impl_->Children();
    return k.empty() ? XmlNode() : MakeNode(k.front());
}
XmlNode XmlNode::lastChild() const {
    if (impl_ == nullptr) return {};
    const auto& k = impl_->Children();
    return k.empty() ? XmlNode() : MakeNode(k.back());
}
XmlNode XmlNode::previousSibling() const {
    if (!IsTreeNode(impl_) || impl_->node->type == XML_DOCUMENT_NODE) return {};
    return MakeNode(impl_->node->prev);
}
XmlNode XmlNode::nextSibling() const {
    if (!IsTreeNode(impl_) || impl_->node->type == XML_DOCUMENT_NODE) return {};
    return MakeNode(impl_->node->next);
}
bool XmlNode::hasChildNodes() const { return impl_ != nullptr && !impl_->Children().empty(); }

XmlDocument XmlNode::ownerDocument() const {
    if (impl_ == nullptr || impl_->doc == nullptr) return {};
    return XmlDocument(impl_->doc);
}

// ---- XmlNode: tree changes -----------------------------------------------------------

HRESULT XmlNode::appendChild(const XmlNode& newChild, XmlNode* result) {
    if (impl_ == nullptr) return E_FAIL;
    HRESULT hr = Insert(impl_, newChild, nullptr, nullptr);
    if (SUCCEEDED(hr) && result != nullptr) *result = newChild;
    return hr;
}

HRESULT XmlNode::insertBefore(const XmlNode& newChild, const XmlNode& refChild, XmlNode* result) {
    if (impl_ == nullptr) return E_FAIL;
    NodeImpl* ref = Impl(refChild);
    if (ref != nullptr && ref->nsDecl != nullptr) return E_FAIL;
    HRESULT hr = Insert(impl_, newChild, ref == nullptr ? nullptr : ref->node, nullptr);
    if (SUCCEEDED(hr) && result != nullptr) *result = newChild;
    return hr;
}

HRESULT XmlNode::removeChild(const XmlNode& oldChild, XmlNode* result) {
    if (impl_ == nullptr) return E_FAIL;
    HRESULT hr = Detach(impl_, oldChild);
    if (SUCCEEDED(hr) && result != nullptr) *result = oldChild;
    return hr;
}

HRESULT XmlNode::replaceChild(const XmlNode& newChild, const XmlNode& oldChild, XmlNode* result) {
    if (impl_ == nullptr) return E_FAIL;
    NodeImpl* old = Impl(oldChild);
    if (old == nullptr || Impl(newChild) == nullptr) return E_INVALIDARG;
    if (old->nsDecl != nullptr || old->node->parent != impl_->node) return E_FAIL;
    if (newChild == oldChild) {
        if (result != nullptr) *result = oldChild;
        return S_OK;
    }
    HRESULT hr = Insert(impl_, newChild, old->node, old->node);
    if (FAILED(hr)) return hr;
    hr = Detach(impl_, oldChild);
    if (SUCCEEDED(hr) && result != nullptr) *result = oldChild;
    return hr;
}

XmlNode XmlNode::cloneNode(bool deep) const {
    if (impl_ == nullptr || impl_->nsDecl != nullptr) return {};
    xmlNodePtr n = impl_->node;
    if (n->type == XML_DOCUMENT_NODE) {
        XmlDocument copy = XmlDocument::New();
        static_cast<DocImpl*>(Impl(copy))
            ->Replace(xmlCopyDoc(reinterpret_cast<xmlDocPtr>(n), deep ? 1 : 0));
        return copy;
    }
    // 2 copies an element with its attributes and namespaces but without children.
    xmlNodePtr copy = xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
    if (copy == nullptr) return {};
    return MakeNode(copy);  // listed as detached when its last handle goes
}

// ---- XmlNode: attributes --------------------------------------------------------------

static xmlNodePtr ElementOf(NodeImpl* impl) {
    return impl != nullptr && impl->nsDecl == nullptr && impl->node->type == XML_ELEMENT_NODE
               ? impl->node
               : nullptr;
}

std::optional<std::u16string> XmlNode::getAttribute(std::u16string_view name) const {
    xmlNodePtr e = ElementOf(impl_);
    if (e == nullptr) return std::nullopt;
    std::string qname = ToUtf8(name), prefix;
    if (IsNsDeclName(qname, prefix)) {
        xmlNsPtr ns = FindNsDecl(e, prefix);
        return ns == nullptr ? std::nullopt : std::optional<std::u16string>(FromUtf8(ns->href));
    }
    xmlAttrPtr a = FindAttr(e, qname);
    return a == nullptr ? std::nullopt : std::optional<std::u16string>(AttrValue(a));
}

HRESULT XmlNode::setAttribute(const std::u16string& name, const std::u16string& value) {
    xmlNodePtr e = ElementOf(impl_);
    if (e == nullptr) return E_FAIL;
    std::string qname = ToUtf8(name), v = ToUtf8(value), prefix, local;
    if (xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) return E_FAIL;
    if (IsNsDeclName(qname, prefix)) {
        if (xmlNsPtr ns = FindNsDecl(e, prefix))
            return xmlStrEqual(ns->href, BAD_CAST v.c_str()) ? S_OK : E_FAIL;
        return xmlNewNs(e, BAD_CAST v.c_str(), prefix.empty() ? nullptr : BAD_CAST prefix.c_str())
                   ? S_OK
                   : E_FAIL;
    }
    if (xmlAttrPtr a = FindAttr(e, qname)) {
        return xmlSetNsProp(e, a->ns, a->name, BAD_CAST v.c_str()) != nullptr ? S_OK : E_FAIL;
    }
    xmlNsPtr ns = BindPrefix(e, qname, local);
    return xmlSetNsProp(e, ns, BAD_CAST local.c_str(), BAD_CAST v.c_str()) != nullptr ? S_OK
                                                                                      : E_FAIL;
}

HRESULT XmlNode::removeAttribute(const std::u16string& name) {
    xmlNodePtr e = ElementOf(impl_);
    if (e == nullptr) return E_FAIL;
    std::string qname = ToUtf8(name), prefix;
    if (IsNsDeclName(qname, prefix)) return FindNsDecl(e, prefix) == nullptr ? S_FALSE : E_FAIL;
    xmlAttrPtr a = FindAttr(e, qname);
    if (a == nullptr) return S_FALSE;
    if (a->_private != nullptr) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
        KeepDetached(reinterpret_cast<xmlNodePtr>(a));
    } else {
        xmlRemoveProp(a);
    }
    return S_OK;
}

XmlNamedNodeMap XmlNode::attributes() const {
    if (ElementOf(impl_) == nullptr) return {};
    return XmlNamedNodeMap(*this);
}

LONG XmlNamedNodeMap::length() const {
    xmlNodePtr e = ElementOf(Impl(element_));
    if (e == nullptr) return 0;
    LONG n = 0;
    for (xmlNsPtr ns = e->nsDef; ns != nullptr; ns = ns->next) ++n;
    for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) ++n;
    return n;
}

XmlNode XmlNamedNodeMap::item(LONG index) const {
    xmlNodePtr e = ElementOf(Impl(element_));
    if (e == nullptr || index < 0) return {};
    for (xmlNsPtr ns = e->nsDef; ns != nullptr; ns = ns->next, --index) {
        if (index == 0) return MakeNsDecl(e, ns);
    }
    for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next, --index) {
        if (index == 0) return MakeNode(reinterpret_cast<xmlNodePtr>(a));
    }
    return {};
}

XmlNode XmlNamedNodeMap::getNamedItem(const std::u16string& name) const {
    xmlNodePtr e = ElementOf(Impl(element_));
    if (e == nullptr) return {};
    std::string qname = ToUtf8(name), prefix;
    if (IsNsDeclName(qname, prefix)) {
        xmlNsPtr ns = FindNsDecl(e, prefix);
        return ns == nullptr ? XmlNode() : MakeNsDecl(e, ns);
    }
    return MakeNode(reinterpret_cast<xmlNodePtr>(FindAttr(e, qname)));
}

XmlNode XmlNamedNodeMap::nextNode() {
    XmlNode n = item(cursor_);
    if (n) ++cursor_;
    return n;
}

// ---- Node lists -------------------------------------------------------------------------

namespace {

struct ChildList final : ListImpl {
    explicit ChildList(XmlNode p) : parent(std::move(p)) {}
    LONG Length() override { return static_cast<LONG>(Impl(parent)->Children().size()); }
    XmlNode Item(LONG i) override {
        const auto& k = Impl(parent)->Children();
        return i < 0 || static_cast<size_t>(i) >= k.size() ? XmlNode() : MakeNode(k[i]);
    }
    XmlNode parent;
};

struct SnapshotList final : ListImpl {
    explicit SnapshotList(std::vector<XmlNode> n) : nodes(std::move(n)) {}
    LONG Length() override { return static_cast<LONG>(nodes.size()); }
    XmlNode Item(LONG i) override {
        return i < 0 || static_cast<size_t>(i) >= nodes.size() ? XmlNode() : nodes[i];
    }
    std::vector<XmlNode> nodes;
};

}  // namespace

XmlNodeList XmlNode::childNodes() const {
    if (impl_ == nullptr) return {};
    return XmlNodeList(new ChildList(*this));
}

XmlNodeList::XmlNodeList(ListImpl* impl) : impl_(impl) {}
XmlNodeList::XmlNodeList(const XmlNodeList& other) : impl_(other.impl_) {
    if (impl_ != nullptr) ++impl_->refs;
}
XmlNodeList& XmlNodeList::operator=(const XmlNodeList& other) {
    if (other.impl_ != nullptr) ++other.impl_->refs;
    if (impl_ != nullptr && --impl_->refs == 0) delete impl_;
    impl_ = other.impl_;
    return *this;
}
XmlNodeList::~XmlNodeList() {
    if (impl_ != nullptr && --impl_->refs == 0) delete impl_;
}
LONG XmlNodeList::length() const { return impl_ == nullptr ? 0 : impl_->Length(); }
XmlNode XmlNodeList::item(LONG index) const {
    return impl_ == nullptr ? XmlNode() : impl_->Item(index);
}
XmlNode XmlNodeList::nextNode() {
    if (impl_ == nullptr) return {};
    XmlNode n = impl_->Item(impl_->cursor);
    if (n) ++impl_->cursor;
    return n;
}
void XmlNodeList::reset() {
    if (impl_ != nullptr) impl_->cursor = 0;
}

// ---- Selection and transforms ----------------------------------------------------------

HRESULT XmlNode::selectSingleNode(const std::u16string& xpath, XmlNode& result) const {
    result = XmlNode();
    if (impl_ == nullptr || impl_->nsDecl != nullptr) return E_FAIL;
    std::vector<XmlNode> found;
    HRESULT hr = Select(impl_->node, xpath, found, true);
    if (FAILED(hr)) return hr;
    if (found.empty()) return S_FALSE;
    result = std::move(found.front());
    return S_OK;
}

HRESULT XmlNode::selectNodes(const std::u16string& xpath, XmlNodeList& result) const {
    result = XmlNodeList();
    if (impl_ == nullptr || impl_->nsDecl != nullptr) return E_FAIL;
    std::vector<XmlNode> found;
    HRESULT hr = Select(impl_->node, xpath, found, false);
    if (FAILED(hr)) return hr;
    result = XmlNodeList(new SnapshotList(std::move(found)));
    return S_OK;
}

HRESULT XmlNode::transformNode(const XmlNode& stylesheet, std::u16string& result) const {
    result.clear();
    NodeImpl* style = Impl(stylesheet);
    if (impl_ == nullptr || style == nullptr) return E_INVALIDARG;
    if (impl_->nsDecl != nullptr || style->nsDecl != nullptr) return E_INVALIDARG;
    return Transform(impl_->node, style->node, result);
}

}  // namespace Brenmoor::Platform
