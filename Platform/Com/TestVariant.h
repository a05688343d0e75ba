// Tests only: Var, a VARIANT that clears itself when it goes, for tables of cases and for
// the arguments and results of calls.
//
// `v` is the VARIANT itself: pass &v as an argument, or an Empty Var's &v to receive a
// result. A Var is made Empty, from a text, a whole number, a double, a flag or an object
// (a new reference; null is Nothing), as a copy of a VARIANT (VariantCopy: a by-reference
// VARIANT stays a reference), by taking over what a VARIANT holds (Adopt), or as a
// by-reference VARIANT naming another Var (Ref; requires: the Var named outlives the
// reference). Copies are deep; a move leaves the source Empty. A value type: one Var is
// not used by two threads at once.
//
// The text constructors take a literal as text: without the `const char16_t*` one, a
// literal would pick the flag (a pointer converts to bool before it makes a string_view).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Platform/Com/Com.h"
#include "Platform/Com/Variant.h"

namespace Brenmoor::Testing {

struct Var {
    VARIANT v;

    Var() { VariantInit(&v); }
    explicit Var(std::u16string_view text) : Var() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    explicit Var(const char16_t* text) : Var(std::u16string_view(text)) {}
    explicit Var(LONG number) : Var() {
        v.vt = VT_I4;
        v.lVal = number;
    }
    explicit Var(double number) : Var() {
        v.vt = VT_R8;
        v.dblVal = number;
    }
    explicit Var(bool flag) : Var() {
        v.vt = VT_BOOL;
        v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    }
    explicit Var(IDispatch* object) : Var() {
        v.vt = VT_DISPATCH;
        v.pdispVal = object;
        if (object != nullptr) object->AddRef();
    }
    explicit Var(const VARIANT& value) : Var() { VariantCopy(&v, &value); }

    static Var Adopt(const VARIANT& value) {
        Var var;
        var.v = value;
        return var;
    }
    static Var Ref(Var& target) {
        Var ref;
        ref.v.vt = VT_BYREF | VT_VARIANT;
        ref.v.pvarVal = &target.v;
        return ref;
    }

    Var(const Var& other) : Var(other.v) {}
    Var(Var&& other) noexcept : v(other.v) { VariantInit(&other.v); }
    Var& operator=(Var other) noexcept {
        std::swap(v, other.v);
        return *this;
    }
    ~Var() { VariantClear(&v); }

    // The text of a VT_BSTR (a null one is empty); "<vt N>" for any other type, which no
    // expected text equals.
    std::u16string Text() const {
        if (v.vt != VT_BSTR) return TypeName();
        return std::u16string(v.bstrVal == nullptr ? u"" : v.bstrVal, SysStringLen(v.bstrVal));
    }
    // The value converted to text as VariantChangeType converts it, flags as "True" and
    // "False"; "<vt N>" for a value that does not convert.
    std::u16string AsText() const {
        Var text;
        if (FAILED(VariantChangeType(&text.v, &v, VARIANT_ALPHABOOL, VT_BSTR))) return TypeName();
        return text.Text();
    }

private:
    std::u16string TypeName() const {
        const std::string number = std::to_string(v.vt);
        return u"<vt " + std::u16string(number.begin(), number.end()) + u">";
    }
};

}  // namespace Brenmoor::Testing
