// Currency: money as the Basic-style runtime keeps it.
//
// A signed 64-bit count of ten-thousandths (the automation CY). From a double the
// value rounds to the nearest ten-thousandth, ties to even (a double is taken at its
// 15 significant digits, so 2.00005 is a tie). Arithmetic is exact; a result
// outside the range raises the runtime's overflow error (Error 6). A value type:
// thread-safe as far as one instance is not changed by two threads.
#pragma once

#include <compare>

#include "Platform/Com/VariantTypes.h"

namespace Brenmoor::Platform::Basic {

class PLATFORM_API Currency {
public:
    constexpr Currency() = default;
    static constexpr Currency FromUnits(LONGLONG tenThousandths) {
        return Currency(tenThousandths);
    }
    static constexpr Currency FromCy(CY cy) { return Currency(cy.int64); }
    // Rounded half to even; overflow (6) beyond the range or for NaN.
    static Currency FromDouble(double value);

    constexpr LONGLONG Units() const { return units_; }
    CY ToCy() const {
        CY cy;
        cy.int64 = units_;
        return cy;
    }
    double ToDouble() const;

    Currency operator+(Currency other) const;
    Currency operator-(Currency other) const;
    Currency operator-() const;
    Currency operator*(LONG factor) const;
    Currency& operator+=(Currency other) { return *this = *this + other; }
    Currency& operator-=(Currency other) { return *this = *this - other; }

    constexpr auto operator<=>(const Currency&) const = default;

private:
    constexpr explicit Currency(LONGLONG units) : units_(units) {}
    LONGLONG units_ = 0;
};

}  // namespace Brenmoor::Platform::Basic
