/*
 * Checks rounding from double, overflow at both ends of the 64-bit range, and exact arithmetic.
 * Most comparisons use raw units, so no second rounding can hide a wrong result.
 */
#include "Platform/Basic/BasicCurrency.h"

#include <gtest/gtest.h>

#include <limits>

#include "Platform/Basic/Error.h"

namespace Brenmoor::Platform::Basic {
namespace {

TEST(BasicCurrency, FromDoubleRoundsToTheNearestTenThousandthTiesToEven) {
    // 2.00005 lies midway between 20000 and 20001 units and goes to the even 20000; 2.00015 goes
    // up to 20002.
    struct Case {
        double value;
        LONGLONG units;
    } cases[] = {
        {1.25 * 3, 37500},  {2.00005, 20000},
        {2.00015, 20002},   {-2.00005, -20000},
        {-2.00015, -20002}, {0.00004, 0},
        {0.00006, 1},       {4.0 / 1000 * 500, 20000},
        {72.4, 724000},     {1e14, 1000000000000000000LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Currency::FromDouble(c.value).Units(), c.units) << c.value;
    }
}

TEST(BasicCurrency, ResultsOutsideTheRangeRaiseOverflow) {
    // True only for an Error numbered 6. A normal return gives false, and another exception type
    // escapes and fails the test.
    const auto overflows = [](auto make) {
        try {
            make();
        } catch (const Error& error) {
            return error.Number() == kOverflow;
        }
        return false;
    };
    const Currency largest = Currency::FromUnits(std::numeric_limits<LONGLONG>::max());
    EXPECT_TRUE(overflows([] { Currency::FromDouble(1e16); }));
    EXPECT_TRUE(overflows([] { Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()); }));
    EXPECT_TRUE(overflows([&] { largest + Currency::FromUnits(1); }));
    EXPECT_TRUE(overflows([&] { largest * 2; }));
    // The smallest value is -2^63 units; its negation, 2^63, is one more than the largest.
    EXPECT_TRUE(overflows([] { -Currency::FromUnits(std::numeric_limits<LONGLONG>::min()); }));
}

TEST(BasicCurrency, ArithmeticIsExact) {
    const Currency cost = Currency::FromDouble(0.1) + Currency::FromDouble(0.2);
    // 1000 + 2000 units is exactly 3000, whereas 0.1 + 0.2 in doubles does not equal 0.3.
    EXPECT_EQ(cost, Currency::FromDouble(0.3));
    EXPECT_EQ((Currency::FromDouble(30) - Currency::FromDouble(2)).ToDouble(), 28.0);
    EXPECT_EQ((Currency::FromDouble(1.25) * 3).Units(), 37500);
    EXPECT_LT(-Currency::FromDouble(1), Currency());
}

}  // namespace
}  // namespace Brenmoor::Platform::Basic
