/*
 * Operands go to the automation library as CY values, and one helper turns a failed result code
 * into the thrown overflow error, so no operator needs a range check of its own.
 */
#include "Platform/Basic/BasicCurrency.h"

#include "Platform/Basic/Error.h"
#include "Platform/Com/Currency.h"

namespace Brenmoor::Platform::Basic {
namespace {

// The result of a VarCy* operation, or the overflow error.
Currency Checked(HRESULT hr, CY result) {
    // Every failure code is reported as overflow, whatever its cause.
    if (FAILED(hr)) Raise(kOverflow);
    return Currency::FromCy(result);
}

}  // namespace

Currency Currency::FromDouble(double value) {
    CY cy{};
    // NaN is the only double that differs from itself; it is sent straight to the overflow error
    // without a conversion call.
    return Checked(value == value ? VarCyFromR8(value, &cy) : DISP_E_OVERFLOW, cy);
}

double Currency::ToDouble() const {
    double value = 0;
    VarR8FromCy(ToCy(), &value);
    return value;
}

Currency Currency::operator+(Currency other) const {
    CY cy{};
    return Checked(VarCyAdd(ToCy(), other.ToCy(), &cy), cy);
}

Currency Currency::operator-(Currency other) const {
    CY cy{};
    return Checked(VarCySub(ToCy(), other.ToCy(), &cy), cy);
}

Currency Currency::operator-() const {
    CY cy{};
    return Checked(VarCyNeg(ToCy(), &cy), cy);
}

Currency Currency::operator*(LONG factor) const {
    CY cy{};
    return Checked(VarCyMulI4(ToCy(), factor, &cy), cy);
}

}  // namespace Brenmoor::Platform::Basic
