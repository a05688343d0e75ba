// CacheDispatch<Derived>: the IDispatch half of a class that implements the dual
// ICache; the five members by name and dispatch id (1 to 5), each calling the
// class's own ICache method. Used by the server's class and by the client proxy so
// that both answer late-bound calls alike. Stateless; as thread-safe as Derived.
#pragma once

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "ZORMemory/ICache.h"

namespace Brenmoor::ZORMemory {

using Platform::ComPtr;

template <class Derived>
class CacheDispatch : public Platform::DispatchObject<Derived, ICache> {
public:
    static const Platform::DispatchTable<Derived>& Table() {
        using Platform::DispatchCall;
        static const Platform::DispatchTable<Derived> table{
            {u"Clear", 1, DISPATCH_METHOD, {}, &Derived::CallClear},
            {u"Remove", 2, DISPATCH_METHOD, {VT_BSTR}, &Derived::CallRemove},
            {u"Get", 3, DISPATCH_METHOD, {VT_BSTR, VT_BYREF | VT_VARIANT}, &Derived::CallGet},
            {u"Set", 4, DISPATCH_METHOD, {VT_BSTR, VT_VARIANT, VT_DATE, VT_I4}, &Derived::CallSet},
            {u"GetProperty", 5, DISPATCH_METHOD, {VT_BSTR}, &Derived::CallGetProperty},
        };
        return table;
    }

    HRESULT CallClear(Platform::DispatchCall&) { return self()->Clear(); }
    HRESULT CallRemove(Platform::DispatchCall& call) { return self()->Remove(call.Bstr(0)); }
    HRESULT CallGet(Platform::DispatchCall& call) {
        VARIANT_BOOL found = VARIANT_FALSE;
        HRESULT hr = self()->Get(call.Bstr(0), &call.Arg(1), &found);
        return FAILED(hr) ? hr : call.ReturnBool(found != VARIANT_FALSE);
    }
    HRESULT CallSet(Platform::DispatchCall& call) {
        return self()->Set(call.Bstr(0), call.Arg(1), call.Arg(2).date, call.Long(3));
    }
    HRESULT CallGetProperty(Platform::DispatchCall& call) {
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = self()->GetProperty(call.Bstr(0), &value);
        if (SUCCEEDED(hr)) hr = call.ReturnCopy(value);
        VariantClear(&value);
        return hr;
    }

private:
    Derived* self() { return static_cast<Derived*>(this); }
};

}  // namespace Brenmoor::ZORMemory
