// CZORCollection: names, loading, the XML, the view and access by index (see
// CZORCollection.h). Changes and enumeration are in CollectionEdit.cc, the member table in
// CollectionDispatch.cc.
#include "ZORBusinessObjects/CZORCollection.h"

#include "CWDAL/IStrata.h"
#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "ZORBusinessObjects/CExeModule.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using Platform::ComPtr;

namespace {

// Find's position for an index that is no position.
constexpr LONG kNoPosition = LONG(0x80000000);

// ASCII letters, digits and the underscore only. This decides where doPredicates ends a name: in
// "@das:state" the name it looks up is "das".
bool IsNameCharacter(WCHAR c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

// Whether text starts with prefix, without regard to the letter case of A-Z.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           Platform::CompareNoCaseAscii(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

// *collection stays null on every failure; the ComPtr then lets go of the half-built object. On
// success Detach passes its reference to the caller.
HRESULT CZORCollection::New(const WCHAR* schemaName, const WCHAR* parentObject,
                            const WCHAR* relationship, const WCHAR* childObject,
                            const WCHAR* objectPath, const XmlNode& root,
                            IZORCollection** collection) {
    *collection = nullptr;
    ComPtr<CZORCollection> created(new (std::nothrow) CZORCollection());
    if (!created) return E_OUTOFMEMORY;
    OwnedBstr schema(schemaName), parent(parentObject), name(relationship), child(childObject),
        path(objectPath);
    HRESULT hr =
        created->_FullInit(schema.Get(), parent.Get(), name.Get(), child.Get(), path.Get());
    if (FAILED(hr)) return hr;
    // Without a root, hasView_ stays false and the first call of View tries to build the view.
    if (root) {
        created->data_.SetElement(root);
        created->ViewChildren();
    }
    *collection = created.Detach();
    return S_OK;
}

HRESULT CZORCollection::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IZORCollection ? S_OK : S_FALSE;
}

// Walks from model to parent object to relationship to child object, testing each pointer before
// the next step uses it, so each missing link gets a message of its own.
CBstr CZORCollection::GetChildObjectName(const WCHAR* schemaName, const WCHAR* parentObject,
                                         const WCHAR* relationship) {
    CActivity activity("CZORCollection::GetChildObjectName()");
    try {
        MetaLibrary::CMetaModel* model = GetMetaSchema(schemaName);
        if (model == nullptr) Raise(13058, u"Schema [%s] not found", schemaName);
        MetaLibrary::CMetaObject* parent = model->getObject(parentObject);
        if (parent == nullptr)
            Raise(13058, u"Object [%s] not found in schema [%s]", parentObject, schemaName);
        MetaLibrary::CMetaRelationship* link = parent->getRelationship(relationship);
        if (link == nullptr)
            Raise(13058, u"Relationship [%s] of Object [%s] not found in schema [%s]", relationship,
                  parentObject, schemaName);
        if (link->getChildObject() == nullptr) Raise(13058, u"Child object not found in schema");
        return link->getChildObject()->getName();
    }
    CW_CATCH_INNER(activity)
}

// Splits the relationship text at its first slash. With schema "Crm" and text "Customer/Orders",
// the parent is "Customer", the relationship "Orders" and the object path "Crm/Customer/Orders".
// Any later slash stays in the relationship name.
HRESULT CZORCollection::Init(BSTR schemaName, BSTR relationship) {
    return Boundary("CZORCollection::Init()", [&](CActivity&) {
        const std::u16string schema = TextOf(schemaName), text = TextOf(relationship);
        const size_t slash = text.find(u'/');
        if (slash == std::u16string::npos)
            Raise(13058,
                  u"Schema(%s) Collection XPath(%s) requires an Object Name and a "
                  u"Relationship",
                  schema.c_str(), text.c_str());
        const std::u16string parent = text.substr(0, slash), name = text.substr(slash + 1);
        // This lookup throws for an unknown name before any member is assigned, so a failed lookup
        // leaves the earlier names in place.
        childName_ = GetChildObjectName(schema.c_str(), parent.c_str(), name.c_str());
        parentName_ = parent.c_str();
        return data_.Init(schema.c_str(), name.c_str(), (schema + u"/" + text).c_str());
    });
}

// Takes the names and the path ready-made, where Init derives them from one text. New uses it for
// collections that are handed their root.
HRESULT CZORCollection::_FullInit(BSTR schemaName, BSTR parentObjectName, BSTR relationshipName,
                                  BSTR childObjectName, BSTR XPath) {
    return Boundary("CZORCollection::Init()", [&](CActivity&) {
        const std::u16string schema = TextOf(schemaName), name = TextOf(relationshipName);
        parentName_ = TextOf(parentObjectName).c_str();
        childName_ = TextOf(childObjectName).c_str();
        // A child name that is given is used without checking it against the schema. Only an empty
        // one is looked up, and that lookup raises when the relationship is unknown.
        if (childName_.Length() == 0)
            childName_ = GetChildObjectName(schema.c_str(), parentName_.c_str(), name.c_str());
        filtered_ = false;
        return data_.Init(schema.c_str(), name.c_str(), TextOf(XPath).c_str());
    });
}

// Empties the collection, settles the object path, lets `read` fetch the answer through a new
// Strata instance and rebuilds the view from it. *isLoaded becomes true only if the new root has
// child nodes, so a query that finds nothing still returns S_OK with VARIANT_FALSE.
template <typename Read>
HRESULT CZORCollection::LoadWith(BSTR XPath, VARIANT_BOOL* isLoaded, Read read) {
    if (isLoaded == nullptr) return E_POINTER;
    *isLoaded = VARIANT_FALSE;
    // The old root and view go before the query runs, so a load that fails leaves no items of the
    // previous load behind.
    data_.SetElement(XmlNode());
    view_.clear();
    hasView_ = false;
    filtered_ = false;
    const std::u16string xpath = TextOf(XPath);
    const std::u16string schema = data_.SchemaName().c_str();
    std::u16string path = xpath;
    // A text that already starts with the schema name and a slash, in any letter case, is the
    // whole path. Otherwise it is placed after the parent: schema "Crm", parent "Customer",
    // relationship "Orders" and text "[@Id=7]" give "Crm/Customer[@Id=7]/Orders".
    if (!StartsWithNoCase(xpath, schema + u"/"))
        path = schema + u"/" + parentName_.c_str() + xpath + u"/" + data_.ObjectName().c_str();
    // Recorded before the query, so the data set keeps this path even when the read fails.
    data_.SetObjectPath(path.c_str());
    ComPtr<IStrata> strata;
    HRESULT hr = CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_ALL, IID_IStrata,
                                  strata.ReleaseAndGetVoidAddress());
    if (FAILED(hr) || !strata) Raise(13058, u"Failed(%08X) to create Strata instance", hr);
    OwnedBstr query(path), answer;
    hr = read(strata.Get(), query.Get(), answer.Out());
    // Turns the failure into an exception for the Boundary of Load or LoadEx to report, so that no
    // answer of a failed read is parsed.
    if (FAILED(hr)) ThrowComFailure(hr);
    data_.LoadXML(answer.Text());
    // The parse has replaced the root, so the view has to be taken again from the new tree.
    ViewChildren();
    *isLoaded = data_.Element().hasChildNodes() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CZORCollection::Load(BSTR XPath, VARIANT_BOOL isDeepLoad, VARIANT_BOOL* isLoaded) {
    return Boundary("CZORCollection::Load()", [&](CActivity&) {
        return LoadWith(XPath, isLoaded, [&](IStrata* strata, BSTR path, BSTR* answer) {
            // The data set's object name is the relationship name that Init or _FullInit gave it.
            // Select receives it beside the path; SelectEx in LoadEx takes the order text instead.
            OwnedBstr root(data_.ObjectName().c_str());
            return strata->Select(root.Get(), path, isDeepLoad, answer);
        });
    });
}

HRESULT CZORCollection::LoadEx(BSTR XPath, BSTR sOrderByStatement, VARIANT_BOOL isDeepLoad,
                               VARIANT_BOOL* isLoaded) {
    return Boundary("CZORCollection::LoadEx()", [&](CActivity&) {
        return LoadWith(XPath, isLoaded, [&](IStrata* strata, BSTR path, BSTR* answer) {
            return strata->SelectEx(path, sOrderByStatement, isDeepLoad, answer);
        });
    });
}

HRESULT CZORCollection::put_xml(BSTR newVal) {
    return Boundary("CZORCollection::put_xml", [&](CActivity&) {
        // The view is dropped before the parse. If LoadXML throws, no handles into the old tree
        // remain, and the next call of View builds from whatever root the data set then has.
        view_.clear();
        hasView_ = false;
        data_.LoadXML(TextOf(newVal));
        ViewChildren();
        return S_OK;
    });
}

HRESULT CZORCollection::get_xml(BSTR* pVal) {
    return Boundary("CZORCollection::get_xml", [&](CActivity&) -> HRESULT {
        data_.EnsureElementExists();
        // Only a filtered collection with a view pays for a copy. Otherwise the root itself is
        // written out, with all its children.
        const XmlNode node = filtered_ && hasView_ ? CloneCollection() : data_.Element();
        return ReturnText(node.xml(), pVal);
    });
}

// Reads the data set directly and so ignores the filter, where get_xml writes only the view's
// nodes when one is set.
HRESULT CZORCollection::get_rawXml(BSTR* pVal) {
    return Boundary("CZORCollection::get_xml", [&](CActivity&) -> HRESULT {
        std::u16string xml;
        const HRESULT hr = data_.GetXML(xml);
        return FAILED(hr) ? hr : ReturnText(xml, pVal);
    });
}

XmlNode CZORCollection::CloneCollection() {
    CActivity activity("CZORCollection::CloneCollection()");
    try {
        // A shallow clone: the root element with its attributes but without its children, which
        // the loop adds from the view.
        XmlNode copy = data_.Element().cloneNode(false);
        if (!copy) Raise(13058, u"Clone Node Failed(%08X)", E_FAIL);
        for (const XmlNode& node : View()) {
            // The nodes are cloned because appendChild moves a node that already has a parent;
            // appending the originals would empty the collection's own tree.
            const HRESULT hr = copy.appendChild(node.cloneNode(true));
            if (FAILED(hr)) Raise(13058, u"Append Child Failed(%08X)", hr);
        }
        return copy;
    }
    CW_CATCH_INNER(activity)
}

// Takes every child node in document order, without testing its name, and restarts the
// enumeration. Without a root hasView_ stays false, so an empty view is not kept and View looks
// again next time.
void CZORCollection::ViewChildren() {
    view_.clear();
    cursor_ = 0;
    hasView_ = static_cast<bool>(data_.Element());
    viewIsChildren_ = hasView_;
    for (XmlNode node = data_.Element().firstChild(); node; node = node.nextSibling())
        view_.push_back(node);
}

HRESULT CZORCollection::ViewFilter() {
    Platform::XmlNodeList selected;
    // The three texts are joined into one XPath relative to the root. Child "Order", predicate
    // "[@Id=7]" and state part "[@das:state >= 4]" select "Order[@Id=7][@das:state >= 4]".
    const CBstr xpath = childName_ + predicatePart_ + statePart_;
    const HRESULT hr = data_.Element().selectNodes(xpath.c_str(), selected);
    view_.clear();
    cursor_ = 0;
    hasView_ = true;
    viewIsChildren_ = false;
    for (LONG i = 0; i < selected.length(); ++i) view_.push_back(selected.item(i));
    // The result is returned only after the view has been replaced, so a failed selection does not
    // leave the earlier nodes visible.
    return hr;
}

// Returns the live member, not a copy. Positions and iterators taken from it no longer hold once
// Forget, ViewChildren or ViewFilter has changed the view.
std::deque<XmlNode>& CZORCollection::View() {
    if (!hasView_) ViewChildren();
    return view_;
}

// Keeps cursor_ on the node it stood at. With nodes A B C D and cursor_ 3 (at D), forgetting B
// lowers cursor_ to 2, which is D again. Forgetting the node at the cursor leaves the number
// alone, and the next node moves into its place. A node not in the view changes nothing.
void CZORCollection::Forget(const XmlNode& node) {
    // Removals are mostly at either end of the view (loops from the first or the last
    // item); those cost nothing to look up.
    if (!view_.empty() && view_.back() == node) {
        view_.pop_back();
    } else if (!view_.empty() && view_.front() == node) {
        view_.pop_front();
        if (cursor_ > 0) --cursor_;
    } else {
        for (size_t i = 0; i < view_.size(); ++i) {
            if (!(view_[i] == node)) continue;
            view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(i));
            if (cursor_ > i) --cursor_;
            break;
        }
    }
    // Needed after pop_back at the end of an enumeration: three nodes with cursor_ 3 become two
    // nodes, and cursor_ must come down to 2.
    if (cursor_ > view_.size()) cursor_ = view_.size();
}

HRESULT CZORCollection::get_Count(LONG* pVal) {
    return Boundary("CZORCollection::get_Count", [&](CActivity&) -> HRESULT {
        // The count is that of the view, so a filter lowers it. Without a root it is 0 and no view
        // is built.
        if (pVal == nullptr) return E_POINTER;
        *pVal = data_.Element() ? static_cast<LONG>(View().size()) : 0;
        return S_OK;
    });
}

// Scans for each '@', reads the name after it and overwrites it with the schema's spelling. If
// getProperty answers "id" with a property spelt "Id", "[@id=7]" becomes "[@Id=7]". Names that are
// no property of the child object stay as written.
CBstr CZORCollection::doPredicates(const CBstr& text) const {
    CActivity activity("CZORCollection::doPredicates()");
    try {
        MetaLibrary::CMetaModel* model = GetMetaSchema(data_.SchemaName().c_str());
        if (model == nullptr)
            throw CoreLibrary::XError(
                13058, CBstr(u"Unable to obtain meta for model ") + data_.SchemaName());
        const MetaLibrary::CMetaObject* object = model->getObject(childName_.c_str());
        if (object == nullptr)
            throw CoreLibrary::XError(13058, CBstr(u"Unable to obtain object ") + childName_ +
                                                 u" from model " + model->getName());
        std::u16string result = text.c_str();
        for (size_t at = result.find(u'@'); at != std::u16string::npos;
             at = result.find(u'@', at + 1)) {
            size_t end = at + 1;
            while (end < result.size() && IsNameCharacter(result[end])) ++end;
            // An '@' with no name after it, as in "@*", is passed over.
            if (end == at + 1) continue;
            const std::u16string name = result.substr(at + 1, end - at - 1);
            const MetaLibrary::CMetaProperty* property = object->getProperty(name.c_str());
            if (property != nullptr) {
                const std::u16string spelt = property->getName().c_str();
                // Only a spelling of equal length is put in, so the text never grows or shrinks
                // and the scan can go on from `at` without adjusting it.
                if (spelt.size() == name.size()) result.replace(at + 1, name.size(), spelt);
            }
        }
        return CBstr(result.c_str());
    }
    CW_CATCH_INNER(activity)
}

// Tries a number first, then an object, then a text, so the text "3" means position 3 and not a
// predicate. Not finding a node is no error here: the result is S_OK with `node` left null, and
// the caller decides what that means.
HRESULT CZORCollection::Find(const VARIANT& index, bool respell, bool objects, XmlNode& node,
                             LONG* position) {
    *position = kNoPosition;
    VARIANT converted;
    VariantInit(&converted);
    if (SUCCEEDED(VariantChangeType(&converted, &index, 0, VT_I4))) {
        *position = converted.lVal;
        std::deque<XmlNode>& view = View();
        if (*position >= 0 && static_cast<size_t>(*position) < view.size())
            node = view[static_cast<size_t>(*position)];
        return S_OK;
    }
    // Script callers may pass a variant that refers to another one. The type test below needs the
    // inner one; VariantChangeType follows the reference by itself.
    const VARIANT& value =
        index.vt == (VT_BYREF | VT_VARIANT) && index.pvarVal != nullptr ? *index.pvarVal : index;
    if (objects && (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN)) {
        ComPtr<IZORObject> object;
        // punkVal serves both types, because the two pointers share one place in the variant and
        // IDispatch derives from IUnknown.
        if (value.punkVal == nullptr || FAILED(value.punkVal->QueryInterface(
                                            IID_IZORObject, object.ReleaseAndGetVoidAddress())))
            return E_INVALIDARG;
        ComPtr<IDispatch> element;
        HRESULT hr = object->get__xmlElement(element.ReleaseAndGetAddressOf());
        return FAILED(hr) ? hr : Platform::XmlNodeFromDispatch(element.Get(), node);
    }
    if (FAILED(VariantChangeType(&converted, &index, 0, VT_BSTR))) return E_INVALIDARG;
    // The text is copied before VariantClear frees the converted string.
    CBstr predicate(TextOf(converted.bstrVal).c_str());
    VariantClear(&converted);
    if (respell) predicate = doPredicates(predicate);
    // The predicate is put after the child name, "Order" and "[@Id=7]" giving "Order[@Id=7]". It
    // searches the root and not the view, so it can also reach nodes that a filter leaves out.
    data_.Element().selectSingleNode((childName_ + predicate).c_str(), node);
    return S_OK;
}

// The wrapper gets the node itself. *item is written only on success, and the caller then owns the
// reference in it.
HRESULT CZORCollection::Wrap(const XmlNode& node, VARIANT* item) const {
    ComPtr<IZORObject> object;
    const HRESULT hr = CZORObject::New(data_.SchemaName().c_str(), childName_.c_str(), u"", node,
                                       object.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    item->vt = VT_DISPATCH;
    item->pdispVal = object.Detach();
    return S_OK;
}

HRESULT CZORCollection::get_Item(VARIANT index, VARIANT* pVal) {
    return Boundary("CZORCollection::get_Item", [&](CActivity&) -> HRESULT {
        if (pVal == nullptr) return E_POINTER;
        // Releases what the caller's variant held, so it must come in initialised. It is then set
        // to a null object, which is what every return without an item leaves in it.
        VariantClear(pVal);
        pVal->vt = VT_DISPATCH;
        pVal->pdispVal = nullptr;
        if (!data_.Element()) return S_FALSE;
        XmlNode node;
        LONG position = -1;
        const HRESULT hr = Find(index, true, false, node, &position);
        const bool byPosition = position != kNoPosition;
        if (FAILED(hr)) return hr;
        // Positions start at 0: with three items, Item(3) raises "Item(3) out of range", and so
        // does a negative number. A predicate that matches nothing returns S_OK with the null
        // object instead.
        if (!node && byPosition) Raise(13064, u"Item(%i) out of range", position);
        return node ? Wrap(node, pVal) : S_OK;
    });
}

HRESULT CZORCollection::put_Item(VARIANT index, VARIANT newVal) {
    return Boundary("CZORCollection::put_Item", [&](CActivity&) -> HRESULT {
        // The text lookup below needs a root to search, even in a collection that was never
        // loaded.
        data_.EnsureElementExists();
        XmlNode node;
        LONG position = -1;
        VARIANT converted;
        VariantInit(&converted);
        if (SUCCEEDED(VariantChangeType(&converted, &index, 0, VT_I4))) {
            position = converted.lVal;
            std::deque<XmlNode>& view = View();
            if (position >= 0 && static_cast<size_t>(position) < view.size())
                node = view[static_cast<size_t>(position)];
        } else if (SUCCEEDED(VariantChangeType(&converted, &index, 0, VT_BSTR))) {
            // A text is an XPath relative to the root, taken as it is.
            data_.Element().selectSingleNode(TextOf(converted.bstrVal), node);
            VariantClear(&converted);
        } else {
            return E_INVALIDARG;
        }
        if (!node) return E_FAIL;
        const VARIANT& value = newVal.vt == (VT_BYREF | VT_VARIANT) ? *newVal.pvarVal : newVal;
        ComPtr<IZORObject> object;
        if (value.vt != VT_DISPATCH || value.pdispVal == nullptr ||
            FAILED(
                value.pdispVal->QueryInterface(IID_IZORObject, object.ReleaseAndGetVoidAddress())))
            return E_INVALIDARG;
        ComPtr<IDispatch> element;
        XmlNode replacement;
        HRESULT hr = object->get__xmlElement(element.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) hr = Platform::XmlNodeFromDispatch(element.Get(), replacement);
        // replaceChild accepts only a direct child of the root as the old node, so an XPath that
        // reached deeper fails here.
        if (SUCCEEDED(hr)) hr = data_.Element().replaceChild(replacement, node);
        // Puts the new node where the old one stood, so the view keeps its length, order and
        // cursor. When no view has been built there is nothing to patch, as View will read the
        // changed tree.
        if (SUCCEEDED(hr))
            for (XmlNode& entry : view_)
                if (entry == node) entry = replacement;
        return hr;
    });
}

}  // namespace Brenmoor::Lattice
