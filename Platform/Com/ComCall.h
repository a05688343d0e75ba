// Small helpers for a client that calls another component through its interface: a
// BSTR owned for the length of a call, the text of a BSTR argument, and the conversion
// of a failed call into a COM error that carries that component's description.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/Com.h"

namespace Brenmoor::Platform {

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

}  // namespace Brenmoor::Platform
