// CVariant: a reference-counted, copy-on-write holder of one VARIANT.
//
// Copies share one heap VARIANT and one atomic count and cost one increment; the last
// holder clears and frees both. Every changing operation takes a private copy first
// when the VARIANT is shared, so a holder never sees another's change.
//
// Failures are XError 773 (an argument or a conversion the value does not allow) or a
// _com_error for a failing platform call.
//
// Thread-safety: copies may live on different threads (the count is atomic); one
// object is not for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CVariant {
public:
    CVariant();  // VT_EMPTY
    CVariant(const CVariant& other);
    CVariant& operator=(const CVariant& other);
    ~CVariant();

    // Copies of v (VariantCopy).
    CVariant(const VARIANT& v);
    CVariant(const VARIANT* v);
    // copy: a copy of *v; otherwise takes v's content over and leaves v VT_EMPTY.
    CVariant(VARIANT* v, bool copy);
    // t = VT_I2: v; VT_BOOL: true for non-zero v; any other t: XError 773.
    CVariant(short v, VARTYPE t);
    // t = VT_I4 or VT_ERROR: v; VT_BOOL: true for non-zero v; any other t: XError 773.
    CVariant(LONG v, VARTYPE t);
    CVariant(float v);
    // t = VT_R8 or VT_DATE: v; any other t: XError 773.
    CVariant(double v, VARTYPE t);
    CVariant(const CY& v);
    CVariant(const WCHAR* s);  // VT_BSTR; null gives the empty text
    CVariant(const CBstr& s);
    CVariant(const char* s);  // VT_BSTR, widened byte by byte as CBstr's narrow constructor
    // VT_BSTR: take: takes *p over and nulls it; otherwise a copy of *p.
    CVariant(WCHAR** p, bool take);
    // VT_DISPATCH / VT_UNKNOWN holding p: addRef adds a reference, else takes p's over.
    CVariant(IDispatch* p, bool addRef);
    CVariant(IUnknown* p, bool addRef);
    CVariant(bool v);
    CVariant(unsigned char v);

    void Clear();
    // Releases the held value, takes v's content over and leaves v VT_EMPTY.
    void Attach(VARIANT* v);
    // Clears v and moves the held value into it (a copy when shared); this becomes VT_EMPTY.
    void Detach(VARIANT* v);
    // Converts in place (VariantChangeType, flags 0); XError 773 when that fails.
    void ChangeType(VARTYPE t);

    operator const VARIANT*() const { return value_; }
    // The VARIANT for a change in place: private to this holder first. A non-const
    // holder picks this form even for a const target; read through std::as_const.
    operator VARIANT*();
    VARTYPE Type() const { return value_->vt; }

    // A converted copy of the value; this holder is unchanged. XError 773 when the
    // value does not convert.
    explicit operator short() const;
    explicit operator LONG() const;
    explicit operator float() const;
    explicit operator double() const;
    explicit operator CY() const;
    explicit operator bool() const;  // true only for VARIANT_TRUE
    explicit operator unsigned char() const;
    // The held interface with a new reference; XError 773 for any other type.
    operator Platform::ComPtr<IDispatch>() const;
    operator Platform::ComPtr<IUnknown>() const;

    // Holders sharing one VARIANT are equal; otherwise values of different types are
    // not. XError 773 for a type without an equality rule.
    bool operator==(const CVariant& other) const;
    bool operator==(const VARIANT* other) const;
    bool operator!=(const CVariant& other) const { return !(*this == other); }
    bool operator!=(const VARIANT* other) const { return !(*this == other); }

private:
    using Count = std::atomic<std::int32_t>;

    void Release();
    void MakePrivate();
    CVariant Converted(VARTYPE t) const;

    VARIANT* value_;
    Count* count_;
};

}  // namespace Brenmoor::CoreLibrary
