/*
 * Implements Value on top of the platform's VARIANT functions. Conversions go through Converted,
 * which turns failed HRESULTs into Errors. The operators + - * first settle Null, then choose
 * whole, Currency or double arithmetic from the kinds of both operands, convert both and check the
 * result's range. Comparisons share one VarCmp call and differ in the outcome they accept.
 * Ownership rests on the VARIANT's type tag: what it names is freed by VariantClear, so the tag
 * must match the contents whenever a Value can be destroyed.
 */
#include "Platform/Basic/Value.h"

#include <cmath>
#include <utility>

#include "Platform/Basic/Error.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Currency.h"
#include "Platform/Com/Variant.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform::Basic {
namespace {

// The value a VARIANT holds, read through a by-reference VARIANT (no new reference).
const VARIANT& Deref(const VARIANT& variant) {
    if (variant.vt == (VT_BYREF | VT_VARIANT) && variant.pvarVal) return *variant.pvarVal;
    return variant;
}

// The value converted to vt; Null raises 94, a failed conversion 6 or 13.
Value Converted(const Value& value, VARTYPE vt, USHORT flags = 0) {
    const VARIANT& source = Deref(value.Variant());
    // Tested on the dereferenced value, so a reference to a Null raises 94 as a direct Null does,
    // and not the type mismatch that a failed conversion gives.
    if (source.vt == VT_NULL) Raise(kInvalidUseOfNull);
    Value result;
    HRESULT hr = VariantChangeType(result.Receive(), &value.Variant(), flags, vt);
    if (hr == DISP_E_OVERFLOW) Raise(kOverflow);
    if (FAILED(hr)) Raise(kTypeMismatch);
    return result;
}

enum class Kind { kWhole, kCurrency, kDouble };

// Whole covers the types whose values fit a LONG. Wider integers such as VT_UI4 fall to double
// along with dates and text. The mask strips VT_BYREF, so a reference to a LONG also counts as
// whole.
Kind KindOf(const Value& value) {
    switch (Deref(value.Variant()).vt & VT_TYPEMASK) {
        case VT_EMPTY:
        case VT_BOOL:
        case VT_UI1:
        case VT_I1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
            return Kind::kWhole;
        case VT_CY:
            return Kind::kCurrency;
        default:
            return Kind::kDouble;
    }
}

bool IsText(const Value& value) { return (Deref(value.Variant()).vt & VT_TYPEMASK) == VT_BSTR; }

// Takes the 64-bit result, which cannot itself overflow: the largest product of two LONGs is 2^62.
// 2147483647 + 1 arrives as 2147483648 and raises Overflow instead of wrapping.
Value WholeResult(LONGLONG result) {
    if (result < INT32_MIN || result > INT32_MAX) Raise(kOverflow);
    return Value(static_cast<LONG>(result));
}

Value DoubleResult(double result) {
    if (!std::isfinite(result)) Raise(kOverflow);
    return Value(result);
}

// One of + - * on two non-null values, in the wider of their kinds.
template <class WholeOp, class DoubleOp, class CurrencyOp>
Value Arithmetic(const Value& left, const Value& right, WholeOp whole, DoubleOp real,
                 CurrencyOp money) {
    // Must come before the conversions, which raise on Null instead of passing it on.
    if (left.IsNull() || right.IsNull()) return Value::Null();
    const Kind a = KindOf(left), b = KindOf(right);
    if (a == Kind::kWhole && b == Kind::kWhole) {
        return WholeResult(whole(static_cast<LONGLONG>(CLng(left)), CLng(right)));
    }
    // At least one side is Currency here, since two whole numbers have already returned. Currency
    // 4 * 0.5 skips this line and is computed as a double.
    if (a != Kind::kDouble && b != Kind::kDouble) return Value(money(CCur(left), CCur(right)));
    return DoubleResult(real(CDbl(left), CDbl(right)));
}

// Null, or the comparison's outcome tested by `holds` on VARCMP_*.
template <class Holds>
Value Comparison(const Value& left, const Value& right, Holds holds) {
    if (left.IsNull() || right.IsNull()) return Value::Null();
    // Shallow copies, because VarCmp takes non-const pointers. They share text and objects with
    // the operands and must not be cleared.
    VARIANT a = Deref(left.Variant()), b = Deref(right.Variant());
    const HRESULT order = VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0);
    // Reached for a reference to a Null, which IsNull above does not see through.
    if (order == VARCMP_NULL) return Value::Null();
    if (FAILED(order)) Raise(kTypeMismatch);
    return Value(holds(order));
}

Value DateOfNow(bool dateOnly) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    now.wMilliseconds = 0;
    if (dateOnly) now.wHour = now.wMinute = now.wSecond = 0;
    DATE date = 0;
    SystemTimeToVariantTime(&now, &date);
    return Value::Date(date);
}

}  // namespace

// The other value constructors delegate here, so the VARIANT is already a valid Empty if a later
// step throws and the destructor runs.
Value::Value() { VariantInit(&variant_); }

// VARIANT_TRUE is -1, so a true Value converts to the number -1, not 1.
Value::Value(bool value) : Value() {
    variant_.vt = VT_BOOL;
    variant_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Value::Value(SHORT value) : Value() {
    variant_.vt = VT_I2;
    variant_.iVal = value;
}

Value::Value(LONG value) : Value() {
    variant_.vt = VT_I4;
    variant_.lVal = value;
}

Value::Value(double value) : Value() {
    variant_.vt = VT_R8;
    variant_.dblVal = value;
}

Value::Value(Currency value) : Value() {
    variant_.vt = VT_CY;
    variant_.cyVal = value.ToCy();
}

Value::Value(std::u16string_view text) : Value() {
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) throw std::bad_alloc();
    // The tag is set after the allocation has succeeded; until then the Value is still Empty and
    // can be destroyed.
    variant_.vt = VT_BSTR;
    variant_.bstrVal = copy;
}

Value::Value(const char16_t* text) : Value(std::u16string_view(text ? text : u"")) {}

Value::Value(IDispatch* object) : Value() {
    variant_.vt = VT_DISPATCH;
    variant_.pdispVal = object;
    // Balanced by the Release that VariantClear makes in the destructor.
    if (object) object->AddRef();
}

Value Value::Null() {
    Value value;
    value.variant_.vt = VT_NULL;
    return value;
}

Value Value::Date(DATE date) {
    Value value;
    value.variant_.vt = VT_DATE;
    value.variant_.date = date;
    return value;
}

Value Value::Copy(const VARIANT& variant) {
    Value value;
    if (FAILED(VariantCopyInd(&value.variant_, &variant))) Raise(kTypeMismatch);
    return value;
}

Value Value::Take(VARIANT& variant) {
    Value value;
    value.variant_ = variant;
    // Resets the source without clearing it: its contents now belong to `value`, and a clear would
    // free them.
    VariantInit(&variant);
    return value;
}

Value::Value(const Value& other) : Value() {
    if (FAILED(VariantCopy(&variant_, &other.variant_))) throw std::bad_alloc();
}

Value::Value(Value&& other) noexcept : variant_(other.variant_) { VariantInit(&other.variant_); }

Value& Value::operator=(const Value& other) {
    // The copy is made before anything changes, so a failed allocation leaves this Value as it
    // was. The move assignment then swaps it in, and the temporary frees the old contents.
    if (this != &other) *this = Value(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    std::swap(variant_, other.variant_);
    return *this;
}

Value::~Value() { VariantClear(&variant_); }

// An object held as VT_UNKNOWN gives null here although IsObject is true for it.
IDispatch* Value::Object() const {
    const VARIANT& value = Deref(variant_);
    return value.vt == VT_DISPATCH ? value.pdispVal : nullptr;
}

VARIANT* Value::Receive() {
    VariantClear(&variant_);
    return &variant_;
}

Value Value::Ref() {
    Value ref;
    ref.variant_.vt = VT_BYREF | VT_VARIANT;
    // The address is that of this Value's own storage, so moving the contents to another Value
    // does not take the reference along.
    ref.variant_.pvarVal = &variant_;
    return ref;
}

bool CBool(const Value& value) { return Converted(value, VT_BOOL).Variant().boolVal != 0; }
SHORT CInt(const Value& value) { return Converted(value, VT_I2).Variant().iVal; }
LONG CLng(const Value& value) { return Converted(value, VT_I4).Variant().lVal; }
double CDbl(const Value& value) { return Converted(value, VT_R8).Variant().dblVal; }
DATE CDate(const Value& value) { return Converted(value, VT_DATE).Variant().date; }

Currency CCur(const Value& value) {
    return Currency::FromCy(Converted(value, VT_CY).Variant().cyVal);
}

std::u16string CStr(const Value& value) {
    // Kept in a named Value so that the BSTR lives until it is copied below. The flag gives
    // Booleans as "True" and "False" rather than as numbers.
    const Value text = Converted(value, VT_BSTR, VARIANT_ALPHABOOL);
    BSTR bstr = text.Variant().bstrVal;
    return std::u16string(bstr ? bstr : u"", SysStringLen(bstr));
}

bool IsTrue(const Value& value) { return !value.IsNull() && CBool(value); }

Value operator+(const Value& left, const Value& right) {
    // Decided before Arithmetic, which would convert both texts to doubles. With one text, as in
    // "2" + 1, the sum is the double 3.
    if (IsText(left) && IsText(right)) return Concat(left, right);
    return Arithmetic(
        left, right, [](LONGLONG a, LONGLONG b) { return a + b; },
        [](double a, double b) { return a + b; }, [](Currency a, Currency b) { return a + b; });
}

Value operator-(const Value& left, const Value& right) {
    return Arithmetic(
        left, right, [](LONGLONG a, LONGLONG b) { return a - b; },
        [](double a, double b) { return a - b; }, [](Currency a, Currency b) { return a - b; });
}

Value operator*(const Value& left, const Value& right) {
    return Arithmetic(
        left, right, [](LONGLONG a, LONGLONG b) { return a * b; },
        [](double a, double b) { return a * b; },
        [](Currency a, Currency b) {
            CY product{};
            // Works in ten-thousandths and rescales: 1.25 * 3 is 12500 * 30000 / 10000 = 37500
            // units, or 3.75.
            if (FAILED(VarCyMul(a.ToCy(), b.ToCy(), &product))) Raise(kOverflow);
            return Currency::FromCy(product);
        });
}

Value operator/(const Value& left, const Value& right) {
    if (left.IsNull() || right.IsNull()) return Value::Null();
    const double divisor = CDbl(right);
    // An Empty divisor reads as 0 and raises too. Null on either side has already returned, so
    // Null / 0 is Null.
    if (divisor == 0) Raise(kDivisionByZero);
    return DoubleResult(CDbl(left) / divisor);
}

Value Concat(const Value& left, const Value& right) {
    if (left.IsNull() && right.IsNull()) return Value::Null();
    const std::u16string a = left.IsNull() ? u"" : CStr(left);
    return Value(a + (right.IsNull() ? u"" : CStr(right)));
}

Value Eq(const Value& l, const Value& r) {
    return Comparison(l, r, [](HRESULT o) { return o == VARCMP_EQ; });
}
Value Ne(const Value& l, const Value& r) {
    return Comparison(l, r, [](HRESULT o) { return o != VARCMP_EQ; });
}
Value Lt(const Value& l, const Value& r) {
    return Comparison(l, r, [](HRESULT o) { return o == VARCMP_LT; });
}
// Null and failures are gone before the predicate runs, so "not greater" means less or equal.
Value Le(const Value& l, const Value& r) {
    return Comparison(l, r, [](HRESULT o) { return o != VARCMP_GT; });
}
Value Gt(const Value& l, const Value& r) {
    return Comparison(l, r, [](HRESULT o) { return o == VARCMP_GT; });
}
Value Ge(const Value& l, const Value& r) {
    return Comparison(l, r, [](HRESULT o) { return o != VARCMP_LT; });
}

Value Now() { return DateOfNow(false); }
Value Today() { return DateOfNow(true); }

}  // namespace Brenmoor::Platform::Basic
