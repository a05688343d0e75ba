/*
 * Moves bytes between raw memory and one-dimensional VT_UI1 SAFEARRAYs held in VARIANTs.
 * ToByteArray copies bytes into a new array through CSafeArray, in the order Create, Access,
 * Unaccess, Detach. ByteArrayView goes the other way: it reads a caller's array in place and keeps
 * it locked until the view is destroyed, so the array must outlive the view.
 */
#include "Tidewell/CSafeArray.h"

#include <cstring>
#include <limits>

#include "Plinth/CBstr.h"
#include "Plinth/XError.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CBstr;
using CoreLibrary::XError;

namespace {

[[noreturn]] void RaiseAccess(const WCHAR* format, HRESULT hr) {
    CBstr text;
    text.Format(format, static_cast<unsigned>(hr));
    throw XError(770, text);
}

}  // namespace

CSafeArray::CSafeArray() { VariantInit(&var_); }

CSafeArray::~CSafeArray() { VariantClear(&var_); }

void CSafeArray::Create(ULONG n) {
    VariantClear(&var_);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, n);
    if (array == nullptr) throw XError(768, u"Safe Array Create Failed");
    var_.vt = VT_ARRAY | VT_UI1;
    var_.parray = array;
}

std::uint8_t* CSafeArray::Access() {
    void* data = nullptr;
    // Any other content passes a null array, which SafeArrayAccessData refuses, so the call
    // throws. A success locks the array until Unaccess.
    const HRESULT hr =
        SafeArrayAccessData(var_.vt == (VT_ARRAY | VT_UI1) ? var_.parray : nullptr, &data);
    if (FAILED(hr)) RaiseAccess(u"Safe Array Data Access Failed(%08X", hr);
    return static_cast<std::uint8_t*>(data);
}

void CSafeArray::Unaccess() {
    const HRESULT hr = SafeArrayUnaccessData(var_.parray);
    if (FAILED(hr)) RaiseAccess(u"Safe Array Data Unaccess Failed(%08X)", hr);
}

void CSafeArray::Detach(VARIANT* out) {
    VariantClear(out);
    *out = var_;
    // VariantInit and not VariantClear: out now owns the array, and clearing would free it under
    // its new owner.
    VariantInit(&var_);
}

void ToByteArray(const std::uint8_t* bytes, std::size_t count, VARIANT* array, VARIANT* length) {
    VariantInit(array);
    VariantInit(length);
    // The length goes out as a signed LONG, so at most 2147483647 bytes fit.
    if (count > static_cast<std::size_t>(std::numeric_limits<LONG>::max())) {
        throw XError(768, u"Safe Array Create Failed");
    }
    CSafeArray safe;
    safe.Create(static_cast<ULONG>(count));
    // A count of 0 still gives an array, with zero elements, and a length of 0; bytes is not read
    // then.
    if (count != 0) {
        std::memcpy(safe.Access(), bytes, count);
        safe.Unaccess();
    }
    length->vt = VT_I4;
    length->lVal = static_cast<LONG>(count);
    safe.Detach(array);
}

ByteArrayView::ByteArrayView(const VARIANT* v) {
    // Unwraps one level, for an argument passed as a reference to another VARIANT.
    if (v != nullptr && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    if (v == nullptr) return;
    if (v->vt == (VT_ARRAY | VT_UI1)) {
        array_ = v->parray;
    } else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray != nullptr) {
        array_ = *v->pparray;
    }
    if (array_ == nullptr || SafeArrayGetDim(array_) != 1) {
        // Null tells the destructor that nothing was locked.
        array_ = nullptr;
        return;
    }
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(array_, &data);
    if (FAILED(hr)) {
        array_ = nullptr;
        RaiseAccess(u"Safe Array Data Access Failed(%08X", hr);
    }
    data_ = static_cast<const std::uint8_t*>(data);
    size_ = array_->rgsabound[0].cElements;
}

ByteArrayView::~ByteArrayView() {
    if (array_ != nullptr) SafeArrayUnaccessData(array_);
}

}  // namespace Brenmoor::Tidewell
