// CZORCollection: the member table that late-bound callers reach (see CZORCollection.h).
#include "ZORBusinessObjects/CZORCollection.h"
#include "ZORBusinessObjects/DispatchArguments.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using Platform::ComPtr;
using Platform::DispatchCall;
using Platform::DispatchTable;

namespace {

// Turns late-bound calls into calls on the collection's typed members. The static table names the
// members, their ids, the call kinds and argument types they accept, and the handler to run. A
// handler takes its arguments from the DispatchCall, calls the typed method and passes its HRESULT
// on, handing a result back through the call when the method succeeded. Handlers keep no state of
// their own; what they change lives in the collection.
constexpr WORD kGet = DISPATCH_PROPERTYGET;

// Hands a VARIANT result over to the dispatch caller.
HRESULT ReturnVariant(DispatchCall& call, VARIANT& value, HRESULT hr) {
    // The result is copied to the caller only on success, but the local value is cleared either
    // way, so an interface or string in it is released once. A failed copy replaces hr; otherwise
    // hr goes back unchanged, including success codes other than S_OK.
    const HRESULT returned = SUCCEEDED(hr) ? call.ReturnCopy(value) : S_OK;
    VariantClear(&value);
    return FAILED(returned) ? returned : hr;
}

}  // namespace

// The table is a function static, built on the first call and then shared by all collections, so
// an entry must hold nothing that belongs to one instance.
const DispatchTable<CZORCollection>& CZORCollection::Table() {
    using C = CZORCollection;
    // An entry's argument types and trailing value type must agree with its handler. CallXml reads
    // bstrVal and CallXmlElement reads pdispVal without looking at vt, relying on the VT_BSTR and
    // VT_DISPATCH given here. Load and LoadEx carry 2 and 3 after the handler, the number of
    // arguments their handlers read through the Optional helpers.
    static const DispatchTable<CZORCollection> table{
        {u"_NewEnum", DISPID_ZORCollection__NewEnum, kGet | DISPATCH_METHOD, {}, &C::CallNewEnum},
        {u"Item", DISPID_ZORCollection_Item, kGetPut | DISPATCH_METHOD, {VT_VARIANT}, &C::CallItem},
        {u"xml", DISPID_ZORCollection_xml, kGetPut, {}, &C::CallXml, 0, VT_BSTR},
        {u"Count", DISPID_ZORCollection_Count, kGet, {}, &C::CallCount},
        {u"Init", DISPID_ZORCollection_Init, DISPATCH_METHOD, {VT_BSTR, VT_BSTR}, &C::CallInit},
        {u"Load",
         DISPID_ZORCollection_Load,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_VARIANT},
         &C::CallLoad,
         2},
        {u"Filter", DISPID_ZORCollection_Filter, DISPATCH_METHOD, {VT_BSTR}, &C::CallFilter},
        {u"Save", DISPID_ZORCollection_Save, DISPATCH_METHOD, {}, &C::CallSave},
        {u"Add", DISPID_ZORCollection_Add, DISPATCH_METHOD, {VT_DISPATCH}, &C::CallAdd},
        {u"Remove", DISPID_ZORCollection_Remove, DISPATCH_METHOD, {VT_VARIANT}, &C::CallRemove},
        {u"RemoveAll", DISPID_ZORCollection_RemoveAll, DISPATCH_METHOD, {}, &C::CallRemoveAll},
        {u"Transform",
         DISPID_ZORCollection_Transform,
         DISPATCH_METHOD,
         {VT_VARIANT},
         &C::CallTransform},
        {u"_xmlElement",
         DISPID_ZORCollection__xmlElement,
         kGetPut | DISPATCH_PROPERTYPUTREF,
         {},
         &C::CallXmlElement,
         0,
         VT_DISPATCH},
        {u"_FullInit",
         DISPID_ZORCollection__FullInit,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR},
         &C::CallFullInit},
        {u"Delete", DISPID_ZORCollection_Delete, DISPATCH_METHOD, {}, &C::CallDelete},
        {u"_Filter",
         DISPID_ZORCollection__Filter,
         DISPATCH_PROPERTYPUT,
         {},
         &C::CallSetFilter,
         0,
         VT_BSTR},
        {u"AddNew", DISPID_ZORCollection_AddNew, DISPATCH_METHOD, {}, &C::CallAddNew},
        {u"LoadEx",
         DISPID_ZORCollection_LoadEx,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_VARIANT, VT_VARIANT},
         &C::CallLoadEx,
         3},
        {u"rawXml", DISPID_ZORCollection_rawXml, kGet, {}, &C::CallRawXml},
    };
    return table;
}

HRESULT CZORCollection::CallNewEnum(DispatchCall& call) {
    ComPtr<IUnknown> enumerator;
    // The enumerator comes back with its own reference. Detach moves that reference into the
    // VARIANT, and ReturnVariant gives it up after the copy.
    HRESULT hr = get__NewEnum(enumerator.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    VARIANT value;
    value.vt = VT_UNKNOWN;
    value.punkVal = enumerator.Detach();
    return ReturnVariant(call, value, hr);
}

HRESULT CZORCollection::CallItem(DispatchCall& call) {
    // One entry serves reads, writes and method-style calls, so the handler has to tell them
    // apart. Arg(0) is the index in both directions, and a write passes the whole VARIANT on
    // because the entry sets no value type.
    if (call.IsPut()) return put_Item(call.Arg(0), call.Value());
    VARIANT item;
    // The VARIANT must be empty before the call, since ReturnVariant clears it even if get_Item
    // fails without touching it.
    VariantInit(&item);
    return ReturnVariant(call, item, get_Item(call.Arg(0), &item));
}

HRESULT CZORCollection::CallXml(DispatchCall& call) {
    if (call.IsPut()) return put_xml(call.Value().bstrVal);
    return ReturnBstr(call, [&](BSTR* text) { return get_xml(text); });
}

HRESULT CZORCollection::CallCount(DispatchCall& call) {
    LONG count = 0;
    const HRESULT hr = get_Count(&count);
    return FAILED(hr) ? hr : call.Return(count);
}

HRESULT CZORCollection::CallInit(DispatchCall& call) { return Init(call.Bstr(0), call.Bstr(1)); }

HRESULT CZORCollection::CallLoad(DispatchCall& call) {
    // OwnedBstr keeps the optional text alive until Load has returned.
    OwnedBstr xpath(OptionalText(call, 0));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = Load(xpath.Get(), OptionalBool(call, 1), &loaded);
    // A load can succeed and still report that nothing was loaded. The caller then gets False as
    // the result, while a failed load returns its HRESULT and no result.
    return FAILED(hr) ? hr : call.ReturnBool(loaded != VARIANT_FALSE);
}

HRESULT CZORCollection::CallLoadEx(DispatchCall& call) {
    // The order text sits between the path and the flag, so the flag is argument 2 here but
    // argument 1 in CallLoad.
    OwnedBstr xpath(OptionalText(call, 0)), order(OptionalText(call, 1));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = LoadEx(xpath.Get(), order.Get(), OptionalBool(call, 2), &loaded);
    return FAILED(hr) ? hr : call.ReturnBool(loaded != VARIANT_FALSE);
}

HRESULT CZORCollection::CallFilter(DispatchCall& call) {
    VARIANT filtered;
    // Filter clears its result argument before filling it, which needs an initialised VARIANT.
    VariantInit(&filtered);
    return ReturnVariant(call, filtered, Filter(call.Bstr(0), &filtered));
}

HRESULT CZORCollection::CallSave(DispatchCall&) { return Save(); }

HRESULT CZORCollection::CallAdd(DispatchCall& call) {
    ComPtr<IZORObject> object;
    // The null test comes first because the next operand calls through the pointer. A null object
    // and one that is not an IZORObject both give E_INVALIDARG; the code from QueryInterface is
    // not passed on.
    if (call.Dispatch(0) == nullptr ||
        FAILED(call.Dispatch(0)->QueryInterface(IID_IZORObject, object.ReleaseAndGetVoidAddress())))
        return E_INVALIDARG;
    return Add(object.Get());
}

HRESULT CZORCollection::CallRemove(DispatchCall& call) { return Remove(call.Arg(0)); }

HRESULT CZORCollection::CallRemoveAll(DispatchCall&) { return RemoveAll(); }

HRESULT CZORCollection::CallTransform(DispatchCall& call) {
    return ReturnBstr(call, [&](BSTR* text) { return Transform(call.Arg(0), text); });
}

HRESULT CZORCollection::CallXmlElement(DispatchCall& call) {
    if (call.IsPut()) return put__xmlElement(call.Value().pdispVal);
    ComPtr<IDispatch> element;
    const HRESULT hr = get__xmlElement(element.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : call.Return(element.Get());
}

HRESULT CZORCollection::CallFullInit(DispatchCall& call) {
    return _FullInit(call.Bstr(0), call.Bstr(1), call.Bstr(2), call.Bstr(3), call.Bstr(4));
}

HRESULT CZORCollection::CallDelete(DispatchCall&) { return Delete(); }

HRESULT CZORCollection::CallSetFilter(DispatchCall& call) {
    // The entry allows only a property put, so no IsPut test is needed and Value() is present.
    return put__Filter(call.Value().bstrVal);
}

HRESULT CZORCollection::CallAddNew(DispatchCall& call) {
    ComPtr<IZORObject> object;
    const HRESULT hr = AddNew(object.ReleaseAndGetAddressOf());
    // The new object is already in the collection at this point. The cast picks the IDispatch view
    // of it, the type a late-bound caller can use.
    return FAILED(hr) ? hr : call.Return(static_cast<IDispatch*>(object.Get()));
}

HRESULT CZORCollection::CallRawXml(DispatchCall& call) {
    return ReturnBstr(call, [&](BSTR* text) { return get_rawXml(text); });
}

}  // namespace Brenmoor::Lattice
