// Small helpers shared by the business objects: raising an error with a formatted
// text and returning texts (the helpers for calls on other components come from
// Platform/Com/ComCall.h).
// Stateless; safe from any thread.
#pragma once

#include <string>

#include "Platform/Com/Com.h"
#include "Platform/Com/ComCall.h"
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

using Platform::OwnedBstr;
using Platform::TextOf;
using Platform::ThrowComFailure;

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
