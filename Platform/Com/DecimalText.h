// Inside the platform library only: the exact text forms of numbers shared by
// the DECIMAL, Currency and VARIANT conversions. Text is
//   [blanks][sign]digits[.digits][(e|E)[sign]digits][blanks]
// with "." as the decimal point and no grouping; anything else is
// DISP_E_TYPEMISMATCH.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/VariantTypes.h"

namespace Brenmoor::Platform {

// Exact up to 96 bits, then rounded half to even; DISP_E_OVERFLOW when the
// integer part does not fit.
HRESULT DecimalFromText(std::string_view text, DECIMAL* out);
HRESULT DecimalFromText(std::u16string_view text, DECIMAL* out);
// The nearest double; DISP_E_OVERFLOW beyond its range, 0 below it.
HRESULT DoubleFromText(std::u16string_view text, double* out);
// "-12.340": every digit of the scale, a "-" only for a value that is not 0.
std::string DecimalToText(const DECIMAL& d);

}  // namespace Brenmoor::Platform
