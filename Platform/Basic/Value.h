// Value: the Basic-style runtime's Variant, with Empty and Null, and the Basic
// conversions and operators.
//
// A Value owns one VARIANT (its text, its object reference) and frees it when it
// goes; copies are deep (a by-reference Value, made by Ref, copies the reference
// and never owns what it points at). Empty reads as 0, False or the empty text;
// Null propagates through arithmetic and comparison, and a conversion of Null
// raises "Invalid use of Null" (94). Conversions follow the platform's invariant
// text forms ("." as the decimal point, "True"/"False"); CInt and CLng round half
// to even and raise Overflow (6) outside 16 and 32 bits; a text that is no number
// raises "Type mismatch" (13). Every failure is an Error (Error.h).
// A value type: one instance is not used by two threads at once.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Basic/BasicCurrency.h"
#include "Platform/Com/Com.h"

namespace Brenmoor::Platform::Basic {

class PLATFORM_API Value {
public:
    Value();  // Empty
    Value(bool value);
    Value(SHORT value);
    Value(LONG value);
    Value(double value);
    Value(Currency value);
    Value(std::u16string_view text);
    Value(const char16_t* text);
    Value(const std::u16string& text) : Value(std::u16string_view(text)) {}
    // An object reference (a new reference); null is Nothing.
    Value(IDispatch* object);
    static Value Null();
    static Value Date(DATE date);
    // A copy of a VARIANT's value (read through a by-reference VARIANT).
    static Value Copy(const VARIANT& variant);
    // Takes over what the VARIANT holds and leaves it Empty.
    static Value Take(VARIANT& variant);

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    VARTYPE Type() const { return variant_.vt; }
    bool IsEmpty() const { return variant_.vt == VT_EMPTY; }
    bool IsNull() const { return variant_.vt == VT_NULL; }
    bool IsObject() const { return variant_.vt == VT_DISPATCH || variant_.vt == VT_UNKNOWN; }
    // The object held (no new reference), or null for Nothing and for other values.
    IDispatch* Object() const;

    const VARIANT& Variant() const { return variant_; }
    // Clears the value and gives its VARIANT to be filled (an out argument).
    VARIANT* Receive();
    // A by-reference Value (VT_BYREF | VT_VARIANT) naming this one: an argument the
    // callee may write. Requires: this Value outlives the reference.
    Value Ref();

private:
    VARIANT variant_;
};

// The Basic conversions (CBool, CInt, CLng, CDbl, CCur, CStr, CDate).
PLATFORM_API bool CBool(const Value& value);
PLATFORM_API SHORT CInt(const Value& value);
PLATFORM_API LONG CLng(const Value& value);
PLATFORM_API double CDbl(const Value& value);
PLATFORM_API Currency CCur(const Value& value);
PLATFORM_API std::u16string CStr(const Value& value);
PLATFORM_API DATE CDate(const Value& value);

// What an If makes of a value: Null is False; otherwise CBool.
PLATFORM_API bool IsTrue(const Value& value);

// Arithmetic with Null propagation. Whole numbers stay 32-bit (overflow 6),
// Currency with whole numbers or Currency stays Currency, anything else (double,
// date, numeric text) is a double; "/" always gives a double, and dividing by zero
// raises "Division by zero" (11). "+" of two texts joins them.
PLATFORM_API Value operator+(const Value& left, const Value& right);
PLATFORM_API Value operator-(const Value& left, const Value& right);
PLATFORM_API Value operator*(const Value& left, const Value& right);
PLATFORM_API Value operator/(const Value& left, const Value& right);
// "&": texts joined, Null taken as the empty text (Null only when both are Null).
PLATFORM_API Value Concat(const Value& left, const Value& right);

// Comparisons: Null when either side is Null, else a Boolean. Numbers compare by
// value whatever their types; a number is less than a text; texts compare exactly.
PLATFORM_API Value Eq(const Value& left, const Value& right);
PLATFORM_API Value Ne(const Value& left, const Value& right);
PLATFORM_API Value Lt(const Value& left, const Value& right);
PLATFORM_API Value Le(const Value& left, const Value& right);
PLATFORM_API Value Gt(const Value& left, const Value& right);
PLATFORM_API Value Ge(const Value& left, const Value& right);

// The local date and time (whole seconds), and today's date alone.
PLATFORM_API Value Now();
PLATFORM_API Value Today();

}  // namespace Brenmoor::Platform::Basic
