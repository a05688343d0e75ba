// Small helpers shared by the business objects: raising an error with a formatted
// text, a BSTR owned for the length of a call, and the conversion of a failed call on
// another component into a COM error that carries that component's description.
// Stateless; safe from any thread.
#pragma once

#include <string>

#include "Platform/Com/Com.h"
#include "Plinth/CBstr.h"
#include "Plinth/XError.h"
#include "Plinth/cwtry"

namespace Brenmoor::Lattice {

using CoreLibrary::CBstr;

// The attribute that holds an object element's state bits.
inline constexpr const WCHAR* kStateAttribute = u"das:state";

// Throws XError n with the text made by the system's wide printf.
template <typename... Args>
[[noreturn]] void Raise(LONG n, const WCHAR* format, Args... args) {
    CBstr text;
    text.Format(format, args...);
    throw CoreLibrary::XError(n, text);
}

// A BSTR owned by this holder: a copy of a text, or an out BSTR received (Out()).
class OwnedBstr {
public:
    OwnedBstr() = default;
    explicit OwnedBstr(std::u16string_view text)
        : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~OwnedBstr() { SysFreeString(bstr_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    BSTR Get() const { return bstr_; }
    BSTR* Out() {
        SysFreeString(bstr_);
        bstr_ = nullptr;
        return &bstr_;
    }
    std::u16string Text() const { return std::u16string(bstr_, SysStringLen(bstr_)); }

private:
    BSTR bstr_ = nullptr;
};

// The text of a BSTR argument (a null BSTR is the empty text).
inline std::u16string TextOf(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// Throws the failure of a call on another component as a COM error carrying the
// thread's error information (the component's description), when there is some.
[[noreturn]] inline void ThrowComFailure(HRESULT hr) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
    throw _com_error(hr, info);
}

// A new BSTR copy of a text into *out; E_POINTER for a null out, E_OUTOFMEMORY.
inline HRESULT ReturnText(std::u16string_view text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A COM method's work inside its error boundary: an exception is wrapped with the
// method's frame, reported and returned as 0x80040000 | its root number.
template <typename Work>
HRESULT Boundary(const char* name, Work&& work) {
    CoreLibrary::CActivity activity(name);
    HRESULT hr = S_OK;
    try {
        hr = work(activity);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

}  // namespace Brenmoor::Lattice
