/*
 * Checks the Currency functions against exact counts of ten-thousandths, so that no floating-point
 * tolerance hides a rounding error. The cases concentrate on ties, on negative values and on both
 * ends of the 64-bit range. Most tests pass their amounts through the Cy helper and reuse one
 * result variable, which an overflowing call leaves as it was.
 */
#include "Platform/Com/Currency.h"

#include <gtest/gtest.h>

namespace {

// Builds a CY from its raw count: Cy(15000) is 1.5.
CY Cy(LONGLONG tenThousandths) {
    CY c;
    c.int64 = tenThousandths;
    return c;
}

TEST(Currency, FromDoubleRoundsDecimalTiesToEven) {
    // Ties come in pairs with an even and an odd digit before the 5, so that rounding half up
    // would fail one of them. 0.1 + 0.2 checks that binary noise beyond 15 digits is dropped.
    struct {
        double in;
        LONGLONG out;
    } cases[] = {
        {1.23456, 12346},
        {1.00005, 10000},
        {1.00015, 10002},
        {-1.00005, -10000},
        {-1.00015, -10002},
        {0.1 + 0.2, 3000},
        {19.99, 199900},
        {123456789.12345, 1234567891234},
        {0.00004, 0},
        {-0.00006, -1},
        {922337203685477.0, 9223372036854770000},
    };
    for (const auto& c : cases) {
        CY cy{};
        EXPECT_EQ(VarCyFromR8(c.in, &cy), S_OK) << c.in;
        EXPECT_EQ(cy.int64, c.out) << c.in;
    }
    // Starts at a value that no conversion here would yield, to show that a failed call does not
    // write its output.
    CY untouched = Cy(5);
    EXPECT_EQ(VarCyFromR8(1e15, &untouched), DISP_E_OVERFLOW);
    EXPECT_EQ(VarCyFromR8(-1e300, &untouched), DISP_E_OVERFLOW);
    EXPECT_EQ(untouched.int64, 5);
}

TEST(Currency, ArithmeticRoundsAndReportsOverflow) {
    CY r{};
    EXPECT_EQ(VarCyAdd(Cy(15000), Cy(-20000), &r), S_OK);
    EXPECT_EQ(r.int64, -5000);
    EXPECT_EQ(VarCySub(Cy(INT64_MIN), Cy(1), &r), DISP_E_OVERFLOW);
    EXPECT_EQ(VarCyAdd(Cy(INT64_MAX), Cy(1), &r), DISP_E_OVERFLOW);

    // 1.0001 * 0.5 = 0.50005: a tie, to even.
    EXPECT_EQ(VarCyMul(Cy(10001), Cy(5000), &r), S_OK);
    EXPECT_EQ(r.int64, 5000);
    // 10003 * 5000 / 10000 = 5001.5, a tie that goes up to the even 5002; the negative twin must
    // mirror it.
    EXPECT_EQ(VarCyMul(Cy(10003), Cy(5000), &r), S_OK);
    EXPECT_EQ(r.int64, 5002);
    EXPECT_EQ(VarCyMul(Cy(-10003), Cy(5000), &r), S_OK);
    EXPECT_EQ(r.int64, -5002);
    // About 1.5 times INT64_MAX after the division, so the check must come from the rounded
    // quotient.
    EXPECT_EQ(VarCyMul(Cy(INT64_MAX / 2), Cy(30000), &r), DISP_E_OVERFLOW);

    EXPECT_EQ(VarCyMulI4(Cy(12345), -3, &r), S_OK);
    EXPECT_EQ(r.int64, -37035);
    EXPECT_EQ(VarCyMulI8(Cy(INT64_MAX), 2, &r), DISP_E_OVERFLOW);
    EXPECT_EQ(VarCyNeg(Cy(INT64_MIN), &r), DISP_E_OVERFLOW);
}

TEST(Currency, RoundingAndWholeParts) {
    CY r{};
    // The inputs are raw counts and the decimals are places kept: 12350 to 2 places is 1.2350,
    // which becomes 1.24.
    struct {
        LONGLONG in;
        int decimals;
        LONGLONG out;
    } rounds[] = {{12500, 0, 10000}, {25000, 0, 20000}, {35000, 0, 40000}, {-25000, 0, -20000},
                  {12350, 2, 12400}, {12250, 2, 12200}, {12345, 4, 12345}, {12345, 9, 12345}};
    for (const auto& c : rounds) {
        EXPECT_EQ(VarCyRound(Cy(c.in), c.decimals, &r), S_OK);
        EXPECT_EQ(r.int64, c.out) << c.in << " to " << c.decimals;
    }
    EXPECT_EQ(VarCyRound(Cy(1), -1, &r), E_INVALIDARG);

    // Fix and Int differ only for negative values with a fraction, hence -1.5 for both.
    VarCyFix(Cy(-15000), &r);
    EXPECT_EQ(r.int64, -10000);
    VarCyInt(Cy(-15000), &r);
    EXPECT_EQ(r.int64, -20000);
    VarCyInt(Cy(15000), &r);
    EXPECT_EQ(r.int64, 10000);
    VarCyAbs(Cy(-7), &r);
    EXPECT_EQ(r.int64, 7);
}

TEST(Currency, ConversionsAndComparison) {
    double d = 0;
    VarR8FromCy(Cy(-125000), &d);
    EXPECT_EQ(d, -12.5);
    // This count lies beyond 2^53 and so exercises the path through DECIMAL.
    VarR8FromCy(Cy(INT64_MAX), &d);
    EXPECT_EQ(d, 922337203685477.5807);
    LONG l = 0;
    EXPECT_EQ(VarI4FromCy(Cy(-25000), &l), S_OK);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(VarI4FromCy(Cy(INT64_MAX), &l), DISP_E_OVERFLOW);
    CY c{};
    EXPECT_EQ(VarCyFromI4(-3, &c), S_OK);
    EXPECT_EQ(c.int64, -30000);
    EXPECT_EQ(VarCyFromI8(INT64_MAX, &c), DISP_E_OVERFLOW);

    EXPECT_EQ(VarCyCmp(Cy(1), Cy(2)), VARCMP_LT);
    EXPECT_EQ(VarCyCmp(Cy(2), Cy(2)), VARCMP_EQ);
    EXPECT_EQ(VarCyCmpR8(Cy(15000), 1.5), VARCMP_EQ);
    // 1e300 has no CY, so its sign alone decides the order.
    EXPECT_EQ(VarCyCmpR8(Cy(INT64_MAX), 1e300), VARCMP_LT);
}

}  // namespace
