/*
 * Implements table-driven IDispatch calls and the helpers for making them. InvokeOn finds the
 * entry for an id, checks the call's kind and argument count, and converts the arguments into
 * working copies owned by a DispatchCall. It then runs the handler and either stores by-reference
 * values back or turns a failure into an exception record. The handler sees only the DispatchCall,
 * and its error text travels through the thread's error information, which is cleared just before
 * it runs. On the calling side, DispatchInvoke puts arguments into the reversed order that Invoke
 * expects.
 */
#include "Platform/Com/Dispatch.h"

#include <algorithm>
#include <cstring>

#include "Platform/Com/Variant.h"
#include "Platform/Com/VariantInternal.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// An omitted optional argument arrives as this particular VT_ERROR; a VT_ERROR with another scode
// is an ordinary value.
bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Moves src into dest (dest's old content is not freed); src is left empty.
void MoveVariant(VARIANT* dest, VARIANT* src) {
    std::memcpy(static_cast<void*>(dest), src, sizeof(VARIANT));
    VariantInit(src);
}

// Converts *value in place to `type` (VT_VARIANT: as it is).
HRESULT ConvertInPlace(VARIANT* value, VARTYPE type, LCID lcid) {
    // The conversion goes to a separate variant first, so on failure *value keeps its old content
    // and its owner can still clear it.
    if (type == VT_VARIANT || value->vt == type) return S_OK;
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeTypeEx(&converted, value, lcid, 0, type);
    if (FAILED(hr)) return hr;
    VariantClear(value);
    MoveVariant(value, &converted);
    return S_OK;
}

// WriteBack copies this many bytes for plain types, so a type of size 0 cannot be passed by
// reference.
bool CanReference(VARTYPE base) { return ValueSize(base) != 0; }

// The working value of a by-reference parameter of type `base` from the caller's
// reference `ref`.
HRESULT PrepareReference(VARTYPE base, VARIANT& ref, LCID lcid, VARIANT* out) {
    VARTYPE given = ref.vt & ~VT_BYREF;
    if (!(ref.vt & VT_BYREF) || !CanReference(given) || !CanReference(base))
        return DISP_E_TYPEMISMATCH;
    // A VARIANT on either side defers the type check. A VARIANT variable given for a VT_I4
    // parameter has its content converted now; a VT_I4 variable given for a VARIANT parameter has
    // the handler's value converted back to VT_I4 in WriteBackAll.
    if (given != VT_VARIANT && base != VT_VARIANT && given != base) return DISP_E_TYPEMISMATCH;
    HRESULT hr = VariantCopyInd(out, &ref);
    if (FAILED(hr)) return hr;
    return ConvertInPlace(out, base, lcid);
}

// Stores the working value back into the caller's variable.
void WriteBack(VARIANT& ref, VARIANT* value) {
    VARTYPE base = ref.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        VariantClear(ref.pvarVal);
        MoveVariant(ref.pvarVal, value);
        return;
    }
    switch (base) {
        case VT_BSTR:
            SysFreeString(*ref.pbstrVal);
            *ref.pbstrVal = value->bstrVal;
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // The new pointer's reference passes to the caller's variable, so only the old one is
            // released and no AddRef is needed.
            if (*ref.ppunkVal) (*ref.ppunkVal)->Release();
            *ref.ppunkVal = value->punkVal;
            break;
        case VT_DECIMAL:
            *ref.pdecVal = value->decVal;
            // In a VARIANT this field of the DECIMAL shares its storage with vt, so the copy
            // brought the type tag along.
            ref.pdecVal->wReserved = 0;
            break;
        default:
            // The plain union members start at the same address, so llVal serves as the source for
            // each size.
            std::memcpy(ref.byref, &value->llVal, ValueSize(base));
            break;
    }
    VariantInit(value);  // what it held now belongs to the caller's variable
}

// The exception record of a failed call, from the thread's error information
// (which stays set for callers that read it instead).
void FillFromErrorInfo(EXCEPINFO* info, HRESULT hr) {
    ComPtr<IErrorInfo> error;
    GetErrorInfo(0, error.ReleaseAndGetAddressOf());
    // GetErrorInfo takes the object off the thread, so it has to be put back, even when the caller
    // passed no record to fill.
    if (error) SetErrorInfo(0, error.Get());
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->scode = hr;
    if (error) {
        error->GetSource(&info->bstrSource);
        error->GetDescription(&info->bstrDescription);
        error->GetHelpFile(&info->bstrHelpFile);
        error->GetHelpContext(&info->dwHelpContext);
    }
}

// Checks the kind and the named arguments of a call.
HRESULT CheckCall(const DispatchMember& member, WORD flags, const DISPPARAMS& params) {
    // A flag word may combine kinds: METHOD | PROPERTYGET passes if the member has either one. A
    // put matches only put kinds.
    const WORD putKinds = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    const bool put = (flags & putKinds) != 0;
    if (put ? !(member.kinds & flags & putKinds)
            : !(member.kinds & flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (params.cNamedArgs > params.cArgs || (params.cArgs && !params.rgvarg)) return E_INVALIDARG;
    if (put) {
        // A put carries its new value as the single named argument DISPID_PROPERTYPUT; other calls
        // may have no named arguments.
        if (params.cNamedArgs == 0) return DISP_E_PARAMNOTFOUND;
        if (params.cNamedArgs > 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_NONAMEDARGS;
    } else if (params.cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }
    // The put value does not count as a parameter. With three parameters, one of them optional,
    // two or three arguments are accepted: 2 + 1 is not below 3, but 1 + 1 is.
    const size_t given = params.cArgs - params.cNamedArgs;
    if (given > member.params.size() || given + member.optional < member.params.size())
        return DISP_E_BADPARAMCOUNT;
    return S_OK;
}

}  // namespace

// ---- DispatchCall --------------------------------------------------------------

DispatchCall::DispatchCall(const DispatchMember& member, WORD flags, VARIANT* result)
    : member_(member), flags_(flags), result_(result) {
    VariantInit(&value_);
    // The result is initialised without being cleared, so old content in it is not freed.
    if (result_) VariantInit(result_);
}

DispatchCall::~DispatchCall() {
    // Working values that WriteBack handed over are empty by now, so this frees only what the call
    // still owns.
    for (VARIANT& v : args_) VariantClear(&v);
    VariantClear(&value_);
}

bool DispatchCall::Has(UINT i) const { return i < args_.size() && !IsMissing(args_[i]); }

// Reads the slot as a BSTR without checking its type, so an optional parameter needs Has first. A
// null BSTR gives an empty view, and the view lasts only as long as the argument's string.
std::u16string_view DispatchCall::Text(UINT i) const {
    BSTR text = args_[i].bstrVal;
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

HRESULT DispatchCall::Return(LONG value) {
    // The Return functions succeed without storing anything when the caller asked for no result.
    if (!result_) return S_OK;
    VariantClear(result_);
    result_->vt = VT_I4;
    result_->lVal = value;
    return S_OK;
}

HRESULT DispatchCall::Return(double value) {
    if (!result_) return S_OK;
    VariantClear(result_);
    result_->vt = VT_R8;
    result_->dblVal = value;
    return S_OK;
}

HRESULT DispatchCall::ReturnBool(bool value) {
    if (!result_) return S_OK;
    VariantClear(result_);
    result_->vt = VT_BOOL;
    result_->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT DispatchCall::Return(std::u16string_view text) {
    if (!result_) return S_OK;
    VariantClear(result_);
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    // The type is set only after the allocation has succeeded; until then the result stays empty
    // and can be cleared.
    result_->vt = VT_BSTR;
    result_->bstrVal = copy;
    return S_OK;
}

HRESULT DispatchCall::Return(IDispatch* object) {
    if (!result_) return S_OK;
    VariantClear(result_);
    result_->vt = VT_DISPATCH;
    result_->pdispVal = object;
    // The result holds its own reference; the handler keeps the one it has.
    if (object) object->AddRef();
    return S_OK;
}

HRESULT DispatchCall::ReturnCopy(const VARIANT& value) {
    if (!result_) return S_OK;
    VariantClear(result_);
    return VariantCopy(result_, &value);
}

// For handlers to return directly. InvokeOn passes a FACILITY_DISPATCH code through unchanged and
// reports other failures as DISP_E_EXCEPTION with this code in the record.
HRESULT DispatchCall::Raise(HRESULT scode, const WCHAR* source, const WCHAR* description) {
    SetErrorText(source, description);
    return scode;
}

// ---- DispatchTableBase ------------------------------------------------------------

void DispatchTableBase::Add(DispatchMember member, Thunk thunk) {
    // Growing the vector can move the entries, so a pointer from Find must not be kept across an
    // Add.
    entries_.push_back(Entry{std::move(member), std::move(thunk)});
}

const DispatchMember* DispatchTableBase::Find(DISPID id) const {
    for (const Entry& entry : entries_) {
        if (entry.member.id == id) return &entry.member;
    }
    return nullptr;
}

const DispatchMember* DispatchTableBase::Find(std::u16string_view name) const {
    for (const Entry& entry : entries_) {
        if (EqualsNoCaseAscii(entry.member.name, name)) return &entry.member;
    }
    return nullptr;
}

HRESULT DispatchTableBase::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                         DISPID* ids) const {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    const DispatchMember* member = names[0] ? Find(std::u16string_view(names[0])) : nullptr;
    ids[0] = member ? member->id : DISPID_UNKNOWN;
    // Parameters are bound by position only.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    // Asking for parameter names too fails the call, but ids[0] is still filled when the member
    // exists.
    return member && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT DispatchTableBase::InvokeOn(void* self, DISPID id, REFIID riid, LCID lcid, WORD flags,
                                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                    UINT* argErr) const {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const Entry* entry = nullptr;
    for (const Entry& e : entries_) {
        if (e.member.id == id) entry = &e;
    }
    if (!entry) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& p = params ? *params : none;
    const DispatchMember& member = entry->member;
    HRESULT hr = CheckCall(member, flags, p);
    if (FAILED(hr)) return hr;

    DispatchCall call(member, flags, result);
    const UINT given = p.cArgs - p.cNamedArgs;
    const size_t required = member.params.size() - member.optional;
    // The new slots are zeroed, which is VT_EMPTY, so the destructor can clear them all even if
    // the loop stops early.
    call.args_.resize(given);
    call.refs_.assign(given, nullptr);
    for (UINT i = 0; i < given; ++i) {
        // With two parameters and a put value, cArgs is 3: parameter 0 is read from index 2 and
        // parameter 1 from index 1, leaving index 0 for the value.
        const UINT index = p.cArgs - 1 - i;  // rgvarg runs from the last argument to the first
        VARIANT& source = p.rgvarg[index];
        VariantInit(&call.args_[i]);
        const VARTYPE type = member.params[i];
        if (IsMissing(source)) {
            // An omitted argument is kept as the missing marker for Has to recognise. Its refs_
            // entry stays null, so nothing is written back for it.
            hr = i < required ? DISP_E_PARAMNOTOPTIONAL : VariantCopy(&call.args_[i], &source);
        } else if (type & VT_BYREF) {
            hr = PrepareReference(type & ~VT_BYREF, source, lcid, &call.args_[i]);
            call.refs_[i] = &source;
        } else {
            hr = VariantCopyInd(&call.args_[i], &source);
            if (SUCCEEDED(hr)) hr = ConvertInPlace(&call.args_[i], type, lcid);
        }
        if (FAILED(hr)) {
            // The caller gets the position in rgvarg, not the position in the parameter list.
            if (argErr) *argErr = index;
            return hr;
        }
    }
    if (call.IsPut()) {
        hr = VariantCopyInd(&call.value_, &p.rgvarg[0]);
        if (SUCCEEDED(hr)) hr = ConvertInPlace(&call.value_, member.valueType, lcid);
        if (FAILED(hr)) {
            if (argErr) *argErr = 0;
            return hr;
        }
    }

    SetErrorInfo(0, nullptr);  // what the handler reports is its own
    hr = entry->thunk(self, call);
    // The handler's own success code, such as S_FALSE, is passed on if the write-back succeeds.
    if (SUCCEEDED(hr)) return WriteBackAll(call, p, lcid, argErr, hr);
    if (result) VariantClear(result);
    if (HRESULT_FACILITY(hr) == FACILITY_DISPATCH) return hr;
    FillFromErrorInfo(excepInfo, hr);
    return DISP_E_EXCEPTION;
}

HRESULT DispatchTableBase::WriteBackAll(DispatchCall& call, const DISPPARAMS& params, LCID lcid,
                                        UINT* argErr, HRESULT success) {
    // A typed reference takes only its own type: every value is converted before
    // any is stored, so a failure leaves all of the caller's variables as they were.
    const UINT given = call.Count();
    for (UINT i = 0; i < given; ++i) {
        if (!call.refs_[i]) continue;
        HRESULT hr = ConvertInPlace(&call.args_[i], call.refs_[i]->vt & ~VT_BYREF, lcid);
        if (FAILED(hr)) {
            if (argErr) *argErr = params.cArgs - 1 - i;
            if (call.result_) VariantClear(call.result_);
            return hr;
        }
    }
    for (UINT i = 0; i < given; ++i) {
        // Ownership moves to the caller's variable here. If two arguments refer to the same
        // variable, the later one wins and the earlier value is freed.
        if (call.refs_[i]) WriteBack(*call.refs_[i], &call.args_[i]);
    }
    return success;
}

// ---- Callers' helpers -----------------------------------------------------------

void FillExcepInfo(EXCEPINFO* info) {
    if (info && info->pfnDeferredFillIn) {
        auto fill = info->pfnDeferredFillIn;
        // Reset before the call, so a second FillExcepInfo on the same record does not run the
        // callback again.
        info->pfnDeferredFillIn = nullptr;
        fill(info);
    }
}

void ClearExcepInfo(EXCEPINFO* info) {
    if (!info) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    // Zeroing the freed pointers makes a repeated call harmless, since SysFreeString accepts null.
    std::memset(info, 0, sizeof *info);
}

// Takes args in declared order, with a put's new value last: {index, value} becomes {value,
// index}, which places the value at rgvarg[0]. The copies are shallow, so by-reference arguments
// still point at the caller's variables.
HRESULT DispatchInvoke(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT count,
                       VARIANT* result, EXCEPINFO* excepInfo) {
    if (!object || (count && !args)) return E_POINTER;
    std::vector<VARIANT> reversed(args, args + count);  // shallow: the callee does not own them
    std::reverse(reversed.begin(), reversed.end());
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params{reversed.data(), put ? &putId : nullptr, count, put && count ? 1u : 0u};
    EXCEPINFO local;
    EXCEPINFO* info = excepInfo ? excepInfo : &local;
    // Old strings in the caller's record are overwritten, not freed, so a reused record needs
    // ClearExcepInfo first.
    std::memset(info, 0, sizeof *info);
    UINT argErr = 0;
    const RegistrySnapshot snapshot;  // the call's class and table look-ups share one stat
    HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, info, &argErr);
    if (hr == DISP_E_EXCEPTION) FillExcepInfo(info);
    // With no record from the caller, nobody else could free the strings the callee returned.
    if (!excepInfo) ClearExcepInfo(&local);
    return hr;
}

HRESULT DispatchInvoke(IDispatch* object, const WCHAR* name, WORD flags, VARIANT* args, UINT count,
                       VARIANT* result, EXCEPINFO* excepInfo) {
    if (!object || !name) return E_POINTER;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // A failed name look-up returns before excepInfo is zeroed, so a caller that clears the record
    // in every case must initialise it first.
    if (FAILED(hr)) return hr;
    return DispatchInvoke(object, id, flags, args, count, result, excepInfo);
}

}  // namespace Brenmoor::Platform
