// DECIMAL conversions and arithmetic.
//
// A DECIMAL is a 96-bit magnitude scaled by 10^-scale (0..28) with a sign bit.
// Results that need more than 96 bits lose digits after the decimal point first,
// rounding half to even; a result whose integer part does not fit is
// DISP_E_OVERFLOW (output unchanged). Division by zero is DISP_E_DIVBYZERO. A
// double is taken at its 15 significant decimal digits. Thread-safe (no state).
#pragma once

#include "Platform/Com/VariantTypes.h"

PLATFORM_API HRESULT VarDecFromR8(double dblIn, DECIMAL* pdecOut);
PLATFORM_API HRESULT VarDecFromR4(float fltIn, DECIMAL* pdecOut);
PLATFORM_API HRESULT VarDecFromI4(LONG lIn, DECIMAL* pdecOut);
PLATFORM_API HRESULT VarDecFromI8(LONGLONG i64In, DECIMAL* pdecOut);
PLATFORM_API HRESULT VarDecFromUI8(ULONGLONG ui64In, DECIMAL* pdecOut);
PLATFORM_API HRESULT VarDecFromCy(CY cyIn, DECIMAL* pdecOut);
PLATFORM_API HRESULT VarR8FromDec(const DECIMAL* pdecIn, double* pdblOut);
// Integers round half to even.
PLATFORM_API HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* plOut);
PLATFORM_API HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONGLONG* pi64Out);
PLATFORM_API HRESULT VarUI8FromDec(const DECIMAL* pdecIn, ULONGLONG* pi64Out);
PLATFORM_API HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pcyOut);

PLATFORM_API HRESULT VarDecAdd(const DECIMAL* pdecLeft, const DECIMAL* pdecRight,
                               DECIMAL* pdecResult);
PLATFORM_API HRESULT VarDecSub(const DECIMAL* pdecLeft, const DECIMAL* pdecRight,
                               DECIMAL* pdecResult);
PLATFORM_API HRESULT VarDecMul(const DECIMAL* pdecLeft, const DECIMAL* pdecRight,
                               DECIMAL* pdecResult);
// The quotient has no trailing zeros after the decimal point (1/4 = 0.25).
PLATFORM_API HRESULT VarDecDiv(const DECIMAL* pdecLeft, const DECIMAL* pdecRight,
                               DECIMAL* pdecResult);
PLATFORM_API HRESULT VarDecNeg(const DECIMAL* pdecIn, DECIMAL* pdecResult);
PLATFORM_API HRESULT VarDecAbs(const DECIMAL* pdecIn, DECIMAL* pdecResult);
// Fix truncates toward zero, Int toward minus infinity.
PLATFORM_API HRESULT VarDecFix(const DECIMAL* pdecIn, DECIMAL* pdecResult);
PLATFORM_API HRESULT VarDecInt(const DECIMAL* pdecIn, DECIMAL* pdecResult);
// Rounds to cDecimals places (0..28, half to even); E_INVALIDARG when negative.
PLATFORM_API HRESULT VarDecRound(const DECIMAL* pdecIn, int cDecimals, DECIMAL* pdecResult);

// VARCMP_LT, VARCMP_EQ or VARCMP_GT (0 and -0 are equal; 1.0 equals 1).
PLATFORM_API HRESULT VarDecCmp(const DECIMAL* pdecLeft, const DECIMAL* pdecRight);
