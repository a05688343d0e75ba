// VARIANT lifetime and copying, and VariantChangeType's dispatch by type. The
// text forms live in VariantText.cc.
#include "Platform/Com/Variant.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Platform/Com/Com.h"
#include "Platform/Com/Currency.h"
#include "Platform/Com/Decimal.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/VariantInternal.h"
#include "Platform/Com/VariantText.h"

using Brenmoor::Platform::ValueSize;

namespace {

using Int128 = __int128;

bool IsObject(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// Three rules: no bits beyond type, array and reference; an array or reference needs a base type
// that has storage; a plain value may also be Empty or Null. VT_VARIANT is therefore accepted
// behind a reference or as an array's element type, but not as a plain value, since a VARIANT does
// not directly hold another.
HRESULT CheckType(VARTYPE vt) {
    if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0) return DISP_E_BADVARTYPE;
    const VARTYPE base = vt & VT_TYPEMASK;
    if ((vt & (VT_ARRAY | VT_BYREF)) != 0) return ValueSize(base) != 0 ? S_OK : DISP_E_BADVARTYPE;
    return base == VT_EMPTY || base == VT_NULL || (ValueSize(base) != 0 && base != VT_VARIANT)
               ? S_OK
               : DISP_E_BADVARTYPE;
}

// Makes dest (raw storage) a deep copy of src, whose type is valid.
HRESULT CopyValue(VARIANT* dest, const VARIANT& src) {
    *dest = src;
    // A reference is copied as a pointer: both VARIANTs then name the same variable, and neither
    // owns it.
    if ((src.vt & VT_BYREF) != 0) return S_OK;
    if ((src.vt & VT_ARRAY) != 0) {
        // Drops the pointer taken over by the shallow copy above, so dest does not share the
        // source's array while the copy is made.
        dest->parray = nullptr;
        const HRESULT hr = SafeArrayCopy(src.parray, &dest->parray);
        // Marked empty so that a later VariantClear of dest has nothing to free.
        if (FAILED(hr)) dest->vt = VT_EMPTY;
        return hr;
    }
    if (src.vt == VT_BSTR && src.bstrVal != nullptr) {
        // The byte length is used so that embedded zeros and an odd trailing byte are kept.
        dest->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal),
                                              SysStringByteLen(src.bstrVal));
        if (dest->bstrVal == nullptr) {
            dest->vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    } else if (IsObject(src.vt) && src.punkVal != nullptr) {
        // The pointer is already in dest; this is the reference dest will release.
        src.punkVal->AddRef();
    }
    return S_OK;
}

// A shallow, non-reference view of the value a VT_BYREF VARIANT points at.
HRESULT Deref(const VARIANT& src, VARIANT* view) {
    // The view borrows everything it holds. It must not be cleared, and it is valid only while the
    // source and the variable it points at stay unchanged.
    if (src.byref == nullptr) return E_INVALIDARG;
    const VARTYPE base = src.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *src.pvarVal;
        // The inner VARIANT is the caller's data, so its type is checked before it decides how
        // memory is read.
        const HRESULT hr = CheckType(inner.vt);
        if (FAILED(hr)) return hr;
        // One more step at most: a reference to a reference to a VARIANT is refused.
        if (inner.vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
        // Recurses at most once: the inner type is a reference to something other than a VARIANT,
        // so the next call skips this branch.
        if ((inner.vt & VT_BYREF) != 0) return Deref(inner, view);
        *view = inner;
        return S_OK;
    }
    VariantInit(view);
    if ((base & VT_ARRAY) != 0) {
        view->parray = *src.pparray;
    } else if (base == VT_DECIMAL) {
        view->decVal = *src.pdecVal;
    } else {
        // Copies only the base type's bytes to the start of the union, where the narrow members
        // also begin.
        std::memcpy(&view->llVal, src.byref, ValueSize(base));
    }
    // Set last because a DECIMAL overlays the whole VARIANT, including vt; writing decVal
    // afterwards would destroy the type.
    view->vt = base;
    return S_OK;
}

// The value behind a VARIANT: itself, or what its reference points at.
HRESULT View(const VARIANT& src, VARIANT* view) {
    if ((src.vt & VT_BYREF) != 0) return Deref(src, view);
    *view = src;
    return S_OK;
}

// ---- Numbers ------------------------------------------------------------------

// A number as exact (integers, booleans, Currency, DECIMAL) or as a double.
struct Numeric {
    // Chooses which member counts: dec when true, dbl when false. Exact sources stay out of
    // double, so a 64-bit integer keeps all its digits.
    bool exact = true;
    DECIMAL dec{};
    double dbl = 0;
    // ReadNumeric sets 7 for VT_R4, which makes WriteNumeric pick the float conversions to
    // Currency and DECIMAL.
    int digits = 15;  // significant digits the double carries
    // Lets WriteInteger tell a true boolean from an ordinary -1 when the target is unsigned.
    bool boolean = false;
};

// Switches on the complete vt, so a reference or an array falls through to the mismatch. Callers
// resolve references first, with View or ValueOf.
HRESULT ReadNumeric(const VARIANT& v, Numeric* n) {
    switch (v.vt) {
        case VT_EMPTY:
            return VarDecFromI8(0, &n->dec);
        case VT_BOOL:
            n->boolean = true;
            // Any non-zero flag becomes -1, whatever bits it held.
            return VarDecFromI8(v.boolVal != 0 ? -1 : 0, &n->dec);
        case VT_I1:
            // Whether plain char is signed depends on the platform; the cast makes byte 0xFF read
            // as -1 everywhere.
            return VarDecFromI8(static_cast<signed char>(v.cVal), &n->dec);
        case VT_UI1:
            return VarDecFromI8(v.bVal, &n->dec);
        case VT_I2:
            return VarDecFromI8(v.iVal, &n->dec);
        case VT_UI2:
            return VarDecFromI8(v.uiVal, &n->dec);
        case VT_I4:
            return VarDecFromI8(v.lVal, &n->dec);
        case VT_UI4:
            return VarDecFromI8(v.ulVal, &n->dec);
        case VT_INT:
            return VarDecFromI8(v.intVal, &n->dec);
        case VT_UINT:
            return VarDecFromI8(v.uintVal, &n->dec);
        case VT_I8:
            return VarDecFromI8(v.llVal, &n->dec);
        case VT_UI8:
            return VarDecFromUI8(v.ullVal, &n->dec);
        case VT_CY:
            return VarDecFromCy(v.cyVal, &n->dec);
        case VT_DECIMAL:
            // The DECIMAL comes from the caller, so its scale is checked before the decimal
            // functions work with it.
            if (v.decVal.scale > DECIMAL_MAX_SCALE) return E_INVALIDARG;
            n->dec = v.decVal;
            return S_OK;
        case VT_R4:
            n->exact = false;
            n->dbl = v.fltVal;
            n->digits = 7;
            return S_OK;
        case VT_R8:
            n->exact = false;
            n->dbl = v.dblVal;
            return S_OK;
        case VT_DATE:
            n->exact = false;
            n->dbl = v.date;
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

double AsDouble(const Numeric& n) {
    if (!n.exact) return n.dbl;
    double d;
    VarR8FromDec(&n.dec, &d);
    return d;
}

// Looks at the 96-bit magnitude only, so a zero with a sign or with decimal places, such as 0.00,
// still counts as zero.
bool IsZero(const Numeric& n) { return n.exact ? (n.dec.Hi32 | n.dec.Lo64) == 0 : n.dbl == 0; }

// Int128 holds both 64-bit ranges at once, so WriteInteger can compare any source with any target
// range without a signedness mix-up.
HRESULT AsInteger(const Numeric& n, Int128* out) {
    if (n.exact) {
        LONGLONG s;
        ULONGLONG u;
        // Signed first, then unsigned for values above INT64_MAX; together they cover everything
        // an integer target can hold.
        if (SUCCEEDED(VarI8FromDec(&n.dec, &s))) {
            *out = s;
        } else if (SUCCEEDED(VarUI8FromDec(&n.dec, &u))) {
            *out = u;
        } else {
            return DISP_E_OVERFLOW;
        }
        return S_OK;
    }
    // Guards the cast, which is undefined for values that do not fit. The limits are slightly
    // wider than the 64-bit ranges; the exact test follows in WriteInteger.
    if (!(n.dbl > -9.3e18 && n.dbl < 1.85e19)) return DISP_E_OVERFLOW;  // NaN included
    *out = static_cast<Int128>(std::nearbyint(n.dbl));                  // ties to even
    return S_OK;
}

// Checks the range before writing, so out is untouched on failure. 300 for VT_UI1 is an overflow,
// not 44.
HRESULT WriteInteger(const Numeric& n, VARTYPE vt, VARIANT* out) {
    struct Range {
        Int128 min, max;
    };
    Range r;
    switch (vt) {
        case VT_I1:
            r = {INT8_MIN, INT8_MAX};
            break;
        case VT_UI1:
            r = {0, UINT8_MAX};
            break;
        case VT_I2:
            r = {INT16_MIN, INT16_MAX};
            break;
        case VT_UI2:
            r = {0, UINT16_MAX};
            break;
        case VT_I4:
        case VT_INT:
            r = {INT32_MIN, INT32_MAX};
            break;
        case VT_UI4:
        case VT_UINT:
            r = {0, UINT32_MAX};
            break;
        case VT_I8:
            r = {INT64_MIN, INT64_MAX};
            break;
        default:
            r = {0, UINT64_MAX};
            break;
    }
    Int128 v;
    const HRESULT hr = AsInteger(n, &v);
    if (FAILED(hr)) return hr;
    // A true boolean becomes 255 in VT_UI1 and 65535 in VT_UI2, while a plain -1 overflows there.
    // Signed targets keep -1.
    if (n.boolean && r.min == 0 && v < 0) v = r.max;  // true is all bits set
    if (v < r.min || v > r.max) return DISP_E_OVERFLOW;
    out->ullVal = static_cast<ULONGLONG>(v);  // little-endian: the low bytes are the narrow member
    out->vt = vt;
    return S_OK;
}

HRESULT WriteNumeric(const Numeric& n, VARTYPE vt, VARIANT* out) {
    switch (vt) {
        case VT_BOOL:
            out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
            break;
        case VT_R4: {
            const double d = AsDouble(n);
            // Tested while still a double, because narrowing an out-of-range value to float is
            // undefined.
            if (std::isinf(d) || std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8:
            out->dblVal = AsDouble(n);
            break;
        case VT_DATE: {
            const double d = AsDouble(n);
            if (!Brenmoor::Platform::IsValidDate(d)) return DISP_E_OVERFLOW;
            out->date = d;
            break;
        }
        // An exact number goes straight from DECIMAL, without a detour through double. A value
        // that came from VT_R4 goes back to float so that it is converted with the 7 digits it
        // carries, not with the noise that widening exposes.
        case VT_CY: {
            CY cy;
            const HRESULT hr = n.exact         ? VarCyFromDec(&n.dec, &cy)
                               : n.digits == 7 ? VarCyFromR4(static_cast<float>(n.dbl), &cy)
                                               : VarCyFromR8(n.dbl, &cy);
            if (FAILED(hr)) return hr;
            out->cyVal = cy;
            break;
        }
        case VT_DECIMAL: {
            // For an exact source this is already the result; the conversions below replace it for
            // the others.
            DECIMAL d = n.dec;
            const HRESULT hr = n.exact         ? S_OK
                               : n.digits == 7 ? VarDecFromR4(static_cast<float>(n.dbl), &d)
                                               : VarDecFromR8(n.dbl, &d);
            if (FAILED(hr)) return hr;
            out->decVal = d;  // overlays vt, set below
            break;
        }
        default:
            return WriteInteger(n, vt, out);
    }
    out->vt = vt;
    return S_OK;
}

// ---- Conversion ---------------------------------------------------------------

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out);

// The value property of an object (flags 0): its DISPID_VALUE, read with no
// arguments, converted in turn.
HRESULT ConvertValueProperty(IDispatch* object, USHORT flags, VARTYPE vt, VARIANT* out) {
    DISPPARAMS none{};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                &none, &value, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // The property may itself return a reference, so it is resolved first. The view borrows from
    // value, which is why value is cleared only after the conversion.
    VARIANT valueView;
    hr = View(value, &valueView);
    // The value's own objects are not asked again: that could recurse without end.
    if (SUCCEEDED(hr)) hr = Convert(valueView, flags | VARIANT_NOVALUEPROP, vt, out);
    VariantClear(&value);
    return hr;
}

HRESULT ConvertObject(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    // Between the two object types a null pointer converts to null. A VT_UNKNOWN becomes
    // VT_DISPATCH only if the object answers for that interface.
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (src.punkVal == nullptr) {
            out->punkVal = nullptr;
        } else if (vt == VT_UNKNOWN) {
            out->punkVal = src.punkVal;
            out->punkVal->AddRef();
        } else {
            void* dispatch = nullptr;
            // QueryInterface hands over a reference of its own, so no AddRef follows here, unlike
            // in the branch above.
            const HRESULT hr = src.punkVal->QueryInterface(IID_IDispatch, &dispatch);
            if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
            out->pdispVal = static_cast<IDispatch*>(dispatch);
        }
        out->vt = vt;
        return S_OK;
    }
    // Only a non-null VT_DISPATCH has a value property to ask for; a VT_UNKNOWN is not queried for
    // one.
    if (src.vt == VT_DISPATCH && src.pdispVal != nullptr && (flags & VARIANT_NOVALUEPROP) == 0) {
        return ConvertValueProperty(src.pdispVal, flags, vt, out);
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    // Has to come first: it lets arrays, Null and errors convert to their own type before the
    // tests below refuse them. VT_VARIANT as a target means that the type is kept.
    if (vt == VT_VARIANT || vt == src.vt) return CopyValue(out, src);
    // Nothing of the source is needed for Empty or Null, so this succeeds even for types that
    // convert to nothing else.
    if (vt == VT_EMPTY || vt == VT_NULL) {
        out->vt = vt;
        return S_OK;
    }
    if (((src.vt | vt) & VT_ARRAY) != 0 || src.vt == VT_NULL || src.vt == VT_ERROR ||
        vt == VT_ERROR) {
        return DISP_E_TYPEMISMATCH;
    }
    if (IsObject(src.vt)) return ConvertObject(src, flags, vt, out);
    if (IsObject(vt)) {
        // Empty is the one non-object value that becomes an object, and it becomes a null one.
        if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->punkVal = nullptr;
        out->vt = vt;
        return S_OK;
    }
    if (vt == VT_BSTR) {
        const HRESULT hr = Brenmoor::Platform::VariantToText(src, flags, &out->bstrVal);
        if (SUCCEEDED(hr)) out->vt = VT_BSTR;
        return hr;
    }
    // The length is passed explicitly because the text may contain zeros; a null BSTR reads as
    // empty text.
    if (src.vt == VT_BSTR) {
        return Brenmoor::Platform::VariantFromText(
            std::u16string_view(src.bstrVal == nullptr ? u"" : src.bstrVal,
                                SysStringLen(src.bstrVal)),
            vt, out);
    }
    // Only numeric types are left. A VT_R8 of 2.5 to VT_I4 is read as an inexact 2.5, rounds to
    // the even 2, passes the range test and is stored as 2.
    Numeric n;
    const HRESULT hr = ReadNumeric(src, &n);
    return FAILED(hr) ? hr : WriteNumeric(n, vt, out);
}

// A conversion creates a new value, so a reference cannot be its target. VT_VARIANT is admitted
// here because Convert gives it a meaning, although CheckType refuses it as a plain type.
HRESULT CheckTarget(VARTYPE vt) {
    if ((vt & VT_BYREF) != 0) return DISP_E_BADVARTYPE;
    return vt == VT_VARIANT ? S_OK : CheckType(vt);
}

}  // namespace

namespace Brenmoor::Platform {

// Uses exact when it is given; otherwise inexact must not be null. The double is treated as
// carrying 15 digits.
HRESULT NumberToVariant(const DECIMAL* exact, const double* inexact, VARTYPE vt, VARIANT* out) {
    Numeric n;
    if (exact != nullptr) {
        n.dec = *exact;
    } else {
        n.exact = false;
        n.dbl = *inexact;
    }
    return WriteNumeric(n, vt, out);
}

// The return value is either a VARCMP code or a failure, so callers have to test for failure
// before they read it as an ordering.
HRESULT CompareNumbers(const VARIANT& left, const VARIANT& right) {
    Numeric a, b;
    HRESULT hr = ReadNumeric(left, &a);
    if (SUCCEEDED(hr)) hr = ReadNumeric(right, &b);
    if (FAILED(hr)) return hr;
    // Compared as decimals because large integers can collapse in double: 9007199254740993 and
    // 9007199254740992 differ here but are the same double.
    if (a.exact && b.exact) return VarDecCmp(&a.dec, &b.dec);
    const double x = AsDouble(a), y = AsDouble(b);
    return x < y ? VARCMP_LT : x > y ? VARCMP_GT : VARCMP_EQ;
}

// Gives a borrowed view: use it while src lives, and do not clear it.
HRESULT ValueOf(const VARIANT& src, VARIANT* view) { return View(src, view); }

}  // namespace Brenmoor::Platform

// Writes the type only and releases nothing. It is for raw storage; on a live value it would leak
// what that value owns.
void VariantInit(VARIANTARG* pvarg) { pvarg->vt = VT_EMPTY; }

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) return E_INVALIDARG;
    // An unknown type is refused and left as it is, since there is no telling what it would own.
    const HRESULT hr = CheckType(pvarg->vt);
    if (FAILED(hr)) return hr;
    if ((pvarg->vt & VT_BYREF) == 0) {
        if ((pvarg->vt & VT_ARRAY) != 0) {
            const HRESULT destroyed = SafeArrayDestroy(pvarg->parray);
            // A locked array stays in the VARIANT with its type intact, so the caller can unlock
            // it and clear again.
            if (FAILED(destroyed)) return destroyed;
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (IsObject(pvarg->vt) && pvarg->punkVal != nullptr) {
            pvarg->punkVal->Release();
        }
    }
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    // Without this, clearing the destination would free the source before it is copied.
    if (pvargDest == pvargSrc) return S_OK;
    HRESULT hr = CheckType(pvargSrc->vt);
    // The source type is checked first, so a bad source leaves the destination's old value in
    // place.
    if (SUCCEEDED(hr)) hr = VariantClear(pvargDest);
    return FAILED(hr) ? hr : CopyValue(pvargDest, *pvargSrc);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    HRESULT hr = CheckType(pvargSrc->vt);
    if (FAILED(hr)) return hr;
    if ((pvargSrc->vt & VT_BYREF) == 0) return VariantCopy(pvarDest, pvargSrc);
    VARIANT view, copy;
    hr = Deref(*pvargSrc, &view);
    // The copy is complete before dest is cleared, because the reference may lead to something
    // dest itself owns. A failure up to here leaves dest unchanged.
    if (SUCCEEDED(hr)) hr = CopyValue(&copy, view);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvarDest);  // dest may be the source: a reference frees nothing
    if (FAILED(hr)) {
        // Clearing fails, for instance, when dest holds a locked array; the finished copy then has
        // no owner and is released here.
        VariantClear(&copy);
        return hr;
    }
    *pvarDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    HRESULT hr = CheckType(pvarSrc->vt);
    if (SUCCEEDED(hr)) hr = CheckTarget(vt);
    VARIANT view, result;
    if (SUCCEEDED(hr)) hr = View(*pvarSrc, &view);
    // Convert's failure paths may leave the type unwritten, so result has to start out as a valid
    // Empty.
    VariantInit(&result);
    if (SUCCEEDED(hr)) hr = Convert(view, wFlags, vt, &result);
    // No clean-up of view, which owns nothing, and dest still has its old value.
    if (FAILED(hr)) return hr;
    // Converted into a value of its own first, so dest may be the source.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags,
                            VARTYPE vt) {
    // The locale is ignored: both entry points give the same result.
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}
