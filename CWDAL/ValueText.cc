/*
 * Tests VARIANTs for null and converts them to text, following one level of VT_VARIANT reference
 * first.
 */
#include "CWDAL/ValueText.h"

#include "Platform/Com/Com.h"

namespace Brenmoor::Strata {

namespace {

// The value itself when it is held by reference.
const VARIANT& Referenced(const VARIANT& value) {
    if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr) return *value.pvarVal;
    return value;
}

}  // namespace

bool IsNullValue(const VARIANT& value) {
    // Dropping the reference bit makes VT_BYREF | VT_NULL count as null too.
    const VARTYPE vt = Referenced(value).vt & ~VT_BYREF;
    return vt == VT_EMPTY || vt == VT_NULL;
}

CBstr ValueText(const VARIANT& value) {
    if (IsNullValue(value)) return CBstr();
    VARIANT text;
    VariantInit(&text);
    const HRESULT hr = VariantChangeType(&text, &Referenced(value), 0, VT_BSTR);
    if (FAILED(hr)) throw _com_error(hr);
    CBstr result(text.bstrVal);
    // Frees the converted string, so the result has to be built before this.
    VariantClear(&text);
    return result;
}

}  // namespace Brenmoor::Strata
