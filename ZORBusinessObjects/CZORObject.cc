// CZORObject: the members of IZORObject (see CZORObject.h). Late binding and the
// schema members are in ZORObjectDispatch.cc.
#include "ZORBusinessObjects/CZORObject.h"

#include "CWDAL/IStrata.h"
#include "MetaLibrary/DataAccess.h"
#include "MetaLibrary/MetaModel.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "ZORBusinessObjects/CExeModule.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using Platform::ComPtr;

namespace {

// The parameter is a handle to the node, so the attribute is written into the caller's tree and
// not into a copy.
HRESULT WriteState(XmlNode element, const WCHAR* state) {
    return element.setAttribute(kStateAttribute, state);
}

}  // namespace

HRESULT CZORObject::New(const WCHAR* schemaName, const WCHAR* objectName, const WCHAR* objectPath,
                        const XmlNode& element, IZORObject** object) {
    *object = nullptr;
    ComPtr<CZORObject> created(new (std::nothrow) CZORObject());
    if (!created) return E_OUTOFMEMORY;
    // _FullInit without the round trip through BSTRs: items of large documents are
    // wrapped one by one.
    const HRESULT hr = Boundary("CZORObject::_FullInit()", [&](CActivity&) {
        // The result is held back while the schema object is bound. An unknown schema or object
        // raises, and that error then takes precedence over a failed Init of the data set.
        const HRESULT init = created->data_.Init(schemaName, objectName, objectPath);
        created->BindSchemaObject(schemaName, objectName);
        return init;
    });
    if (FAILED(hr)) return hr;
    // A null element leaves the object empty; get_Value then answers S_FALSE until something is
    // loaded or set.
    if (element) created->data_.SetElement(element);
    *object = created.Detach();
    return S_OK;
}

HRESULT CZORObject::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IZORObject ? S_OK : S_FALSE;
}

// Looks the name up as a property first and as a relationship second, so a property wins if both
// carry the name. The variant is cleared before the checks that follow and stays empty when they
// end the call.
HRESULT CZORObject::get_Value(BSTR name, VARIANT* pVal) {
    return Boundary("CZORObject::get_Value", [&](CActivity&) -> HRESULT {
        if (pVal == nullptr) return E_POINTER;
        VariantClear(pVal);
        if (SysStringLen(name) == 0) return E_INVALIDARG;
        // Tested before object_, so an object without an element answers S_FALSE even when no
        // schema object is bound.
        if (!data_.Element()) return S_FALSE;
        if (object_ == nullptr) Raise(13056, u"Not a valid object, m_pObject is NULL");
        if (const auto* property = object_->getProperty(name))
            return data_.GetProperty(*property, pVal);
        if (const auto* relationship = object_->getRelationship(name))
            return data_.GetRelationship(*relationship, pVal);
        Raise(13061, u"Property or relationship not found - name=[%s]", name);
    });
}

// Uses the same lookup order as get_Value but does not ask for an element first; MergeSaveKeys,
// which calls it for each key, makes sure of one beforehand.
HRESULT CZORObject::put_Value(BSTR name, VARIANT newVal) {
    return Boundary("CZORObject::put_Value()", [&](CActivity&) -> HRESULT {
        if (SysStringLen(name) == 0) return E_INVALIDARG;
        if (object_ == nullptr) Raise(13056, u"Not a valid object, m_pObject is NULL");
        if (const auto* property = object_->getProperty(name))
            return data_.SetProperty(*property, newVal);
        if (const auto* relationship = object_->getRelationship(name))
            return data_.SetRelationship(*relationship, newVal);
        Raise(13061, u"CZORObject::put_Value - property or relationship not found - name [%s]",
              name);
    });
}

HRESULT CZORObject::get_xml(BSTR* pVal) {
    return Boundary("CZORObject::get_xml()", [&](CActivity&) {
        std::u16string xml;
        const HRESULT hr = data_.GetXML(xml);
        return FAILED(hr) ? hr : ReturnText(xml, pVal);
    });
}

// Replaces only the data. object_ stays bound, so names are still looked up in the schema object
// chosen by Init, _FullInit or New.
HRESULT CZORObject::put_xml(BSTR newVal) {
    return Boundary("CZORObject::put_xml",
                    [&](CActivity&) { return data_.LoadXML(TextOf(newVal)); });
}

// object_ points into the schema model and is not freed here. When the schema is missing it keeps
// its earlier value; when only the object is missing it becomes null, and get_Value and put_Value
// then raise 13056.
void CZORObject::BindSchemaObject(const WCHAR* schemaName, const WCHAR* objectName) {
    MetaLibrary::CMetaModel* model = GetMetaSchema(schemaName);
    if (model == nullptr) Raise(13060, u"Schema [%s] not found", schemaName);
    object_ = model->getObject(objectName);
    if (object_ == nullptr) Raise(13060, u"Object [%s] not found in schema", objectName);
}

// Binds before touching the data set, so an unknown name leaves the data as it was. Schema "Crm"
// and object "Customer" give the path "Crm/Customer".
HRESULT CZORObject::Init(BSTR schemaName, BSTR objectName) {
    return Boundary("CZORObject::Init()", [&](CActivity&) {
        const std::u16string schema = TextOf(schemaName), name = TextOf(objectName);
        BindSchemaObject(schema.c_str(), name.c_str());
        return data_.Init(schema.c_str(), name.c_str(), (schema + u"/" + name).c_str());
    });
}

HRESULT CZORObject::_FullInit(BSTR schemaName, BSTR objectName, BSTR XPath) {
    return Boundary("CZORObject::_FullInit()", [&](CActivity&) {
        const std::u16string schema = TextOf(schemaName), name = TextOf(objectName);
        // Here the data set is initialised first, so it already has the new names and path if the
        // binding then raises.
        const HRESULT hr = data_.Init(schema.c_str(), name.c_str(), TextOf(XPath).c_str());
        BindSchemaObject(schema.c_str(), name.c_str());
        return hr;
    });
}

// Builds one predicate for each parameter of the object's default select, in its order: parameters
// Id and Region give "[@Id=...][@Region=...]", with the values as EncodeXPath writes them. A
// parameter whose value the element lacks is left out, so the text can name fewer keys or be
// empty.
CBstr CZORObject::GetObjectKeys() const {
    CActivity activity("CZORObject::GetObjectKeys()");
    try {
        const MetaLibrary::CDataAccess* select =
            object_ != nullptr ? object_->getDefaultSelect() : nullptr;
        if (select == nullptr) Raise(13056, u"CZORObject::GetObjectKeys() CDataAccess not found");
        CBstr keys;
        for (int i = 0; i < select->getParameterCount(); ++i) {
            const MetaLibrary::CParameter* parameter = select->getParameter(i);
            if (parameter == nullptr)
                Raise(13056, u"CZORObject::GetObjectKeys() CParameter not found");
            // Without an element there are no values to read; the loop then only checks that every
            // parameter exists.
            if (!data_.Element()) continue;
            const CBstr name = parameter->getName();
            std::optional<std::u16string> value = CDataSet::ValueOf(data_.Element(), name.c_str());
            if (value)
                keys += CBstr(u"[@") + name + u"=" + CDataSet::EncodeXPath(value->c_str()) + u"]";
        }
        return keys;
    }
    CW_CATCH_INNER(activity)
}

HRESULT CZORObject::Load(BSTR XPath, VARIANT_BOOL isDeepLoad, VARIANT_BOOL* isLoaded) {
    return Boundary("CZORObject::Load()", [&](CActivity& activity) -> HRESULT {
        if (isLoaded == nullptr) return E_POINTER;
        *isLoaded = VARIANT_FALSE;
        const std::u16string xpath = TextOf(XPath);
        const std::u16string schema = data_.SchemaName().c_str();
        const std::u16string prefix = schema + u"/";
        std::u16string path;
        // For schema "Crm" and object "Customer", a text starting with "crm/" is used as it
        // stands. "[@Id=7]" and "Customer[@Id=7]" both become "Crm/Customer[@Id=7]". An empty text
        // becomes "Crm/Customer" followed by the keys of the element now held, which reloads the
        // same object.
        if (xpath.size() >= prefix.size() &&
            Platform::CompareNoCaseAscii(std::u16string_view(xpath).substr(0, prefix.size()),
                                         prefix) == 0) {
            path = xpath;
        } else {
            path = prefix;
            if (xpath.empty() || xpath[0] == u'[') path += data_.ObjectName().c_str();
            path += xpath.empty() ? std::u16string(GetObjectKeys().c_str()) : xpath;
        }
        data_.SetObjectPath(path.c_str());
        // Must come after the path is built, because GetObjectKeys reads the key values from the
        // element dropped here.
        data_.SetElement(XmlNode());
        activity.SetAction("Select");
        ComPtr<IStrata> strata;
        HRESULT hr = CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_ALL, IID_IStrata,
                                      strata.ReleaseAndGetVoidAddress());
        if (FAILED(hr) || !strata) Raise(13058, u"Failed(%08X) to create Strata instance", hr);
        OwnedBstr query(path), answer;
        hr = strata->SelectObject(query.Get(), isDeepLoad, answer.Out());
        if (FAILED(hr)) ThrowComFailure(hr);
        // An empty answer is not an error: the object gets an empty element that can be filled,
        // and *isLoaded stays false.
        if (SysStringLen(answer.Get()) == 0) return data_.EnsureElementExists(), S_OK;
        data_.LoadXML(answer.Text());
        *isLoaded = VARIANT_TRUE;
        return S_OK;
    });
}

// A path that is already set is kept, even if the key values have changed since. Otherwise it is
// built from schema, object name and keys, such as "Crm/Customer[@Id=...]".
void CZORObject::EnsureSavePath() {
    if (data_.ObjectPath().Length() > 0) return;
    data_.SetObjectPath(data_.SchemaName() + u"/" + data_.ObjectName() + GetObjectKeys());
}

// `keys` is XML whose root element carries the key values as attributes. Each is written through
// put_Value, so each must name a property or relationship of the schema object.
void CZORObject::MergeSaveKeys(const std::u16string& keys) {
    CActivity activity("CZORObject::MergeSaveKeys()");
    try {
        // A write that names no keys leaves nothing to merge.
        if (keys.empty()) return;
        CDataSet parsed;
        parsed.LoadXML(keys);
        data_.EnsureElementExists();
        Platform::XmlNamedNodeMap attributes = parsed.Element().attributes();
        if (!attributes) Raise(13056, u"Failed(%08X) to get attributes from xml element", E_FAIL);
        for (LONG i = 0; i < attributes.length(); ++i) {
            const XmlNode attribute = attributes.item(i);
            const std::u16string name = attribute.nodeName();
            // The DOM lists namespace declarations among the attributes. put_Value would look them
            // up as properties, fail, and so end the merge.
            if (name == u"xmlns" || name.starts_with(u"xmlns:")) continue;
            const std::u16string value = attribute.nodeValue().value_or(u"");
            OwnedBstr nameText(name);
            VARIANT v;
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
            const HRESULT hr = put_Value(nameText.Get(), v);
            // Freed before the result is tested, because Raise leaves the loop and the string
            // would otherwise be lost.
            VariantClear(&v);
            // put_Value has a Boundary of its own and reports by result, so a failure has to be
            // raised again here to stop the save.
            if (FAILED(hr))
                Raise(13056, u"Could not update object with key - name[%s],value[%s]", name.c_str(),
                      value.c_str());
        }
    }
    CW_CATCH_INNER(activity)
}

HRESULT CZORObject::Save() {
    return Boundary("CZORObject::Save()", [&](CActivity&) -> HRESULT {
        // The path must exist before the data set writes. For an object without one it is made
        // from the key values the element holds at this point.
        EnsureSavePath();
        std::u16string keys;
        if (FAILED(data_.Save(keys))) Raise(13056, u"CDataSet::Save() Method failed");
        MergeSaveKeys(keys);
        // Written after the merge, so the state ends as 5 whatever put_Value did to the element.
        return data_.Element() ? WriteState(data_.Element(), u"5") : S_OK;
    });
}

HRESULT CZORObject::Delete() {
    return Boundary("CZORObject::Delete()", [&](CActivity&) -> HRESULT {
        if (!data_.Element()) Raise(13056, u"The object holds no element to delete");
        bool stored = false;
        const HRESULT hr = CDataSet::SetDALStateDeleted(data_.Element(), &stored);
        // Without the `stored` flag there is nothing to write: the method ends with the result of
        // the marking and makes no save.
        if (FAILED(hr) || !stored) return hr;
        EnsureSavePath();
        std::u16string keys;
        if (FAILED(data_.Save(keys))) Raise(13056, u"CDataSet::Save() Method failed");
        // Follows the save, which therefore still sees the state that SetDALStateDeleted left.
        // Unlike Save, the returned keys are not merged.
        if (data_.Element()) WriteState(data_.Element(), u"4");
        return hr;
    });
}

HRESULT CZORObject::Transform(VARIANT stylesheet, BSTR* xmlString) {
    return Boundary("CZORObject::Transform()", [&](CActivity&) {
        // An object that was never loaded is transformed as an empty element instead of failing
        // for want of one.
        data_.EnsureElementExists();
        std::u16string text;
        const HRESULT hr = CDataSet::Transform(stylesheet, data_.Element(), text);
        return FAILED(hr) ? hr : ReturnText(text, xmlString);
    });
}

// CZORCollection's Find and put_Item use this to get from an object to its node, so an element is
// created if there is none. Success codes other than S_OK are reported as S_OK.
HRESULT CZORObject::get__xmlElement(IDispatch** pVal) {
    return Boundary("CZORObject::get__xmlElement()", [&](CActivity&) -> HRESULT {
        if (pVal == nullptr) return E_POINTER;
        data_.EnsureElementExists();
        const HRESULT hr = Platform::XmlNodeToDispatch(data_.Element(), pVal);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT CZORObject::put__xmlElement(IDispatch* newVal) {
    return Boundary("CZORObject::put__xmlElement()", [&](CActivity&) {
        XmlNode element;
        if (newVal != nullptr) Platform::XmlNodeFromDispatch(newVal, element);
        // Null and nodes of other kinds, such as a document or an attribute, end up as a null
        // element. It is still stored, so the object loses what it held, and the call returns
        // E_FAIL.
        if (element.nodeType() != NODE_ELEMENT) element = XmlNode();
        data_.SetElement(element);
        return element ? S_OK : E_FAIL;
    });
}

HRESULT CZORObject::get_Model(BSTR* pVal) { return ReturnText(data_.SchemaName().c_str(), pVal); }

HRESULT CZORObject::get__ObjectName(BSTR* pVal) {
    return ReturnText(data_.ObjectName().c_str(), pVal);
}

}  // namespace Brenmoor::Lattice
