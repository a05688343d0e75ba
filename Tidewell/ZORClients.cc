/*
 * Wraps the COM calls to the data access server and its business objects so that callers pass
 * std::u16string and get exceptions instead of HRESULTs. Each call makes its BSTRs for its own
 * duration, runs the COM method through one of the two Check overloads, and copies text results
 * out. Which overload is used decides the error a caller sees: the COM error itself, or a fixed
 * message under number 768. A holder has to be initialised with Init or FullInit as its COM object
 * requires; nothing here tracks that state.
 */
#include "Tidewell/ZORClients.h"

#include "Platform/Com/ComCall.h"
#include "Plinth/XError.h"
#include "Tidewell/Raise.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::XError;
using Platform::ComPtr;
using Platform::OwnedBstr;
using Platform::ThrowComFailure;

namespace {

const char16_t* const kObjectFailed = u"ZORObject method failed";
const char16_t* const kCollectionFailed = u"ZORCollection method failed";

// Keeps the call's own HRESULT in the exception. Success codes other than S_OK, such as S_FALSE,
// pass.
void Check(HRESULT hr) {
    if (FAILED(hr)) ThrowComFailure(hr);
}

// The HRESULT is dropped here, so callers see the same message whatever the cause of the failure.
void Check(HRESULT hr, const char16_t* failure) {
    if (FAILED(hr)) throw XError(768, failure);
}

// The three failures (ProgID not registered, creation refused, success with a null pointer) share
// one message. The || order matters: clsid is used only after the lookup has filled it.
template <typename Interface>
ComPtr<Interface> CreateByProgId(const WCHAR* progId, REFIID iid, const char16_t* failure) {
    CLSID clsid{};
    ComPtr<Interface> object;
    if (FAILED(CLSIDFromProgID(progId, &clsid)) ||
        FAILED(
            CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddress())) ||
        !object) {
        throw XError(768, failure);
    }
    return object;
}

// A VT_I4 variant owns no memory, so the result can be passed as a temporary and needs no
// VariantClear.
VARIANT Index(LONG i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = i;
    return v;
}

}  // namespace

// Created by class identifier, so no ProgID lookup takes part, and the failure has its own number,
// 770.
ComPtr<IStrata> CreateStrata() {
    ComPtr<IStrata> strata;
    if (FAILED(CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_ALL, IID_IStrata,
                                strata.ReleaseAndGetVoidAddress())) ||
        !strata) {
        throw XError(770, u"Could not create Strata object");
    }
    return strata;
}

std::u16string SelectObject(IStrata* strata, const std::u16string& path) {
    OwnedBstr query(path), result;
    Check(strata->SelectObject(query.Get(), VARIANT_FALSE, result.Out()));
    return result.Text();
}

void WriteCollection(IStrata* strata, const std::u16string& xml, const std::u16string& path) {
    // The call hands back keys that no caller here needs; they are received because the method has
    // an output for them, then dropped.
    OwnedBstr data(xml), where(path), keys;
    Check(strata->WriteCollection(data.Get(), where.Get(), keys.Out()));
}

// ---- ZORObjectClient ----------------------------------------------------------------

ZORObjectClient::ZORObjectClient()
    : object_(CreateByProgId<IZORObject>(kZORObjectProgId, IID_IZORObject,
                                         u"Failed to create ZORObject instance")) {}

// Takes over the caller's reference and does not test for null; Item passes an object only after
// its QueryInterface succeeded.
ZORObjectClient::ZORObjectClient(ComPtr<IZORObject> object) : object_(std::move(object)) {}

void ZORObjectClient::Init(const std::u16string& schema, const std::u16string& object) {
    OwnedBstr s(schema), o(object);
    Check(object_->Init(s.Get(), o.Get()));
}

void ZORObjectClient::FullInit(const std::u16string& schema, const std::u16string& object,
                               const std::u16string& path) {
    OwnedBstr s(schema), o(object), p(path);
    Check(object_->_FullInit(s.Get(), o.Get(), p.Get()));
}

// Two outcomes are told apart: a failed call gives the general message, while a call that succeeds
// but leaves loaded false names the XPath that found nothing.
void ZORObjectClient::Load(const std::u16string& xpath, bool deep) {
    OwnedBstr path(xpath);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Check(object_->Load(path.Get(), deep ? VARIANT_TRUE : VARIANT_FALSE, &loaded), kObjectFailed);
    if (loaded == VARIANT_FALSE) Raise(768, u"ZORObject Load('%s') method failed", xpath);
}

void ZORObjectClient::Save() { Check(object_->Save()); }

void ZORObjectClient::Delete() { Check(object_->Delete()); }

std::u16string ZORObjectClient::Xml() {
    OwnedBstr xml;
    Check(object_->get_xml(xml.Out()), kObjectFailed);
    return xml.Text();
}

void ZORObjectClient::PutXml(const std::u16string& xml) {
    OwnedBstr text(xml);
    Check(object_->put_xml(text.Get()), kObjectFailed);
}

// ---- ZORCollectionClient ------------------------------------------------------------

ZORCollectionClient::ZORCollectionClient()
    : collection_(CreateByProgId<IZORCollection>(kZORCollectionProgId, IID_IZORCollection,
                                                 u"Failed to create ZORCollection instance")) {}

void ZORCollectionClient::Init(const std::u16string& schema, const std::u16string& relationship) {
    OwnedBstr s(schema), r(relationship);
    Check(collection_->Init(s.Get(), r.Get()));
}

void ZORCollectionClient::FullInit(const std::u16string& schema, const std::u16string& parent,
                                   const std::u16string& relationship, const std::u16string& path) {
    // The default-made child fills the child object name, which the COM method takes between the
    // relationship and the path.
    OwnedBstr s(schema), p(parent), r(relationship), child, where(path);
    Check(collection_->_FullInit(s.Get(), p.Get(), r.Get(), child.Get(), where.Get()));
}

// Unlike the object's Load, the loaded flag is not examined, so a load that finds nothing does not
// throw here.
void ZORCollectionClient::Load(const std::u16string& xpath, bool deep) {
    OwnedBstr path(xpath);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Check(collection_->Load(path.Get(), deep ? VARIANT_TRUE : VARIANT_FALSE, &loaded),
          kCollectionFailed);
}

void ZORCollectionClient::Save() { Check(collection_->Save()); }

LONG ZORCollectionClient::Count() {
    LONG count = 0;
    Check(collection_->get_Count(&count));
    return count;
}

// The index goes to the collection unchanged; its range is for the collection to judge. An item
// that is not a non-null IDispatch is reported as E_NOINTERFACE.
ZORObjectClient ZORCollectionClient::Item(LONG index) {
    VARIANT item;
    VariantInit(&item);
    Check(collection_->get_Item(Index(index), &item));
    ComPtr<IZORObject> object;
    const HRESULT hr =
        item.vt == VT_DISPATCH && item.pdispVal != nullptr
            ? item.pdispVal->QueryInterface(IID_IZORObject, object.ReleaseAndGetVoidAddress())
            : E_NOINTERFACE;
    // Cleared before hr is checked, because Check may throw and the variant would keep its
    // reference. The object stays alive through the reference QueryInterface added.
    VariantClear(&item);
    Check(hr);
    return ZORObjectClient(std::move(object));
}

// Passes a borrowed pointer; the client keeps its own reference and remains usable afterwards.
void ZORCollectionClient::Add(const ZORObjectClient& object) {
    Check(collection_->Add(object.Get()));
}

void ZORCollectionClient::RemoveAll() { Check(collection_->RemoveAll()); }

std::u16string ZORCollectionClient::Xml() {
    OwnedBstr xml;
    Check(collection_->get_xml(xml.Out()), kCollectionFailed);
    return xml.Text();
}

std::u16string ZORCollectionClient::RawXml() {
    OwnedBstr xml;
    Check(collection_->get_rawXml(xml.Out()), kCollectionFailed);
    return xml.Text();
}

void ZORCollectionClient::PutXml(const std::u16string& xml) {
    OwnedBstr text(xml);
    Check(collection_->put_xml(text.Get()), kCollectionFailed);
}

}  // namespace Brenmoor::Tidewell
