// Inside the platform library only: the pieces VariantChangeType (Variant.cc)
// and the text conversions (VariantText.cc) share. VARIANTs passed here hold
// values, not references (ValueOf gives that view).
#pragma once

#include <string_view>

#include "Platform/Com/VariantTypes.h"

namespace Brenmoor::Platform {

// Automation dates of the years 100 to 9999.
bool IsValidDate(double date);

// The invariant text of a number, boolean, date or VT_EMPTY (VariantText.cc).
HRESULT VariantToText(const VARIANT& src, USHORT flags, BSTR* out);
// A value of type vt (number, boolean, date) read from text (VariantText.cc).
HRESULT VariantFromText(std::u16string_view text, VARTYPE vt, VARIANT* out);

// Stores an exact (DECIMAL) or floating-point number as vt, with the range and
// rounding rules of VariantChangeType (Variant.cc).
HRESULT NumberToVariant(const DECIMAL* exact, const double* inexact, VARTYPE vt, VARIANT* out);
// VARCMP_* of two numeric values (numbers, dates, booleans, VT_EMPTY).
HRESULT CompareNumbers(const VARIANT& left, const VARIANT& right);
// A shallow view of the value, read through VT_BYREF.
HRESULT ValueOf(const VARIANT& src, VARIANT* view);

}  // namespace Brenmoor::Platform
