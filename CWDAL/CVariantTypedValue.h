// CVariantTypedValue: one sort key, the value of an attribute converted once to the
// type of its column, so that comparing keys never parses text again.
//
// Types: VT_NULL (no value), VT_I2, VT_I4, VT_UI1, VT_CY (compared as numbers), VT_R4,
// VT_R8, VT_DATE (as numbers; text never converts to a NaN), VT_BOOL (false before
// true) and VT_BSTR (A-Z folded, then by code unit). A null equals a null and orders
// before every value. Text converts by the platform's invariant form (the one object
// XML is written in); an empty text, and a text that does not convert to the type, is
// a null.
//
// A value type; copies are independent. Safe to share between threads once built.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;

class CVariantTypedValue {
public:
    CVariantTypedValue() = default;  // null
    // text[0, length) converted to `type`. XError 8973 "Unknown type" for a non-empty
    // text and a type that is none of the above.
    CVariantTypedValue(VARTYPE type, const WCHAR* text, int length);
    // A text value (VT_BSTR), also when empty.
    explicit CVariantTypedValue(const CBstr& text);

    VARTYPE Type() const { return type_; }
    // Negative, 0 or positive as this value orders before, with or after `other`, a
    // value of the same column.
    int Compare(const CVariantTypedValue& other) const;

private:
    VARTYPE type_ = VT_NULL;
    LONGLONG integer_ = 0;  // VT_I2, VT_I4, VT_UI1, VT_BOOL (0 or 1), VT_CY (its int64)
    double real_ = 0;       // VT_R4, VT_R8, VT_DATE
    CBstr text_;            // VT_BSTR
};

}  // namespace Brenmoor::Strata
