// Currency arithmetic on 64-bit ten-thousandths, with 128-bit intermediates.
#include "Platform/Com/Currency.h"

#include <cstdint>

#include "Platform/Com/Decimal.h"

namespace {

using Int128 = __int128;

// Units of a CY in one whole: 1.5 is stored as 15000.
constexpr std::int64_t kUnit = 10000;

// The one range check for results computed in 128 bits. *out is written only when v fits, which
// keeps the caller's value on overflow.
HRESULT Store(Int128 v, CY* out) {
    if (v > INT64_MAX || v < INT64_MIN) return DISP_E_OVERFLOW;
    out->int64 = static_cast<std::int64_t>(v);
    return S_OK;
}

// v / d rounded to the nearest integer, ties to even. Requires: d > 0.
Int128 DivideRounded(Int128 v, Int128 d) {
    // Division truncates toward zero and the remainder takes the sign of v, so the correction
    // moves away from zero. For -35000 / 10000, q is -3 and twice is 10000: a tie with q odd,
    // giving -4. For -25000, q is -2, even, and stays.
    Int128 q = v / d;
    const Int128 r = v % d;
    const Int128 twice = (r < 0 ? -r : r) * 2;
    if (twice > d || (twice == d && (q & 1) != 0)) q += v < 0 ? -1 : 1;
    return q;
}

// VarCyRound asks for n from 1 to 4, far from overflow.
Int128 Power10(int n) {
    Int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

}  // namespace

HRESULT VarCyFromR8(double dblIn, CY* pcyOut) {
    // Through the double's 15 significant digits: a decimal tie stays a tie.
    DECIMAL d;
    // NaN and infinities already fail here, with DISP_E_OVERFLOW.
    const HRESULT hr = VarDecFromR8(dblIn, &d);
    return FAILED(hr) ? hr : VarCyFromDec(&d, pcyOut);
}

// A float is taken at 7 significant digits, so 0.1f becomes exactly 1000 units.
HRESULT VarCyFromR4(float fltIn, CY* pcyOut) {
    DECIMAL d;
    const HRESULT hr = VarDecFromR4(fltIn, &d);
    return FAILED(hr) ? hr : VarCyFromDec(&d, pcyOut);
}

// Cannot overflow: 2^31 * 10000 is about 2.1e13.
HRESULT VarCyFromI4(LONG lIn, CY* pcyOut) {
    return Store(static_cast<Int128>(lIn) * kUnit, pcyOut);
}
HRESULT VarCyFromI8(LONGLONG i64In, CY* pcyOut) {
    return Store(static_cast<Int128>(i64In) * kUnit, pcyOut);
}

HRESULT VarR8FromCy(CY cyIn, double* pdblOut) {
    // Below 2^53 the count converts to double exactly, so the division is the only rounding.
    // Larger counts would be rounded twice and go through DECIMAL instead.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (cyIn.int64 > -kExact && cyIn.int64 < kExact) {
        *pdblOut = static_cast<double>(cyIn.int64) / kUnit;  // one correctly rounded step
        return S_OK;
    }
    DECIMAL d;
    VarDecFromCy(cyIn, &d);
    return VarR8FromDec(&d, pdblOut);
}

HRESULT VarR4FromCy(CY cyIn, float* pfltOut) {
    double v;
    // The result needs no check, as both paths of VarR8FromCy give S_OK.
    VarR8FromCy(cyIn, &v);
    *pfltOut = static_cast<float>(v);
    return S_OK;
}

// Needs no range check: the largest CY is about 9.2e14 wholes.
HRESULT VarI8FromCy(CY cyIn, LONGLONG* pi64Out) {
    *pi64Out = static_cast<LONGLONG>(DivideRounded(cyIn.int64, kUnit));
    return S_OK;
}

HRESULT VarI4FromCy(CY cyIn, LONG* plOut) {
    const Int128 v = DivideRounded(cyIn.int64, kUnit);
    // Checked after rounding: 2147483647.5 is a tie with an odd quotient, becomes 2147483648 and
    // overflows.
    if (v > INT32_MAX || v < INT32_MIN) return DISP_E_OVERFLOW;
    *plOut = static_cast<LONG>(v);
    return S_OK;
}

HRESULT VarCyAdd(CY cyLeft, CY cyRight, CY* pcyResult) {
    // The cast widens the whole sum; adding in 64 bits could overflow before Store sees it.
    return Store(static_cast<Int128>(cyLeft.int64) + cyRight.int64, pcyResult);
}

HRESULT VarCySub(CY cyLeft, CY cyRight, CY* pcyResult) {
    return Store(static_cast<Int128>(cyLeft.int64) - cyRight.int64, pcyResult);
}

HRESULT VarCyMul(CY cyLeft, CY cyRight, CY* pcyResult) {
    // The product counts units of 10^-8, so one division by kUnit restores the scale: 15000 *
    // 20000 / 10000 = 30000, which is 1.5 * 2 = 3.
    return Store(DivideRounded(static_cast<Int128>(cyLeft.int64) * cyRight.int64, kUnit),
                 pcyResult);
}

HRESULT VarCyMulI4(CY cyLeft, LONG lRight, CY* pcyResult) {
    // An integer factor carries no scale, so nothing is divided or rounded.
    return Store(static_cast<Int128>(cyLeft.int64) * lRight, pcyResult);
}

HRESULT VarCyMulI8(CY cyLeft, LONGLONG lRight, CY* pcyResult) {
    return Store(static_cast<Int128>(cyLeft.int64) * lRight, pcyResult);
}

HRESULT VarCyNeg(CY cyIn, CY* pcyResult) {
    // INT64_MIN is the one input that overflows, as its negation is INT64_MAX + 1.
    return Store(-static_cast<Int128>(cyIn.int64), pcyResult);
}

HRESULT VarCyAbs(CY cyIn, CY* pcyResult) {
    const Int128 v = cyIn.int64;
    return Store(v < 0 ? -v : v, pcyResult);
}

HRESULT VarCyFix(CY cyIn, CY* pcyResult) {
    return Store(static_cast<Int128>(cyIn.int64 / kUnit) * kUnit, pcyResult);
}

HRESULT VarCyInt(CY cyIn, CY* pcyResult) {
    Int128 whole = cyIn.int64 / kUnit;
    // The division truncated toward zero, so a negative value with a fraction goes one lower:
    // -15000 gives -1, then -2. Near INT64_MIN that step can leave the range, which Store reports.
    if (cyIn.int64 % kUnit < 0) --whole;
    return Store(whole * kUnit, pcyResult);
}

HRESULT VarCyRound(CY cyIn, int cDecimals, CY* pcyResult) {
    if (cDecimals < 0) return E_INVALIDARG;
    if (cDecimals >= 4) {
        *pcyResult = cyIn;
        return S_OK;
    }
    // The number of units in one kept digit. For 3 decimals it is 10: 12345 / 10 is a tie at 1234,
    // even, so the result is 12340.
    const Int128 step = Power10(4 - cDecimals);
    return Store(DivideRounded(cyIn.int64, step) * step, pcyResult);
}

HRESULT VarCyCmp(CY cyLeft, CY cyRight) {
    return cyLeft.int64 < cyRight.int64   ? VARCMP_LT
           : cyLeft.int64 > cyRight.int64 ? VARCMP_GT
                                          : VARCMP_EQ;
}

HRESULT VarCyCmpR8(CY cyLeft, double dblRight) {
    CY right;
    // The double is first rounded to a CY, so 1.50001 compares equal to 1.5000.
    if (SUCCEEDED(VarCyFromR8(dblRight, &right))) return VarCyCmp(cyLeft, right);
    return dblRight > 0 ? VARCMP_LT : VARCMP_GT;  // beyond Currency's range (NaN counts as below)
}
