// Row-number conditions: operator texts matched exactly, values read as integers.
#include "CWDAL/CPositionPredicate.h"

#include <gtest/gtest.h>

namespace Brenmoor::Strata {
namespace {

// Each case pins both the parsed code and the result for five rows. The value "3x" is read as 3,
// while "x" is read as 0, which no row equals because rows start at 1. "= " with its trailing
// space shows that operator texts are not trimmed.
TEST(PositionPredicate, OperatorsAndTheRowsTheyHoldFor) {
    struct Case {
        const char16_t *op, *value;
        CPositionPredicate::Operator code;
        bool holds[5];  // rows 1 to 5
    } cases[] = {
        {u"=", u"3", CPositionPredicate::opEqual, {false, false, true, false, false}},
        {u"<", u"3", CPositionPredicate::opLess, {true, true, false, false, false}},
        {u">", u"3", CPositionPredicate::opGreater, {false, false, false, true, true}},
        {u"<=", u"3", CPositionPredicate::opLessEqual, {true, true, true, false, false}},
        {u">=", u"3x", CPositionPredicate::opGreaterEqual, {false, false, true, true, true}},
        {u"!=", u"3", CPositionPredicate::opNotEqual, {true, true, false, true, true}},
        {u"<>", u"3", CPositionPredicate::opOther, {false, false, false, false, false}},
        {u"contains", u"3", CPositionPredicate::opOther, {false, false, false, false, false}},
        {u"= ", u"3", CPositionPredicate::opOther, {false, false, false, false, false}},
        {u"=", u"x", CPositionPredicate::opEqual, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const CPositionPredicate p(c.op, c.value);
        EXPECT_EQ(p.GetOperator(), c.code);
        // Row 1 is at index 0 of holds; the row number is printed when a check fails.
        for (LONG row = 1; row <= 5; ++row) EXPECT_EQ(p.Test(row), c.holds[row - 1]) << row;
    }
}

TEST(PositionPredicate, AListHoldsWhenEveryMemberHolds) {
    EXPECT_TRUE(TestPositions({}, 1));
    // A window of ten rows, checked on both sides of each edge: 10 and 21 fail, 11 and 20 pass.
    const CPositionList window = {{u">=", u"11"}, {u"<=", u"20"}};
    EXPECT_FALSE(TestPositions(window, 10));
    EXPECT_TRUE(TestPositions(window, 11));
    EXPECT_TRUE(TestPositions(window, 20));
    EXPECT_FALSE(TestPositions(window, 21));
    // Row 1 meets the first condition but not the second, so one match is not enough.
    EXPECT_FALSE(TestPositions({{u"=", u"1"}, {u"=", u"2"}}, 1));
}

}  // namespace
}  // namespace Brenmoor::Strata
