/*
 * Turns the text of an attribute into a sort key once, so that comparing keys only looks at a
 * stored number or text. The constructor picks the member that holds the value from the type:
 * integer_, real_ or text_. Compare picks the member to read by the same grouping, so a new type
 * has to be added to both switches and to IsConvertible.
 */
#include "CWDAL/CVariantTypedValue.h"

#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

constexpr LONG kUnknownTypeError = 8973;

// VT_BSTR is absent because the constructor deals with it before it asks.
bool IsConvertible(VARTYPE type) {
    switch (type) {
        case VT_I2:
        case VT_I4:
        case VT_UI1:
        case VT_CY:
        case VT_BOOL:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return true;
        default:
            return false;
    }
}

// text[0, length) as a value of `type` (a scalar type), by the invariant form.
bool Converted(VARTYPE type, const WCHAR* text, int length, VARIANT* value) {
    // The copy is on the heap: an attribute value can be as large as a file's content.
    VARIANT source;
    source.vt = VT_BSTR;
    // The length is passed because the text need not end there; the copy is freed below whether or
    // not the conversion succeeds.
    source.bstrVal = SysAllocStringLen(text, static_cast<UINT>(length));
    VariantInit(value);
    const HRESULT hr =
        VariantChangeTypeEx(value, &source, LOCALE_INVARIANT, VARIANT_NOUSEROVERRIDE, type);
    VariantClear(&source);
    return SUCCEEDED(hr);
}

template <typename T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

CVariantTypedValue::CVariantTypedValue(const CBstr& text) : type_(VT_BSTR), text_(text) {}

CVariantTypedValue::CVariantTypedValue(VARTYPE type, const WCHAR* text, int length) {
    CActivity activity("CVariantTypedValue::CVariantTypedValue");
    // This comes before the type check, so an empty text is a null even for an unknown type.
    if (length <= 0) return;
    if (type == VT_BSTR) {
        text_ = CBstr(text, static_cast<unsigned int>(length));
        type_ = VT_BSTR;
        return;
    }
    if (!IsConvertible(type)) {
        activity.SetAction("Generate exception");
        throw XError(kUnknownTypeError, u"Unknown type");
    }
    activity.SetAction("Convert value to given type");
    VARIANT value;
    // A text that is no value of the type sorts as a null, never as a stray value.
    if (!Converted(type, text, length, &value)) return;
    activity.SetAction("Record value type");
    type_ = type;
    switch (type) {
        case VT_I2:
            integer_ = value.iVal;
            break;
        case VT_I4:
            integer_ = value.lVal;
            break;
        case VT_UI1:
            integer_ = value.bVal;
            break;
        case VT_CY:
            // A currency is an integer scaled by 10000, so 1.5 is held as 15000 and compares
            // exactly.
            integer_ = value.cyVal.int64;
            break;
        case VT_BOOL:
            // VARIANT_TRUE is -1 and would sort before false if taken as it is.
            integer_ = value.boolVal != VARIANT_FALSE ? 1 : 0;
            break;
        case VT_R4:
            real_ = value.fltVal;
            break;
        case VT_R8:
            real_ = value.dblVal;
            break;
        // Only VT_DATE gets here, as IsConvertible has turned away the rest.
        default:
            real_ = value.date;
            break;
    }
}

int CVariantTypedValue::Compare(const CVariantTypedValue& other) const {
    const bool null = type_ == VT_NULL;
    const bool otherNull = other.type_ == VT_NULL;
    if (null || otherNull) return null == otherNull ? 0 : null ? -1 : 1;
    // Only this value's type is looked at, so both keys must come from one column.
    switch (type_) {
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return Order(real_, other.real_);
        case VT_BSTR: {
            const int c = text_.CompareNoCase(other.text_.c_str());
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        default:
            return Order(integer_, other.integer_);
    }
}

}  // namespace Brenmoor::Strata
