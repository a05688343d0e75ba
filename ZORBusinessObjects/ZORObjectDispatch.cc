// CZORObject: late binding: the member table, the schema's members and the exception
// record of a failed Invoke (see CZORObject.h).
#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/DispatchArguments.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using Platform::ComPtr;
using Platform::DispatchCall;
using Platform::DispatchTable;

namespace {

// The name GetIDsOfNames gives for a failure of the member table.
const WCHAR* NameFailure(HRESULT hr) {
    // These words go into the message of GetIDsOfNames, where DISP_E_UNKNOWNNAME reads as
    // "Invalid(Unknown name) Property or Method Name [...]". A status not listed becomes
    // "Unknown".
    switch (hr) {
        case E_FAIL:
            return u"Failed";
        case DISP_E_UNKNOWNNAME:
            return u"Unknown name";
        case DISP_E_UNKNOWNLCID:
            return u"Unknown locale identifier";
        case E_OUTOFMEMORY:
            return u"Out of memory";
        default:
            return u"Unknown";
    }
}

// The text of a failed member call: its HRESULT and the description it left in the
// caller's exception record.
CBstr FailureText(HRESULT hr, EXCEPINFO* excepInfo) {
    CBstr text;
    text.Format(u"HRESULT of %x, error description of (", hr);
    // Without a record the member had nowhere to leave a description, so the text stops after the
    // HRESULT.
    if (excepInfo == nullptr) return text;
    Platform::FillExcepInfo(excepInfo);
    if (excepInfo->bstrDescription != nullptr) {
        text += TextOf(excepInfo->bstrDescription);
    } else {
        // Stands in for a missing description and repeats the number in hexadecimal, so E_FAIL
        // gives "HRESULT was 80004005."
        CBstr none;
        none.Format(u"No error description, HRESULT was %x.", hr);
        text += none;
    }
    return text;
}

// Requires: called inside a catch clause. Reports the error being handled, fills the
// caller's exception record from it and gives DISP_E_EXCEPTION.
HRESULT InvokeFailed(const CActivity& activity, EXCEPINFO* excepInfo) {
    HRESULT scode = CoreLibrary::ReportCaught(activity, __FILE__, __LINE__);
    // An error without a more exact number gets 512, so the caller finds a number of this
    // component's own kind and not a bare E_UNEXPECTED.
    if (scode == E_UNEXPECTED) scode = CoreLibrary::BoundaryResult(512);
    // The error has been reported by now, so a caller without a record loses only the details.
    if (excepInfo == nullptr) return DISP_E_EXCEPTION;
    // Stays null when the thread has no error object. Otherwise the record takes over this string
    // below, and it is not freed here.
    BSTR description = nullptr;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK) {
        info->GetDescription(&description);
        SetErrorInfo(0, info.Get());  // the caller may still ask for it
    }
    // Drops what the failed member left in the record. FailureText has already copied that
    // description into the error, so it is not lost.
    Platform::ClearExcepInfo(excepInfo);
    excepInfo->wCode = 0;
    excepInfo->bstrSource = SysAllocString(u"ZORObject");
    excepInfo->bstrDescription = description;
    // The return value is DISP_E_EXCEPTION for any error, so this field alone carries the number
    // that tells errors apart.
    excepInfo->scode = scode;
    return DISP_E_EXCEPTION;
}

}  // namespace

const DispatchTable<CZORObject>& CZORObject::Table() {
    // Built once and shared by all objects. The ids must stay below kZORFirstSchemaMember, because
    // Invoke chooses this table by that limit. The number after the handler says how many
    // parameters may be left out, 2 for Load, and the type after it is that of an assigned value:
    // CallXml and CallXmlElement read bstrVal and pdispVal without a check and depend on it.
    static const DispatchTable<CZORObject> table{
        {u"Value", DISPID_ZORObject_Value, kGetPut, {VT_BSTR}, &CZORObject::CallValue},
        {u"xml", DISPID_ZORObject_xml, kGetPut, {}, &CZORObject::CallXml, 0, VT_BSTR},
        {u"Init",
         DISPID_ZORObject_Init,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR},
         &CZORObject::CallInit},
        {u"Load",
         DISPID_ZORObject_Load,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_VARIANT},
         &CZORObject::CallLoad,
         2},
        {u"Save", DISPID_ZORObject_Save, DISPATCH_METHOD, {}, &CZORObject::CallSave},
        {u"Delete", DISPID_ZORObject_Delete, DISPATCH_METHOD, {}, &CZORObject::CallDelete},
        {u"Transform",
         DISPID_ZORObject_Transform,
         DISPATCH_METHOD,
         {VT_VARIANT},
         &CZORObject::CallTransform},
        {u"_xmlElement",
         DISPID_ZORObject__xmlElement,
         kGetPut | DISPATCH_PROPERTYPUTREF,
         {},
         &CZORObject::CallXmlElement,
         0,
         VT_DISPATCH},
        {u"_FullInit",
         DISPID_ZORObject__FullInit,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR, VT_BSTR},
         &CZORObject::CallFullInit},
        {u"Model", DISPID_ZORObject_Model, DISPATCH_PROPERTYGET, {}, &CZORObject::CallModel},
        {u"_ObjectName",
         DISPID_ZORObject__ObjectName,
         DISPATCH_PROPERTYGET,
         {},
         &CZORObject::CallObjectName},
    };
    return table;
}

HRESULT CZORObject::CallValue(DispatchCall& call) {
    if (call.IsPut()) return put_Value(call.Bstr(0), call.Value());
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = get_Value(call.Bstr(0), &value);
    // The result is a copy, so the local value is cleared on success and failure alike. A failed
    // copy wins over hr; otherwise hr goes back as it came, which keeps a success code other than
    // S_OK.
    const HRESULT returned = SUCCEEDED(hr) ? call.ReturnCopy(value) : S_OK;
    VariantClear(&value);
    return FAILED(returned) ? returned : hr;
}

HRESULT CZORObject::CallXml(DispatchCall& call) {
    if (call.IsPut()) return put_xml(call.Value().bstrVal);
    return ReturnBstr(call, [&](BSTR* text) { return get_xml(text); });
}

HRESULT CZORObject::CallInit(DispatchCall& call) { return Init(call.Bstr(0), call.Bstr(1)); }

HRESULT CZORObject::CallLoad(DispatchCall& call) {
    // Owns the text for the whole method, since Load works with its bare pointer.
    OwnedBstr xpath(OptionalText(call, 0));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = Load(xpath.Get(), OptionalBool(call, 1), &loaded);
    if (FAILED(hr)) return hr;
    // A load can succeed and still give False, so a script has to look at the result as well as
    // for an error.
    return call.ReturnBool(loaded != VARIANT_FALSE);
}

HRESULT CZORObject::CallSave(DispatchCall&) { return Save(); }

HRESULT CZORObject::CallDelete(DispatchCall&) { return Delete(); }

HRESULT CZORObject::CallTransform(DispatchCall& call) {
    return ReturnBstr(call, [&](BSTR* text) { return Transform(call.Arg(0), text); });
}

HRESULT CZORObject::CallXmlElement(DispatchCall& call) {
    if (call.IsPut()) return put__xmlElement(call.Value().pdispVal);
    ComPtr<IDispatch> element;
    const HRESULT hr = get__xmlElement(element.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : call.Return(element.Get());
}

HRESULT CZORObject::CallFullInit(DispatchCall& call) {
    return _FullInit(call.Bstr(0), call.Bstr(1), call.Bstr(2));
}

HRESULT CZORObject::CallModel(DispatchCall& call) {
    return ReturnBstr(call, [&](BSTR* text) { return get_Model(text); });
}

HRESULT CZORObject::CallObjectName(DispatchCall& call) {
    return ReturnBstr(call, [&](BSTR* text) { return get__ObjectName(text); });
}

// Looks in the fixed table first, so a schema member of the same name is hidden by it. The schema
// is asked for names[0] alone, and an id of 0 means that it has no such member. With a schema
// loaded an unknown name gets the plain status; before Init it is raised as error 13061, apart
// from the two names of the page host.
HRESULT CZORObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    const HRESULT hr = Table().GetIDsOfNames(riid, names, count, ids);
    // Besides passing on a success, this guards the reads of names[0] and the write to ids[0]
    // below.
    if (SUCCEEDED(hr) || names == nullptr || ids == nullptr || count == 0) return hr;
    if (object_ != nullptr) {
        const int id = object_->getDispID(names[0]);
        if (id == 0) return hr;
        ids[0] = id;
        return S_OK;
    }
    // The page host asks every component for these two; they are no error.
    if (count == 1 && (Platform::CompareNoCaseAscii(names[0], u"OnStartPage") == 0 ||
                       Platform::CompareNoCaseAscii(names[0], u"OnEndPage") == 0))
        return hr;
    return Boundary("CZORObject::GetIDsOfNames", [&](CActivity&) -> HRESULT {
        Raise(13061, u"Invalid(%s) Property or Method Name [%s]", NameFailure(hr), names[0]);
    });
}

// The id decides the path: below kZORFirstSchemaMember the fixed table, from kZORFirstSchemaMethod
// on the schema's methods, between them its properties and relationships. A failure status that
// comes back is wrapped as error 13056 with its text, while an error thrown on the way keeps its
// own number. Both end in the one catch clause; only a method read as a property leaves without
// it.
HRESULT CZORObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    const char* step = "Member";
    CActivity activity("CZORObject::Invoke");
    // A script engine reads a member as a property before it knows whether it calls it:
    // a method read so is told apart with the plain answer, not an error to report.
    const bool read = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == DISPATCH_PROPERTYGET;
    try {
        HRESULT hr;
        if (id < kZORFirstSchemaMember) {
            hr = Table().Invoke(this, id, riid, lcid, flags, params, result, excepInfo, argErr);
            // The table has found that the member is no property, as with Load or Save, so this
            // answer must leave before the failure check turns it into a reported error.
            if (hr == DISP_E_MEMBERNOTFOUND && read) return hr;
        } else {
            step = "Schema member";
            // Checked before the schema paths, because InvokeMember uses object_ without a test of
            // its own.
            if (object_ == nullptr) Raise(13056, u"Object not initialized - use the Init method");
            // Answered before InvokeMethod, so a mere read does not start the component behind the
            // method.
            if (read && id >= kZORFirstSchemaMethod) return DISP_E_MEMBERNOTFOUND;
            hr = id >= kZORFirstSchemaMethod
                     ? InvokeMethod(id, riid, lcid, flags, params, result, excepInfo, argErr)
                     : InvokeMember(id, flags, params, result);
        }
        // Thrown and not returned, so that it is reported and fills the exception record in the
        // same way as a raised error.
        if (FAILED(hr)) throw CoreLibrary::XError(13056, FailureText(hr, excepInfo));
        return hr;
    } catch (...) {
        activity.SetAction(step);
        return InvokeFailed(activity, excepInfo);
    }
}

// Looks the id up as a property first and then as a relationship. If both read and write flags are
// set, the read wins.
HRESULT CZORObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // A pure write needs rgvarg[0], where DISPPARAMS keeps the assigned value because its
    // arguments stand in reverse order. A read does not touch params, so it may be null there.
    if (put && !get && (params == nullptr || params->cArgs == 0)) return DISP_E_BADPARAMCOUNT;
    // A read whose caller asked for no result still runs, into a value dropped here.
    struct Scratch {
        // The destructor clears the value even when the read throws, so it has to be a valid empty
        // variant from the start.
        Scratch() { VariantInit(&v); }
        ~Scratch() { VariantClear(&v); }
        VARIANT v;
    } scratch;
    VARIANT* out = result != nullptr ? result : &scratch.v;
    if (const auto* property = object_->getPropertyByDispID(id); property && (get || put))
        return get ? data_.GetProperty(*property, out)
                   : data_.SetProperty(*property, params->rgvarg[0]);
    if (const auto* relationship = object_->getRelationshipByDispID(id);
        relationship && (get || put))
        return get ? data_.GetRelationship(*relationship, out)
                   : data_.SetRelationship(*relationship, params->rgvarg[0]);
    // Reached for an id the schema does not know, and also for a known one called with
    // DISPATCH_METHOD alone, since that asks for neither a read nor a write.
    Raise(13061, u"Custom property or relationship not found - dispid [%ld]", id);
}

}  // namespace Brenmoor::Lattice
