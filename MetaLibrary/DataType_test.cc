/*
 * Pins down how type names, codes and value texts map to each other, edge cases included. The
 * integer-like types share one table of cases, read back through IntegerOf; strings, floats, money
 * and dates are checked one by one, since each sits in a different VARIANT member. Both the
 * VARTYPE and the value are compared, because callers see the two together. Strings received from
 * a conversion are released here, as the caller owns them.
 */
#include "MetaLibrary/DataType.h"

#include <gtest/gtest.h>

#include "Platform/Com/Variant.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {
namespace {

TEST(DataType, TypeNamesFoldCaseAndUnknownNamesGiveNone) {
    struct Case { const char16_t* name; LONG code; };
    // "integer " with its trailing blank must give 16, which shows that names are folded but not
    // trimmed.
    for (Case c : {Case{u"integer", 0}, {u"INTEGER", 0}, {u"Single", 5}, {u"CURRENCY", 7},
                   {u"unsignedShort", 9}, {u"counter", 13}, {u"variant", 15},
                   {u"decimal", 16}, {u"", 16}, {u"integer ", 16}}) {
        EXPECT_EQ(CDataType::GetType(c.name), c.code) << std::u16string(c.name).size();
    }
    EXPECT_EQ(CDataType::GetType(nullptr), 16);
}

TEST(DataType, VarTypes) {
    EXPECT_EQ(CDataType::GetVarType(2), VT_I4);
    EXPECT_EQ(CDataType::GetVarType(9), VT_I2);
    EXPECT_EQ(CDataType::GetVarType(14), VT_DISPATCH);
    EXPECT_EQ(CDataType::GetVarType(16), VT_NULL);
    // 99 and -1 lie outside the table and must be caught before it is indexed.
    EXPECT_EQ(CDataType::GetVarType(99), VT_NULL);
    EXPECT_EQ(CDataType::GetVarType(-1), VT_NULL);
}

struct IntCase {
    LONG code;
    const char16_t* text;
    VARTYPE vt;
    LONG value;
};

LONG IntegerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I4: return v.lVal;
        case VT_I2: return v.iVal;
        case VT_UI1: return v.bVal;
        case VT_BOOL: return v.boolVal;
        // No case expects this number, so an unforeseen VARTYPE fails the value check as well.
        default: return 0x7777;
    }
}

TEST(DataType, IntegerReadings) {
    // Traces worth knowing: "4294967296" saturates at 4294967295, which is -1 as a LONG; 70000
    // wraps to 4464 in 16 bits; 300 wraps to 300 - 256 = 44 in a byte. VARIANT_TRUE is -1, so a
    // true boolean does not compare equal to 1.
    for (IntCase c : {IntCase{0, u"12abc", VT_I4, 12}, {0, u"abc", VT_I4, 0}, {0, u"", VT_I4, 0},
                      {1, u"  -42", VT_I4, -42}, {0, nullptr, VT_I4, 0},
                      {2, u"-1", VT_I4, -1}, {13, u"4294967296", VT_I4, -1},
                      {2, u"3000000000", VT_I4, static_cast<LONG>(3000000000u)},
                      {8, u"70000", VT_I2, 4464}, {9, u"65535", VT_I2, -1},
                      {10, u"300", VT_UI1, 44}, {10, u"", VT_UI1, 0},
                      {4, u"TRUE", VT_BOOL, VARIANT_TRUE}, {4, u"False", VT_BOOL, VARIANT_FALSE},
                      {4, u"5", VT_BOOL, VARIANT_TRUE}, {4, u"yes", VT_BOOL, VARIANT_FALSE},
                      {4, u"", VT_BOOL, VARIANT_FALSE}}) {
        VARIANT v = CDataType::GetValueAsVariant(c.code, c.text);
        EXPECT_EQ(v.vt, c.vt) << c.code;
        EXPECT_EQ(IntegerOf(v), c.value) << c.code;
    }
}

TEST(DataType, NullTextGivesEmptyForEveryType) {
    for (LONG code : {0, 3, 6, 12}) {
        EXPECT_EQ(CDataType::GetValueAsVariant(code, u"NULL").vt, VT_EMPTY);
    }
    // The text here is not the null text: these codes have no conversion, so any text gives
    // VT_EMPTY.
    for (LONG code : {14, 15, 16, 99}) {
        EXPECT_EQ(CDataType::GetValueAsVariant(code, u"x").vt, VT_EMPTY);
    }
    // A literal is text whatever it holds: the null text too.
    VARIANT text = CDataType::GetLiteralAsVariant(3, u"NULL");
    // An assertion that stops the test, since bstrVal may only be read when the tag is VT_BSTR.
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(text.bstrVal), u"NULL");
    VariantClear(&text);
    // Read as a plain number text, "null" has no digits and gives 0.
    VARIANT number = CDataType::GetLiteralAsVariant(0, u"null");
    EXPECT_EQ(number.vt, VT_I4);
    EXPECT_EQ(IntegerOf(number), 0);
}

TEST(DataType, TextsFloatsMoneyAndDates) {
    VARIANT s = CDataType::GetValueAsVariant(3, u"Cotton shirt");
    ASSERT_EQ(s.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(s.bstrVal), u"Cotton shirt");
    VariantClear(&s);
    VARIANT n = CDataType::GetValueAsVariant(11, nullptr);
    EXPECT_EQ(n.vt, VT_BSTR);
    EXPECT_EQ(n.bstrVal, nullptr);

    // Leading blanks are skipped and the reading ends at 'x', leaving 1.5e1 = 15.
    VARIANT f = CDataType::GetValueAsVariant(5, u" 1.5e1xyz");
    EXPECT_EQ(f.vt, VT_R4);
    EXPECT_FLOAT_EQ(f.fltVal, 15.0f);
    VARIANT d = CDataType::GetValueAsVariant(6, u"-2.25");
    EXPECT_EQ(d.vt, VT_R8);
    EXPECT_DOUBLE_EQ(d.dblVal, -2.25);
    EXPECT_DOUBLE_EQ(CDataType::GetValueAsVariant(6, u"abc").dblVal, 0.0);

    VARIANT m = CDataType::GetValueAsVariant(7, u"12.34");
    EXPECT_EQ(m.vt, VT_CY);
    // Currency is held as an integer scaled by 10000, so 12.34 is 123400.
    EXPECT_EQ(m.cyVal.int64, 123400);
    VARIANT m0 = CDataType::GetValueAsVariant(7, u"");
    EXPECT_EQ(m0.vt, VT_CY);
    EXPECT_EQ(m0.cyVal.int64, 0);

    VARIANT dt = CDataType::GetValueAsVariant(12, u"2026-12-14");
    EXPECT_EQ(dt.vt, VT_DATE);
    // Dates count days from 30 December 1899. A day in 2026 is past 46000, so the bound only shows
    // that a real date was read.
    EXPECT_GT(dt.date, 40000.0);
    VARIANT d0 = CDataType::GetValueAsVariant(12, u"");
    EXPECT_EQ(d0.vt, VT_R8);
    EXPECT_EQ(d0.dblVal, 0.0);
}

TEST(DataType, FailedMoneyOrDateConversionRaises4867) {
    for (LONG code : {7, 12}) {
        try {
            CDataType::GetValueAsVariant(code, u"not a value");
            // Reached only when nothing was thrown; without it a conversion that succeeds would
            // pass unnoticed.
            ADD_FAILURE() << code;
        } catch (const CoreLibrary::XError& e) {
            // The error passes through the catch in ConvertUnder on its way here, so the test asks
            // for the root number.
            EXPECT_EQ(e.GetRootErrorNumber(), 4867);
        }
    }
}

}  // namespace
}  // namespace Brenmoor::MetaLibrary
