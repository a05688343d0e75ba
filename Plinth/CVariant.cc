/*
 * Stores values in a VARIANT, shares it between copies, and converts, compares or hands out what
 * it holds. The value constructors delegate to the VT_EMPTY default, so an exception thrown in
 * their bodies still runs the destructor and frees both allocations. Assignment is the one place
 * where a holder switches to another VARIANT; Clear, Attach, ChangeType and MakePrivate all go
 * through it. Code about to hand out or empty a VARIANT that others may share calls MakePrivate
 * first, while the numeric conversions read from a temporary made by Converted.
 */
#include "Plinth/CVariant.h"

#include <cstring>

#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {

namespace {

constexpr const char* kSourceFile = "Variant";

[[noreturn]] void Fail(const WCHAR* message) { throw XError(773, message, kSourceFile, __LINE__); }

VARIANT_BOOL ToBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

CVariant::CVariant() : value_(new VARIANT), count_(new Count(1)) { VariantInit(value_); }

CVariant::CVariant(const CVariant& other) : value_(other.value_), count_(other.count_) {
    // Relaxed order is enough: other already holds a share, so the count cannot reach zero during
    // the increment.
    count_->fetch_add(1, std::memory_order_relaxed);
}

CVariant& CVariant::operator=(const CVariant& other) {
    other.count_->fetch_add(1, std::memory_order_relaxed);  // first, so self-assignment is safe
    Release();
    value_ = other.value_;
    count_ = other.count_;
    return *this;
}

CVariant::~CVariant() { Release(); }

// Drops one share but leaves both pointers as they are, so the caller must overwrite them at once
// or be the destructor.
void CVariant::Release() {
    // fetch_sub returns the count before the decrement: the first of two holders to leave gets 2
    // and stops here, the last gets 1 and frees. Acquire-release order makes the other holders'
    // earlier accesses complete before that.
    if (count_->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    VariantClear(value_);
    delete value_;
    delete count_;
}

void CVariant::MakePrivate() {
    if (count_->load(std::memory_order_acquire) == 1) return;
    // The cast selects the constructor that duplicates the value; copying *this would only raise
    // the count. After the assignment the new count is 2, and it falls to 1 when copy goes out of
    // scope.
    CVariant copy(static_cast<const VARIANT*>(value_));
    *this = copy;
}

CVariant::CVariant(const VARIANT& v) : CVariant(&v) {}

CVariant::CVariant(const VARIANT* v) : CVariant() {
    if (v != nullptr) ThrowIfFailed(VariantCopy(value_, v));
}

CVariant::CVariant(VARIANT* v, bool copy) : CVariant() {
    if (v == nullptr) return;
    if (copy) {
        ThrowIfFailed(VariantCopy(value_, v));
    } else {
        *value_ = *v;
        // The bits moved without a new reference or string, so v must forget them; otherwise both
        // sides would free the same resource.
        VariantInit(v);
    }
}

CVariant::CVariant(short v, VARTYPE t) : CVariant() {
    if (t == VT_I2) {
        value_->iVal = v;
    } else if (t == VT_BOOL) {
        value_->boolVal = ToBool(v != 0);
    } else {
        // The type is still VT_EMPTY when this throws, so the destructor finds nothing to free in
        // the union.
        Fail(u"CVariant::CVariant( short, VARTYPE ) ERROR_INVALID_PARAMETER\n");
    }
    value_->vt = t;
}

CVariant::CVariant(LONG v, VARTYPE t) : CVariant() {
    if (t == VT_I4 || t == VT_ERROR) {
        value_->lVal = v;
    } else if (t == VT_BOOL) {
        value_->boolVal = ToBool(v != 0);
    } else {
        Fail(u"CVariant::CVariant( long, VARTYPE ) ERROR_INVALID_PARAMETER\n");
    }
    value_->vt = t;
}

CVariant::CVariant(float v) : CVariant() {
    value_->vt = VT_R4;
    value_->fltVal = v;
}

CVariant::CVariant(double v, VARTYPE t) : CVariant() {
    if (t != VT_R8 && t != VT_DATE) Fail(u"CVariant::CVariant( double, VARTYPE ) ERROR_INVALID_PARAMETER\n");
    value_->vt = t;
    value_->dblVal = v;
}

CVariant::CVariant(const CY& v) : CVariant() {
    value_->vt = VT_CY;
    value_->cyVal = v;
}

CVariant::CVariant(const WCHAR* s) : CVariant() {
    BSTR copy = SysAllocString(s == nullptr ? u"" : s);
    if (copy == nullptr) ThrowIfFailed(E_OUTOFMEMORY);
    // Set only once the allocation has succeeded, so a throw never leaves a VT_BSTR without its
    // string.
    value_->vt = VT_BSTR;
    value_->bstrVal = copy;
}

CVariant::CVariant(const CBstr& s) : CVariant(s.c_str()) {}

CVariant::CVariant(const char* s) : CVariant(CBstr(s)) {}

CVariant::CVariant(WCHAR** p, bool take) : CVariant() {
    if (take) {
        value_->vt = VT_BSTR;
        value_->bstrVal = *p;
        *p = nullptr;
        return;
    }
    // The length comes from the BSTR's prefix, so *p must be a real BSTR or null. Embedded NULs
    // survive, and null gives an empty string.
    BSTR copy = SysAllocStringLen(*p, SysStringLen(*p));
    if (copy == nullptr) ThrowIfFailed(E_OUTOFMEMORY);
    value_->vt = VT_BSTR;
    value_->bstrVal = copy;
}

CVariant::CVariant(IDispatch* p, bool addRef) : CVariant() {
    value_->vt = VT_DISPATCH;
    value_->pdispVal = p;
    // pdispVal and punkVal share storage in the union, so this reaches the pointer just stored.
    if (addRef && p != nullptr) value_->punkVal->AddRef();
}

CVariant::CVariant(IUnknown* p, bool addRef) : CVariant() {
    value_->vt = VT_UNKNOWN;
    value_->punkVal = p;
    if (addRef && p != nullptr) p->AddRef();
}

CVariant::CVariant(bool v) : CVariant() {
    value_->vt = VT_BOOL;
    value_->boolVal = ToBool(v);
}

CVariant::CVariant(unsigned char v) : CVariant() {
    value_->vt = VT_UI1;
    value_->bVal = v;
}

void CVariant::Clear() { *this = CVariant(); }

void CVariant::Attach(VARIANT* v) { *this = CVariant(v, false); }

void CVariant::Detach(VARIANT* v) {
    MakePrivate();
    // Whatever v held has to be freed before the overwrite below, or it would leak. If that fails,
    // the exception leaves the value with this holder.
    ThrowIfFailed(VariantClear(v));
    *v = *value_;
    VariantInit(value_);
}

void CVariant::ChangeType(VARTYPE t) {
    // Converting into a separate holder means a failure leaves this value untouched, and other
    // sharers keep the old type.
    CVariant converted = Converted(t);
    *this = converted;
}

CVariant CVariant::Converted(VARTYPE t) const {
    CVariant result;
    if (FAILED(VariantChangeType(result.value_, value_, 0, t)))
        Fail(u"CVariant::ChangeType( VARTYPE ) Conversion failed\n");
    return result;
}

CVariant::operator VARIANT*() {
    MakePrivate();
    return value_;
}

CVariant::operator short() const { return Converted(VT_I2).value_->iVal; }
CVariant::operator LONG() const { return Converted(VT_I4).value_->lVal; }
CVariant::operator float() const { return Converted(VT_R4).value_->fltVal; }
CVariant::operator double() const { return Converted(VT_R8).value_->dblVal; }
CVariant::operator CY() const { return Converted(VT_CY).value_->cyVal; }
CVariant::operator bool() const { return Converted(VT_BOOL).value_->boolVal == VARIANT_TRUE; }
CVariant::operator unsigned char() const { return Converted(VT_UI1).value_->bVal; }

CVariant::operator Platform::ComPtr<IDispatch>() const {
    if (value_->vt != VT_DISPATCH) Fail(u"CVariant::operator IDispatchPtr() Not IDispatch");
    return Platform::ComPtr<IDispatch>(value_->pdispVal);
}

CVariant::operator Platform::ComPtr<IUnknown>() const {
    if (value_->vt != VT_UNKNOWN) Fail(u"CVariant::operator IUnknownPtr() Not IUnknown");
    return Platform::ComPtr<IUnknown>(value_->punkVal);
}

bool CVariant::operator==(const CVariant& other) const {
    return value_ == other.value_ || *this == static_cast<const VARIANT*>(other.value_);
}

bool CVariant::operator==(const VARIANT* other) const {
    const VARIANT& a = *value_;
    const VARIANT& b = *other;
    // Decided before the switch, so a VARIANT equals itself even when it holds a NaN, which
    // compares unequal, or an array, which has no rule.
    if (&a == &b) return true;
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I2:
            return a.iVal == b.iVal;
        case VT_BOOL:
            return a.boolVal == b.boolVal;
        case VT_UI1:
            return a.bVal == b.bVal;
        case VT_I4:
        case VT_ERROR:
            return a.lVal == b.lVal;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return a.punkVal == b.punkVal;  // the whole pointer, never a truncation of it
        case VT_R4:
            return a.fltVal == b.fltVal;
        case VT_R8:
        case VT_DATE:
            return a.dblVal == b.dblVal;
        case VT_CY:
            return std::memcmp(&a.cyVal, &b.cyVal, sizeof(CY)) == 0;
        case VT_DECIMAL:
            // Compares the stored form, so scale matters: 1.0 with scale 1 and 1.00 with scale 2
            // are unequal.
            return std::memcmp(&a.decVal, &b.decVal, sizeof(DECIMAL)) == 0;
        case VT_BSTR: {
            UINT bytes = SysStringByteLen(a.bstrVal);
            return bytes == SysStringByteLen(b.bstrVal) && std::memcmp(a.bstrVal, b.bstrVal, bytes) == 0;
        }
        default:
            Fail(u"CVariant::operator == ( VARIANT const* ) Invalid argument");
    }
}

void CBstr::GetData(CVariant* v) const { *v = CVariant(*this); }

}  // namespace Brenmoor::CoreLibrary
