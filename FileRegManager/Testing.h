// Test helpers: the component's classes created as the control creates them and
// called late-bound by member name, with a scratch registry and drive root per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileRegManager/Components.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager::Testing {

using Platform::ComPtr;

// A variant that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(std::u16string_view text) : Var() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    explicit Var(LONG n) : Var() {
        v.vt = VT_I4;
        v.lVal = n;
    }
    static Var Bool(bool b) {
        Var r;
        r.v.vt = VT_BOOL;
        r.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    // A reference to `target` (the callee may write into it).
    static Var Ref(Var& target) {
        Var r;
        r.v.vt = VT_BYREF | VT_VARIANT;
        r.v.pvarVal = &target.v;
        return r;
    }
    Var(Var&& that) noexcept : v(that.v) { VariantInit(&that.v); }
    Var& operator=(Var&& that) noexcept {
        std::swap(v, that.v);
        return *this;
    }
    Var(const Var&) = delete;
    ~Var() { VariantClear(&v); }
    std::u16string Text() const {
        Var copy;
        if (FAILED(VariantChangeType(&copy.v, &v, VARIANT_ALPHABOOL, VT_BSTR))) return u"?";
        return std::u16string(copy.v.bstrVal, SysStringLen(copy.v.bstrVal));
    }
};

struct Outcome {
    HRESULT hr = S_OK;
    Var result;
    HRESULT scode = S_OK;  // of the exception record
    std::u16string source;
    std::u16string description;
};

inline ComPtr<IDispatch> Create(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<IDispatch> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.ReleaseAndGetVoidAddress()),
              S_OK);
    return object;
}

// Calls a member by name with the arguments first to last.
inline Outcome Call(IDispatch* object, const char16_t* name, std::vector<Var*> args = {},
                    WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANT> raw;
    for (Var* a : args) raw.push_back(a->v);
    Outcome out;
    EXCEPINFO info{};
    out.hr = Platform::DispatchInvoke(object, name, flags, raw.data(),
                                      static_cast<UINT>(raw.size()), &out.result.v, &info);
    if (out.hr == DISP_E_EXCEPTION) {
        out.scode = info.scode;
        if (info.bstrSource) out.source = info.bstrSource;
        if (info.bstrDescription) out.description = info.bstrDescription;
    }
    Platform::ClearExcepInfo(&info);
    return out;
}

inline void ImportRegistry(const std::string& body) {
    Platform::ImportRegistryText("REGEDIT4\n\n" + body);
}

inline std::string U8(std::u16string_view text) { return Platform::WideToUtf8(text); }
inline std::u16string U16(std::string_view text) { return Platform::Utf8ToWide(text); }

// Registry text escapes '\' in strings.
inline std::string RegText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace Brenmoor::FileRegManager::Testing
