// CDataSet: related objects, the business objects made over elements, and the save
// (see CDataSet.h).
#include "CWDAL/IStrata.h"
#include "MetaLibrary/MetaObject.h"
#include "Platform/Xml/XmlDispatch.h"
#include "Plinth/cwtry"
#include "ZORBusinessObjects/CDataSet.h"
#include "ZORBusinessObjects/CZORCollection.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/IZORObject.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using Platform::ComPtr;

namespace {

// The object a value holds: VT_DISPATCH, a reference to one, or a reference to a
// variant that holds one; null otherwise.
IDispatch* DispatchOf(const VARIANT& value) {
    // A script that passes a variable by reference sends a VARIANT pointing to another VARIANT.
    // One such level is unwrapped here before the type is tested.
    const VARIANT& v =
        value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr ? *value.pvarVal : value;
    // The pointer may itself be null, so callers need just one null test for both an empty
    // reference and a value of the wrong type.
    if (v.vt == VT_DISPATCH) return v.pdispVal;
    if (v.vt == (VT_BYREF | VT_DISPATCH) && v.ppdispVal != nullptr) return *v.ppdispVal;
    return nullptr;
}

// The element behind a business object's _xmlElement.
template <typename Object>
HRESULT ElementOf(Object* object, XmlNode& element) {
    // Objects and collections both offer get__xmlElement, so one template serves both. The
    // temporary dispatch wrapper is released on return, while the node stays with the caller.
    ComPtr<IDispatch> node;
    HRESULT hr = object->get__xmlElement(node.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = Platform::XmlNodeFromDispatch(node.Get(), element);
    return hr;
}

// Whether the write leaves a member of a collection alone: stored, live and unchanged
// (das:state 5) with no related objects below it. The data access server passes such a
// member over, so posting it would cost only its text and the parse of that text.
bool LeftAlone(const XmlNode& member) {
    if (member.nodeType() != NODE_ELEMENT || member.getAttribute(kStateAttribute) != u"5")
        return false;
    // An unchanged member can still have changed objects beneath it, so one child element is
    // enough to have it posted. Text and other node kinds do not count.
    for (XmlNode child = member.firstChild(); child; child = child.nextSibling())
        if (child.nodeType() == NODE_ELEMENT) return false;
    return true;
}

// The collection's XML without the members its write leaves alone.
std::u16string ChangedMembersXml(const XmlNode& collection) {
    // A shallow clone keeps the collection's own tag and attributes but none of its members.
    XmlNode posted = collection.cloneNode(false);
    for (XmlNode member = collection.firstChild(); member; member = member.nextSibling()) {
        if (LeftAlone(member)) continue;
        // Members are cloned because appending the originals would move them out of the live tree.
        // Of three members, one in state 5 without children, one in state 5 with a child element
        // and one in another state, the last two are posted.
        const HRESULT hr = posted.appendChild(member.cloneNode(true));
        if (FAILED(hr)) Raise(13058, u"Append Child Failed(%08X)", hr);
    }
    return posted.xml();
}

}  // namespace

CBstr CDataSet::GetRelationshipXPathKeys(const MetaLibrary::CMetaRelationship& relationship) const {
    CActivity activity("CDataSet::GetRelationshipXPathKeys");
    try {
        CBstr keys;
        // An empty result is a meaningful answer: GetRelationship takes it as a sign that there is
        // nothing to load by.
        if (!element_) return keys;
        for (int i = 0; i < relationship.getKeyCount(); ++i) {
            const CBstr name = relationship.getKey(i)->getPKey();
            std::optional<std::u16string> value = ValueOf(element_, name.c_str());
            // A key without a value on the element adds no predicate. Two keys A and B with values
            // give two predicates in a row, [@A=...][@B=...], and both must match. The value goes
            // through EncodeXPath because it is data placed inside an expression.
            if (value) keys += CBstr(u"[@") + name + u"=" + EncodeXPath(value->c_str()) + u"]";
        }
        return keys;
    }
    CW_CATCH_INNER(activity)
}

// Gives the related object or collection as a business object over a node of this element's tree.
// A node already there is used as it is; otherwise the data is loaded by key and its node is
// attached, so parent and child share one tree.
HRESULT CDataSet::GetRelationship(const MetaLibrary::CMetaRelationship& relationship,
                                  VARIANT* result) {
    CActivity activity("CDataSet::GetRelationship");
    try {
        VariantClear(result);
        EnsureElementExists();
        const CBstr name = relationship.getName();
        XmlNode existing;
        // The related node is looked up by the relationship's name. If it is found, the business
        // object is made over it and no load takes place, which keeps unsaved changes in it.
        element_.selectSingleNode(name.c_str(), existing);
        const CBstr keys = GetRelationshipXPathKeys(relationship);
        // For schema S, object O, one key K and relationship R the path is S/O[@K=...]/R, so the
        // related data is addressed through its parent.
        const CBstr path = schemaName_ + u"/" + objectName_ + keys + u"/" + name;
        const MetaLibrary::CMetaObject* child = relationship.getChildObject();
        const CBstr childName = child != nullptr ? child->getName() : CBstr();
        XmlNode loaded;
        if (relationship.isCollection()) {
            activity.SetAction("Collection");
            if (FAILED(CreateCollection(objectName_.c_str(), name.c_str(), childName.c_str(),
                                        path.c_str(), existing, result)))
                Raise(13058, u"Failed to Create Collection(%s) for Relationship(%s)",
                      childName.c_str(), name.c_str());
            if (existing) return S_OK;
            ComPtr<IZORCollection> collection;
            // The VARIANT carries only IDispatch, while Load and get__xmlElement are called here
            // through the typed interface.
            result->pdispVal->QueryInterface(IID_IZORCollection,
                                             collection.ReleaseAndGetVoidAddress());
            VARIANT_BOOL isLoaded = VARIANT_FALSE;
            OwnedBstr pathText(path.c_str());
            // A parent without key values, such as one not yet saved, has no related data to
            // fetch. The load is then skipped and the empty collection is attached all the same.
            // isLoaded is not examined, so finding no rows is no error.
            if (keys.Length() > 0 &&
                FAILED(collection->Load(pathText.Get(), VARIANT_FALSE, &isLoaded)))
                Raise(13058, u"Error loading collection, name=[%s], xpath=[%s]", childName.c_str(),
                      path.c_str());
            if (FAILED(ElementOf(collection.Get(), loaded)))
                Raise(13058, u"Internal Error: CZORCollection::get__xmlElement failed");
            // Attaching the node, not a copy, lets changes made through the returned collection
            // appear in the parent's XML, which a later save of the parent posts.
            if (FAILED(element_.appendChild(loaded)))
                Raise(13058, u"Internal Error: appendChild failed");
            return S_OK;
        }
        activity.SetAction("Object");
        // The single-object branch follows the same steps. The object is created under the child's
        // name, while the path still ends in the relationship's name.
        if (FAILED(CreateObject(childName.c_str(), path.c_str(), existing, result)))
            Raise(13058, u"Failed to Create Object(%s) for Relationship(%s)", childName.c_str(),
                  name.c_str());
        if (existing) return S_OK;
        ComPtr<IZORObject> object;
        result->pdispVal->QueryInterface(IID_IZORObject, object.ReleaseAndGetVoidAddress());
        VARIANT_BOOL isLoaded = VARIANT_FALSE;
        OwnedBstr pathText(path.c_str());
        // As for a collection, only a failed load raises; an object that is not found is still
        // attached.
        if (keys.Length() > 0 && FAILED(object->Load(pathText.Get(), VARIANT_FALSE, &isLoaded)))
            Raise(13058, u"Error loading object, name=[%s], xpath=[%s]", childName.c_str(),
                  path.c_str());
        if (FAILED(ElementOf(object.Get(), loaded)))
            Raise(13058, u"Internal Error: CZORObject::get__xmlElement failed");
        // From here on the returned object and this data set hold the same node.
        if (FAILED(element_.appendChild(loaded)))
            Raise(13058, u"Internal Error: XML appendChild failed");
        return S_OK;
    }
    CW_CATCH_INNER(activity)
}

HRESULT CDataSet::SetRelationship(const MetaLibrary::CMetaRelationship& relationship,
                                  const VARIANT& value) {
    CActivity activity("CDataSet::SetRelationship");
    try {
        IDispatch* object = DispatchOf(value);
        if (object == nullptr) return E_FAIL;
        XmlNode element;
        // Starting from failure covers a value that lacks the interface the relationship calls
        // for, such as a single object given to a collection relationship.
        HRESULT hr = E_FAIL;
        if (relationship.isCollection()) {
            ComPtr<IZORCollection> collection;
            if (SUCCEEDED(object->QueryInterface(IID_IZORCollection,
                                                 collection.ReleaseAndGetVoidAddress())))
                hr = ElementOf(collection.Get(), element);
        } else {
            ComPtr<IZORObject> business;
            if (SUCCEEDED(
                    object->QueryInterface(IID_IZORObject, business.ReleaseAndGetVoidAddress())))
                hr = ElementOf(business.Get(), element);
        }
        // The checks come before the element is created or changed, so a refused value leaves the
        // data set as it was.
        if (FAILED(hr)) return E_FAIL;
        EnsureElementExists();
        XmlNode existing;
        element_.selectSingleNode(relationship.getName().c_str(), existing);
        // Replacing an existing node keeps a second one of that name from being added. The value's
        // own node goes into the tree, not a copy.
        return existing ? element_.replaceChild(element, existing) : element_.appendChild(element);
    }
    CW_CATCH_INNER(activity)
}

HRESULT CDataSet::CreateCollection(const WCHAR* parentObject, const WCHAR* relationship,
                                   const WCHAR* childObject, const WCHAR* objectPath,
                                   const XmlNode& existing, VARIANT* result) const {
    CActivity activity("CDataSet::CreateCollection");
    try {
        VariantClear(result);
        ComPtr<IZORCollection> collection;
        // An empty `existing` makes a collection without content, which GetRelationship then
        // loads; otherwise the collection works over the node given.
        const HRESULT hr =
            CZORCollection::New(schemaName_.c_str(), parentObject, relationship, childObject,
                                objectPath, existing, collection.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        result->vt = VT_DISPATCH;
        // The single reference moves into the VARIANT, so whoever clears the VARIANT releases the
        // collection.
        result->pdispVal = collection.Detach();
        return S_OK;
    }
    CW_CATCH_INNER(activity)
}

HRESULT CDataSet::CreateObject(const WCHAR* objectName, const WCHAR* objectPath,
                               const XmlNode& existing, VARIANT* result) const {
    CActivity activity("CDataSet::CreateObject");
    try {
        // The result is emptied first, so it holds nothing if creation fails. The caller must pass
        // an initialised VARIANT.
        VariantClear(result);
        ComPtr<IZORObject> object;
        const HRESULT hr = CZORObject::New(schemaName_.c_str(), objectName, objectPath, existing,
                                           object.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        result->vt = VT_DISPATCH;
        result->pdispVal = object.Detach();
        return S_OK;
    }
    CW_CATCH_INNER(activity)
}

HRESULT CDataSet::Save(std::u16string& keys, bool collection) {
    CActivity activity("CDataSet::Save");
    try {
        ComPtr<IStrata> strata;
        // The server object lives only for this call; the ComPtr releases it on every way out,
        // exceptions included.
        HRESULT hr = CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_ALL, IID_IStrata,
                                      strata.ReleaseAndGetVoidAddress());
        if (FAILED(hr) || !strata) Raise(13058, u"Failed(%08X) to create Strata instance", hr);
        // The result of this call is also what Save returns in the end, as a failed write leaves
        // through an exception.
        hr = EnsureElementExists();
        // A collection is posted without its unchanged members, while a single object is posted
        // whole with everything below it.
        const std::u16string xml = collection ? ChangedMembersXml(element_) : element_.xml();
        activity.SetAction("Write");
        OwnedBstr data(xml), path(objectPath_.c_str()), written;
        const HRESULT write = strata->Write(data.Get(), path.Get(), written.Out());
        // The failure is raised before the keys are taken and the element is normalised. The marks
        // for pending changes and deletions are thus not touched here and the save can be tried
        // again.
        if (FAILED(write)) ThrowComFailure(write);
        keys = written.Text();
        // Normalising works on the live element, not on the posted text, so it also covers members
        // that were left out of the write. Callers that keep lists of nodes must rebuild them
        // afterwards, as CZORCollection::Save does.
        NormaliseNode(element_);
        return hr;
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Lattice
