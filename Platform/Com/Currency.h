// Currency (CY) conversions and arithmetic.
//
// A CY counts ten-thousandths in a signed 64-bit integer. Every function returns
// S_OK or DISP_E_OVERFLOW (result outside the 64-bit range; the output is left
// unchanged) and never throws. Conversions from floating point and every result
// that drops digits round to the nearest ten-thousandth, ties to even; a double
// is taken at its 15 significant decimal digits, so 2.00005 is a tie (2.0000),
// not the binary value just above or below it. Thread-safe (no state).
#pragma once

#include "Platform/Com/VariantTypes.h"

PLATFORM_API HRESULT VarCyFromR8(double dblIn, CY* pcyOut);
PLATFORM_API HRESULT VarCyFromR4(float fltIn, CY* pcyOut);
PLATFORM_API HRESULT VarCyFromI4(LONG lIn, CY* pcyOut);
PLATFORM_API HRESULT VarCyFromI8(LONGLONG i64In, CY* pcyOut);
PLATFORM_API HRESULT VarR8FromCy(CY cyIn, double* pdblOut);
PLATFORM_API HRESULT VarR4FromCy(CY cyIn, float* pfltOut);
// Integers round half to even: 2.5 -> 2, 3.5 -> 4.
PLATFORM_API HRESULT VarI4FromCy(CY cyIn, LONG* plOut);
PLATFORM_API HRESULT VarI8FromCy(CY cyIn, LONGLONG* pi64Out);

PLATFORM_API HRESULT VarCyAdd(CY cyLeft, CY cyRight, CY* pcyResult);
PLATFORM_API HRESULT VarCySub(CY cyLeft, CY cyRight, CY* pcyResult);
PLATFORM_API HRESULT VarCyMul(CY cyLeft, CY cyRight, CY* pcyResult);
PLATFORM_API HRESULT VarCyMulI4(CY cyLeft, LONG lRight, CY* pcyResult);
PLATFORM_API HRESULT VarCyMulI8(CY cyLeft, LONGLONG lRight, CY* pcyResult);
PLATFORM_API HRESULT VarCyNeg(CY cyIn, CY* pcyResult);
PLATFORM_API HRESULT VarCyAbs(CY cyIn, CY* pcyResult);
// Fix truncates toward zero, Int toward minus infinity (whole units).
PLATFORM_API HRESULT VarCyFix(CY cyIn, CY* pcyResult);
PLATFORM_API HRESULT VarCyInt(CY cyIn, CY* pcyResult);
// Rounds to cDecimals places (half to even); 4 or more leaves the value;
// E_INVALIDARG when negative.
PLATFORM_API HRESULT VarCyRound(CY cyIn, int cDecimals, CY* pcyResult);

// VARCMP_LT, VARCMP_EQ or VARCMP_GT.
PLATFORM_API HRESULT VarCyCmp(CY cyLeft, CY cyRight);
PLATFORM_API HRESULT VarCyCmpR8(CY cyLeft, double dblRight);
