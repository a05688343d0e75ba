/*
 * Checks DECIMAL arithmetic, text and number conversions, rounding and comparison through the
 * exported functions. Values mostly go in as text through D and come out through Text, so an
 * expected string pins sign, digits and scale together, and the arithmetic cases depend on the
 * text conversions being right. Those conversions have a test of their own, with values at the
 * edges of 64 and 96 bits. The tests share no state.
 */
#include "Platform/Com/Decimal.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Com/Variant.h"

namespace {

// EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void. A failed
// parse is recorded and the test goes on with whatever d holds.
DECIMAL D(const char16_t* text) {
    DECIMAL d{};
    EXPECT_EQ(VarDecFromStr(text, LOCALE_USER_DEFAULT, 0, &d), S_OK);
    return d;
}

std::u16string Text(const DECIMAL& d) {
    BSTR b = nullptr;
    EXPECT_EQ(VarBstrFromDec(&d, LOCALE_USER_DEFAULT, 0, &b), S_OK);
    std::u16string s(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

using Operation = HRESULT (*)(const DECIMAL*, const DECIMAL*, DECIMAL*);

TEST(Decimal, ArithmeticKeepsDigitsAndRoundsHalfToEven) {
    // In the product limited to 28 places, 1e-14 * 1.5e-14 is 15 at scale 29; dropping one place
    // leaves 1.5, a tie that goes to the even 2. 1000000 / 7 has six digits before the point,
    // which leaves room for 23 after it.
    struct {
        const char* name;
        Operation op;
        const char16_t *left, *right, *result;
    } cases[] = {
        {"add aligns scales", VarDecAdd, u"1.5", u"2.25", u"3.75"},
        {"add opposite signs", VarDecAdd, u"1.5", u"-2.25", u"-0.75"},
        {"sub", VarDecSub, u"0.1", u"0.3", u"-0.2"},
        {"add rounds the 29th digit", VarDecAdd, u"79228162514264337593543950330", u"0.5",
         u"79228162514264337593543950330"},
        {"add keeps the largest value", VarDecAdd, u"79228162514264337593543950334", u"1",
         u"79228162514264337593543950335"},
        {"mul adds scales", VarDecMul, u"1.5", u"-0.25", u"-0.375"},
        {"mul drops places beyond 28", VarDecMul, u"0.00000000000001", u"0.000000000000015",
         u"0.0000000000000000000000000002"},
        {"div exact", VarDecDiv, u"1", u"4", u"0.25"},
        {"div 28 places", VarDecDiv, u"1", u"3", u"0.3333333333333333333333333333"},
        {"div rounds", VarDecDiv, u"2", u"3", u"0.6666666666666666666666666667"},
        {"div large quotient", VarDecDiv, u"79228162514264337593543950335", u"0.5", u""},
        {"div negative", VarDecDiv, u"-10", u"4", u"-2.5"},
        {"div keeps integer digits", VarDecDiv, u"1000000", u"7",
         u"142857.14285714285714285714286"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DECIMAL a = D(c.left), b = D(c.right);
        DECIMAL r{};
        const HRESULT hr = c.op(&a, &b, &r);
        // An empty result text marks a case that must overflow. Twice the largest magnitude is
        // such a case: dropping decimals cannot shorten an integer part.
        if (*c.result == 0) {
            EXPECT_EQ(hr, DISP_E_OVERFLOW);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(Text(r), c.result);
        }
    }
    // 0.00 has a scale of 2, so the division check passes only if it goes by the magnitude and
    // ignores the scale.
    const DECIMAL one = D(u"1"), zero = D(u"0.00"), max = D(u"79228162514264337593543950335");
    DECIMAL r{};
    EXPECT_EQ(VarDecDiv(&one, &zero, &r), DISP_E_DIVBYZERO);
    EXPECT_EQ(VarDecAdd(&max, &one, &r), DISP_E_OVERFLOW);
    EXPECT_EQ(VarDecMul(&max, &max, &r), DISP_E_OVERFLOW);
}

TEST(Decimal, TextConversionsAreExact) {
    EXPECT_EQ(Text(D(u"79228162514264337593543950335")), u"79228162514264337593543950335");
    EXPECT_EQ(Text(D(u"-0.0000000000000000000000000001")), u"-0.0000000000000000000000000001");
    EXPECT_EQ(Text(D(u"1.5e-3")), u"0.0015");
    EXPECT_EQ(Text(D(u"-0")), u"0");
    // Either side of 64 bits of mantissa.
    EXPECT_EQ(Text(D(u"-1844674407370955.1615")), u"-1844674407370955.1615");
    // 2^64, the first integer that needs a 65th bit; the case above has the digits of 2^64 - 1.
    EXPECT_EQ(Text(D(u"18446744073709551616")), u"18446744073709551616");
    EXPECT_EQ(Text(D(u"12.50")), u"12.50");
    DECIMAL d{};
    // 2^96, one more than the largest magnitude.
    EXPECT_EQ(VarDecFromStr(u"79228162514264337593543950336", 0, 0, &d), DISP_E_OVERFLOW);
    EXPECT_EQ(VarDecFromStr(u"1e29", 0, 0, &d), DISP_E_OVERFLOW);
    EXPECT_EQ(VarDecFromStr(u"1.2.3", 0, 0, &d), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VarDecFromStr(u"e5", 0, 0, &d), DISP_E_TYPEMISMATCH);
    // Too small a value is no error: it rounds to zero and keeps all 28 places.
    EXPECT_EQ(Text(D(u"1e-40")), u"0.0000000000000000000000000000");
}

TEST(Decimal, RoundingFixIntAndComparison) {
    DECIMAL r{};
    struct {
        const char16_t* in;
        int decimals;
        const char16_t* out;
    } rounds[] = {{u"2.5", 0, u"2"},        {u"3.5", 0, u"4"},        {u"-2.5", 0, u"-2"},
                  {u"1.2345", 3, u"1.234"}, {u"1.2355", 3, u"1.236"}, {u"1.25", 5, u"1.25"}};
    for (const auto& c : rounds) {
        const DECIMAL in = D(c.in);
        ASSERT_EQ(VarDecRound(&in, c.decimals, &r), S_OK);
        EXPECT_EQ(Text(r), c.out);
    }
    const DECIMAL negative = D(u"-1.5");
    VarDecFix(&negative, &r);
    EXPECT_EQ(Text(r), u"-1");
    VarDecInt(&negative, &r);
    EXPECT_EQ(Text(r), u"-2");
    // -2.0 has a scale but no fraction, so Int must not step down to -3.
    const DECIMAL whole = D(u"-2.0");
    VarDecInt(&whole, &r);
    EXPECT_EQ(Text(r), u"-2");

    const DECIMAL a = D(u"1.0"), b = D(u"1"), c = D(u"-0.5"), z1 = D(u"0"), z2 = D(u"-0.00");
    EXPECT_EQ(VarDecCmp(&a, &b), VARCMP_EQ);
    EXPECT_EQ(VarDecCmp(&c, &b), VARCMP_LT);
    EXPECT_EQ(VarDecCmp(&b, &c), VARCMP_GT);
    EXPECT_EQ(VarDecCmp(&z1, &z2), VARCMP_EQ);
}

TEST(Decimal, NumberConversions) {
    DECIMAL d{};
    ASSERT_EQ(VarDecFromR8(0.1, &d), S_OK);
    EXPECT_EQ(Text(d), u"0.1");
    ASSERT_EQ(VarDecFromR8(-1.0 / 3, &d), S_OK);
    EXPECT_EQ(Text(d), u"-0.333333333333333");
    // 0.1f widened to double is about 0.100000001490116, so a float has to be taken at fewer
    // digits than a double to give 0.1.
    ASSERT_EQ(VarDecFromR4(0.1f, &d), S_OK);
    EXPECT_EQ(Text(d), u"0.1");
    // The failed call must leave d at the 0.1 from the float: the VarR8FromDec check further down
    // reads it. The loop in between uses its own variable for the same reason.
    EXPECT_EQ(VarDecFromR8(1e30, &d), DISP_E_OVERFLOW);
    // Either side of a scale of 0 and of 28, of 64 bits, and zeros of either sign.
    const struct {
        double in;
        const char16_t* out;
    } doubles[] = {
        {2.5, u"2.5"},
        {-1234.0, u"-1234"},
        {0.0, u"0"},
        {-0.0, u"0"},
        {123456789012345.0, u"123456789012345"},
        {1e15, u"1000000000000000"},
        {12345678901234567890.0, u"12345678901234600000"},
        {1.5e-14, u"0.000000000000015"},
        {1.25e-27, u"0.0000000000000000000000000012"},
        {1e-29, u"0"},
    };
    // 12345678901234567890 cut to 15 digits rounds up to end in 346 before the zeros. 1.25e-27 is
    // 12.5 units of the 28th place, and the tie goes to 12.
    for (const auto& c : doubles) {
        DECIMAL e{};
        ASSERT_EQ(VarDecFromR8(c.in, &e), S_OK) << c.in;
        EXPECT_EQ(Text(e), c.out) << c.in;
    }

    double r8 = 0;
    VarR8FromDec(&d, &r8);
    EXPECT_EQ(r8, 0.1);
    // The tie rounds to the even 9223372036854775808, one above the LONGLONG maximum.
    const DECIMAL big = D(u"9223372036854775807.5");
    LONGLONG i8 = 0;
    EXPECT_EQ(VarI8FromDec(&big, &i8), DISP_E_OVERFLOW);
    const DECIMAL min = D(u"-9223372036854775808");
    EXPECT_EQ(VarI8FromDec(&min, &i8), S_OK);
    EXPECT_EQ(i8, INT64_MIN);
    LONG i4 = 0;
    const DECIMAL half = D(u"-2.5");
    EXPECT_EQ(VarI4FromDec(&half, &i4), S_OK);
    EXPECT_EQ(i4, -2);

    CY cy{};
    VarDecFromCy(cy, &d);
    EXPECT_EQ(Text(d), u"0.0000");
    // Currency counts ten-thousandths: -12345.5 is a tie and goes to the even -12346.
    const DECIMAL money = D(u"-1.23455");
    EXPECT_EQ(VarCyFromDec(&money, &cy), S_OK);
    EXPECT_EQ(cy.int64, -12346);
}

}  // namespace
