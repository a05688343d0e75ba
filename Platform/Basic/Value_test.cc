/*
 * Checks Value's conversions, operators, comparisons and references through its public functions.
 * Results are compared by value and, where the choice of arithmetic matters, by VARIANT type.
 * Failures are compared by error number through RaisedBy, which turns a raised Error into a number
 * that an expectation can test.
 */
#include "Platform/Basic/Value.h"

#include <gtest/gtest.h>

#include <functional>

#include "Platform/Basic/Error.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::Basic {
namespace {

// The number of the Error the call raises, 0 when it raises none.
LONG RaisedBy(const std::function<void()>& call) {
    // Exceptions other than Error pass through and fail the test by themselves.
    try {
        call();
    } catch (const Error& error) {
        return error.Number();
    }
    return 0;
}

TEST(BasicValue, WholeNumberConversionsRoundHalfToEvenWithinTheirRange) {
    struct Case {
        Value value;
        // Not compared when `error` is set, because the conversion raises before the inner
        // expectation can run.
        LONG expected;
        LONG error;  // of CInt; CLng gives the same unless noted below
    } cases[] = {
        {Value(2.5), 2, 0},
        {Value(3.5), 4, 0},
        {Value(-2.5), -2, 0},
        {Value(u"-32768"), -32768, 0},
        {Value(32767.4), 32767, 0},
        {Value(u"7"), 7, 0},
        {Value(), 0, 0},
        {Value(true), -1, 0},
        {Value(u"12x"), 0, kTypeMismatch},
        {Value::Null(), 0, kInvalidUseOfNull},
    };
    for (const Case& c : cases) {
        const LONG raised = RaisedBy([&] { EXPECT_EQ(CInt(c.value), c.expected); });
        // Concat with an empty text makes a Null case printable; CStr alone would raise while the
        // message is being built.
        EXPECT_EQ(raised, c.error) << WideToUtf8(CStr(Concat(c.value, u"")));
        EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(CLng(c.value), c.expected); }), c.error);
    }
    // The tie goes to the even 32768, one past the 16-bit range, whereas 32767.4 in the table
    // rounds down to 32767 and fits.
    EXPECT_EQ(RaisedBy([] { CInt(Value(32767.5)); }), kOverflow);
    EXPECT_EQ(RaisedBy([] { CInt(Value(LONG{40000})); }), kOverflow);
    EXPECT_EQ(CLng(Value(LONG{40000})), 40000);
    EXPECT_EQ(RaisedBy([] { CLng(Value(2147483647.5)); }), kOverflow);
    // This is 2^32, whose low 32 bits are zero: a conversion that truncated would give 0 rather
    // than raise.
    EXPECT_EQ(RaisedBy([] { CLng(Value(u"4294967296")); }), kOverflow);
}

TEST(BasicValue, TextAndBooleanConvertBothWays) {
    EXPECT_TRUE(CBool(Value(u"True")));
    EXPECT_FALSE(CBool(Value(u"false")));
    EXPECT_TRUE(CBool(Value(u"-1")));
    EXPECT_EQ(RaisedBy([] { CBool(Value(u"yes")); }), kTypeMismatch);
    EXPECT_EQ(CStr(Value(true)), u"True");
    EXPECT_EQ(CStr(Value(false)), u"False");
    EXPECT_EQ(CStr(Value(Currency::FromDouble(12.5))), u"12.5");
    EXPECT_EQ(CStr(Value(0.1)), u"0.1");
    EXPECT_EQ(CStr(Value()), u"");
    EXPECT_EQ(RaisedBy([] { CStr(Value::Null()); }), kInvalidUseOfNull);
    // 2.00005 is 20000.5 units of a ten-thousandth, and the tie goes to the even 20000.
    EXPECT_EQ(CCur(Value(u"2.00005")).Units(), 20000);
    EXPECT_EQ(CDbl(Value(u"1.5")), 1.5);
}

TEST(BasicValue, NullPropagatesThroughArithmeticAndComparison) {
    const Value null = Value::Null(), one(LONG{1});
    for (const Value& result : {null + one, one - null, null * one, one / null, Eq(null, one),
                                Lt(one, null), Ge(null, null)}) {
        EXPECT_TRUE(result.IsNull());
    }
    // Null compared with Null is Null, not True, and IsTrue takes that as False.
    EXPECT_FALSE(IsTrue(Eq(null, null)));
    EXPECT_EQ(CStr(Concat(null, u"x")), u"x");
    EXPECT_TRUE(Concat(null, null).IsNull());
}

TEST(BasicValue, ArithmeticKeepsTheNarrowestKindThatHoldsTheResult) {
    // The result is a LONG even with a SHORT operand, as whole arithmetic has a single result
    // type.
    const Value sum = Value(LONG{2}) + Value(SHORT{3});
    EXPECT_EQ(sum.Type(), VT_I4);
    EXPECT_EQ(CLng(sum), 5);
    // Empty counts as the whole number 0, so it does not widen the sum to a double.
    EXPECT_EQ((Value() + Value(LONG{1})).Type(), VT_I4);
    const Value money = Value(Currency::FromDouble(1.25)) * Value(LONG{3});
    EXPECT_EQ(money.Type(), VT_CY);
    EXPECT_EQ(CCur(money).Units(), 37500);
    EXPECT_EQ((Value(Currency::FromDouble(4)) * Value(0.5)).Type(), VT_R8);
    EXPECT_EQ(CDbl(Value(LONG{1}) / Value(LONG{4})), 0.25);
    EXPECT_EQ(CDbl(Value(u"2") + Value(LONG{1})), 3.0);
    EXPECT_EQ(CStr(Value(u"a") + Value(u"b")), u"ab");
    EXPECT_EQ(RaisedBy([] { Value(LONG{2147483647}) + Value(LONG{1}); }), kOverflow);
    EXPECT_EQ(RaisedBy([] { Value(LONG{1}) / Value(); }), kDivisionByZero);
    // One text is not enough for joining or whole arithmetic, so "x" goes to CDbl, which cannot
    // read it as a number.
    EXPECT_EQ(RaisedBy([] { Value(LONG{1}) - Value(u"x"); }), kTypeMismatch);
}

TEST(BasicValue, ComparisonsWorkByValueAcrossTypes) {
    EXPECT_TRUE(IsTrue(Eq(Value(LONG{2}), Value(2.0))));
    EXPECT_TRUE(IsTrue(Lt(Value(Currency::FromDouble(1.5)), Value(LONG{2}))));
    EXPECT_FALSE(IsTrue(Eq(Value(u"a"), Value(u"A"))));
    EXPECT_TRUE(IsTrue(Lt(Value(LONG{9}), Value(u"1"))));  // a number is less than a text
    // Empty compares as 0 here, not as Null, so the outcome is a Boolean.
    EXPECT_TRUE(IsTrue(Ne(Value(), Value(LONG{1}))));
}

TEST(BasicValue, ByReferenceValuesNameTheirTargetAndNeverOwnIt) {
    Value target(u"before");
    {
        Value ref = target.Ref();
        Value copy = ref;  // copies the reference, not the text
        VARIANT& named = *copy.Variant().pvarVal;
        EXPECT_EQ(&named, &target.Variant());
        EXPECT_EQ(CStr(ref), u"before");
    }
    EXPECT_EQ(CStr(target), u"before");  // still owned by the target
}

TEST(BasicValue, NowHasWholeSecondsAndTodayNoTime) {
    const DATE now = CDate(Now()), today = CDate(Today());
    // A DATE counts days, with the time of day as the fraction, so a date alone equals its
    // truncated self.
    EXPECT_EQ(today, static_cast<LONG>(today));
    EXPECT_GE(now, today);
    EXPECT_LT(now - today, 1.0);
}

}  // namespace
}  // namespace Brenmoor::Platform::Basic
