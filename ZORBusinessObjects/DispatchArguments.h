// Helpers of the business objects' member-table handlers: optional arguments read as
// the members take them, and a text getter's result handed to the dispatch caller.
// Stateless; used on the calling thread only.
#pragma once

#include <string>

#include "Platform/Com/Dispatch.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

// The flags of a member that is read and written as a property.
inline constexpr WORD kGetPut = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;

// An optional argument as text: empty when left out, null or not convertible.
inline std::u16string OptionalText(Platform::DispatchCall& call, UINT i) {
    if (i >= call.Count() || !call.Has(i)) return u"";
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &call.Arg(i), 0, VT_BSTR))) return u"";
    std::u16string result = TextOf(text.bstrVal);
    VariantClear(&text);
    return result;
}

// An optional flag: false when left out or not convertible.
inline VARIANT_BOOL OptionalBool(Platform::DispatchCall& call, UINT i) {
    if (i >= call.Count() || !call.Has(i)) return VARIANT_FALSE;
    VARIANT flag;
    VariantInit(&flag);
    if (FAILED(VariantChangeType(&flag, &call.Arg(i), 0, VT_BOOL))) return VARIANT_FALSE;
    return flag.boolVal;
}

// Runs a getter of an out BSTR and hands its text to the dispatch caller.
template <typename Getter>
HRESULT ReturnBstr(Platform::DispatchCall& call, Getter getter) {
    OwnedBstr text;
    const HRESULT hr = getter(text.Out());
    if (FAILED(hr)) return hr;
    const HRESULT returned = call.Return(std::u16string_view(text.Get(), SysStringLen(text.Get())));
    return FAILED(returned) ? returned : hr;
}

}  // namespace Brenmoor::Lattice
