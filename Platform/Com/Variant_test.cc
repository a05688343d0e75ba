/*
 * Exercises conversion, copying, clearing and comparison of VARIANTs through the public automation
 * functions. Small builders make a Var of a chosen type, and three tables of Case rows feed
 * RunCases, which converts each source into a destination already holding a known number and
 * checks both the result code and the value left behind. SameValue decides equality by type and
 * content, while Describe only words the failure messages. The later tests build their VARIANTs by
 * hand to follow references, reference counts, array locks and ordering. Objects and storage that
 * a VARIANT merely points at are locals of the test and have to outlive it.
 */
#include "Platform/Com/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Com/Decimal.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/TestVariant.h"
#include "Platform/Com/VariantTestObjects.h"

namespace {

using Brenmoor::Testing::CountedObject;
using Brenmoor::Testing::Var;

// The callback fills the union member first and the type is written last. The local VARIANT is not
// cleared, because Adopt hands whatever it holds to the Var without a further copy or AddRef: an
// object AddRef'd once in the callback gains exactly one reference.
template <class Set>
Var Make(VARTYPE vt, Set set) {
    VARIANT v;
    VariantInit(&v);
    set(v);
    v.vt = vt;
    return Var::Adopt(v);
}
Var Empty() { return Var(); }
Var Null() {
    return Make(VT_NULL, [](VARIANT&) {});
}
Var I1(int x) {
    return Make(VT_I1, [&](VARIANT& v) { v.cVal = static_cast<CHAR>(x); });
}
Var UI1(int x) {
    return Make(VT_UI1, [&](VARIANT& v) { v.bVal = static_cast<BYTE>(x); });
}
Var I2(int x) {
    return Make(VT_I2, [&](VARIANT& v) { v.iVal = static_cast<SHORT>(x); });
}
Var I4(LONG x) {
    return Make(VT_I4, [&](VARIANT& v) { v.lVal = x; });
}
Var UI4(ULONG x) {
    return Make(VT_UI4, [&](VARIANT& v) { v.ulVal = x; });
}
Var I8(LONGLONG x) {
    return Make(VT_I8, [&](VARIANT& v) { v.llVal = x; });
}
Var UI8(ULONGLONG x) {
    return Make(VT_UI8, [&](VARIANT& v) { v.ullVal = x; });
}
Var R4(float x) {
    return Make(VT_R4, [&](VARIANT& v) { v.fltVal = x; });
}
Var R8(double x) {
    return Make(VT_R8, [&](VARIANT& v) { v.dblVal = x; });
}
Var Date(double x) {
    return Make(VT_DATE, [&](VARIANT& v) { v.date = x; });
}
// VARIANT_TRUE is -1, not 1, so a raw C++ bool must not be stored in boolVal. The number and
// comparison tests depend on this value.
Var Bool(bool x) {
    return Make(VT_BOOL, [&](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
}
// The argument is the raw count, so 125000 stands for 12.5 and -1 for -0.0001.
Var Cy(LONGLONG tenThousandths) {
    return Make(VT_CY, [&](VARIANT& v) { v.cyVal.int64 = tenThousandths; });
}
Var Error(SCODE x) {
    return Make(VT_ERROR, [&](VARIANT& v) { v.scode = x; });
}
Var Str(const char16_t* s) {
    return Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocString(s); });
}
// N counts the terminator, so u"a\0b" has N = 4 and yields three code units. Str would stop at the
// first NUL and yield one.
template <std::size_t N>
Var StrN(const char16_t (&s)[N]) {  // with embedded NULs, without the final one
    return Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocStringLen(s, N - 1); });
}
// The DECIMAL covers the whole VARIANT and its wReserved lies on vt, so the type has to be written
// after the parse. The scale of the text is kept, which makes 1.50 and 1.5 different values to
// SameValue.
Var Dec(const char16_t* s) {
    VARIANT v;
    VarDecFromStr(s, LOCALE_USER_DEFAULT, 0, &v.decVal);
    v.vt = VT_DECIMAL;
    return Var::Adopt(v);
}

// Dates count days from 1899-12-30, with the time of day as the fraction: 45352 is 2024-03-01 at
// midnight.
constexpr double k20240301 = 45352;
// 13:45:30 is 49530 seconds, divided by the 86400 seconds of a day. Adding it to a whole positive
// day gives that day at this time.
constexpr double k134530 = (13 * 3600 + 45 * 60 + 30) / 86400.0;

// Used in messages only. The type number is always given, and the text follows only if the value
// converts, so I4(2) reads as vt 3 "2" while a VT_NULL shows just its number. Code units are
// narrowed to char, which is readable for ASCII only.
std::string Describe(const VARIANT& v) {
    VARIANT text;
    // The text must start out empty because VariantClear below also runs when the conversion has
    // failed.
    VariantInit(&text);
    std::string out = "vt " + std::to_string(v.vt);
    if (SUCCEEDED(VariantChangeType(&text, &v, VARIANT_ALPHABOOL, VT_BSTR))) {
        out += " \"";
        for (UINT i = 0; i < SysStringLen(text.bstrVal); ++i)
            out += static_cast<char>(text.bstrVal[i]);
        out += "\"";
    }
    VariantClear(&text);
    return out;
}

// Stricter than VarCmp: types must match before contents are looked at, so I4(2) and R8(2) differ.
// The integer and boolean cases read just the width of their type, since the rest of the union may
// hold unrelated bits.
bool SameValue(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BSTR:
            // Byte lengths and memcmp take in embedded NULs, which a comparison up to the
            // terminator would miss.
            return SysStringByteLen(a.bstrVal) == SysStringByteLen(b.bstrVal) &&
                   std::memcmp(a.bstrVal, b.bstrVal, SysStringByteLen(a.bstrVal)) == 0;
        case VT_DECIMAL:
            // VarDecCmp compares numerically and finds 1.5 equal to 1.50, so the scale is checked
            // separately to notice lost trailing zeros.
            return VarDecCmp(&a.decVal, &b.decVal) == VARCMP_EQ && a.decVal.scale == b.decVal.scale;
        // Floating-point values are compared exactly, without a tolerance. A NaN would not equal
        // itself, so it cannot serve as an expected value.
        case VT_R4:
            return a.fltVal == b.fltVal;
        case VT_R8:
        case VT_DATE:
            return a.dblVal == b.dblVal;
        case VT_I1:
        case VT_UI1:
            return a.bVal == b.bVal;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return a.iVal == b.iVal;
        case VT_I4:
        case VT_UI4:
        case VT_ERROR:
            return a.lVal == b.lVal;
        // The remaining types are compared as eight bytes. That suits VT_I8, VT_UI8 and VT_CY; for
        // pointer types it would test identity, not content.
        default:
            return a.llVal == b.llVal;
    }
}

// One call of VariantChangeType and its outcome. The name appears in the failure trace.
struct Case {
    const char* name;
    Var source;
    VARTYPE target;
    USHORT flags;
    HRESULT hr;
    // Looked at only when hr is a success code; rows that expect a failure put an empty Var here.
    Var expected;
};

const HRESULT kMismatch = DISP_E_TYPEMISMATCH;
const HRESULT kOverflow = DISP_E_OVERFLOW;

// Doubles are written with up to 15 significant digits and floats with 7, hence 0.1f reads "0.1".
// In dates before day 0 the fraction still counts forward from midnight: -1.25 is day -1,
// 1899-12-29, plus a quarter day, 06:00. A midnight time is left out, except on day 0, where only
// the time is written.
std::vector<Case> ToTextCases() {
    // The row with fraction 0.9999999 lies about 0.009 seconds before midnight, so rounding to the
    // second has to carry into the next day, after which no time is printed.
    return {
        {"I4", I4(-12), VT_BSTR, 0, S_OK, Str(u"-12")},
        {"I1 is signed", I1(-5), VT_BSTR, 0, S_OK, Str(u"-5")},
        {"UI1", UI1(255), VT_BSTR, 0, S_OK, Str(u"255")},
        {"I8 minimum", I8(INT64_MIN), VT_BSTR, 0, S_OK, Str(u"-9223372036854775808")},
        {"UI8 maximum", UI8(UINT64_MAX), VT_BSTR, 0, S_OK, Str(u"18446744073709551615")},
        {"R8 short", R8(0.1), VT_BSTR, 0, S_OK, Str(u"0.1")},
        {"R8 15 digits", R8(1.0 / 3), VT_BSTR, 0, S_OK, Str(u"0.333333333333333")},
        {"R8 large", R8(1e20), VT_BSTR, 0, S_OK, Str(u"1E+20")},
        {"R8 small", R8(-1.5e-5), VT_BSTR, 0, S_OK, Str(u"-1.5E-05")},
        {"R8 integral", R8(123456789012345.0), VT_BSTR, 0, S_OK, Str(u"123456789012345")},
        {"R4 7 digits", R4(0.1f), VT_BSTR, 0, S_OK, Str(u"0.1")},
        {"CY without trailing zeros", Cy(125000), VT_BSTR, 0, S_OK, Str(u"12.5")},
        {"CY whole", Cy(-30000), VT_BSTR, 0, S_OK, Str(u"-3")},
        {"CY ten-thousandth", Cy(-1), VT_BSTR, 0, S_OK, Str(u"-0.0001")},
        {"DECIMAL keeps its scale", Dec(u"1.50"), VT_BSTR, 0, S_OK, Str(u"1.50")},
        {"BOOL true", Bool(true), VT_BSTR, 0, S_OK, Str(u"-1")},
        {"BOOL false", Bool(false), VT_BSTR, 0, S_OK, Str(u"0")},
        {"BOOL true as word", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"True")},
        {"BOOL false as word", Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"False")},
        {"DATE and time", Date(k20240301 + k134530), VT_BSTR, 0, S_OK, Str(u"2024-03-01 13:45:30")},
        {"DATE at midnight", Date(k20240301), VT_BSTR, 0, S_OK, Str(u"2024-03-01")},
        {"DATE on day 0 is a time", Date(0.75), VT_BSTR, 0, S_OK, Str(u"18:00:00")},
        {"DATE 0", Date(0), VT_BSTR, 0, S_OK, Str(u"00:00:00")},
        {"DATE before 1899-12-30", Date(-1.25), VT_BSTR, 0, S_OK, Str(u"1899-12-29 06:00:00")},
        {"DATE first day", Date(-657434), VT_BSTR, 0, S_OK, Str(u"0100-01-01")},
        {"DATE rounds to the second", Date(k20240301 + 0.9999999), VT_BSTR, 0, S_OK,
         Str(u"2024-03-02")},
        {"DATE out of range", Date(3e6), VT_BSTR, 0, kOverflow, Var()},
        {"EMPTY", Empty(), VT_BSTR, 0, S_OK, Str(u"")},
        {"NULL", Null(), VT_BSTR, 0, kMismatch, Var()},
        {"ERROR", Error(5), VT_BSTR, 0, kMismatch, Var()},
    };
}

// Separates two failures: text that does not have the expected form is a type mismatch, while a
// well-formed number outside the target's range is an overflow. So "1,000" and "12abc" mismatch,
// but "256" overflows VT_UI1.
std::vector<Case> FromTextCases() {
    // Ties go to the even neighbour at the last kept digit. 12.34565 is 123456.5 ten-thousandths
    // and becomes 123456; 12.34575 is 123457.5 and becomes 123458. The 29-place DECIMAL drops a
    // final 5 after an 8, which is even and stays.
    return {
        {"I4", Str(u"12"), VT_I4, 0, S_OK, I4(12)},
        {"blanks and sign", Str(u" -7 "), VT_I4, 0, S_OK, I4(-7)},
        {"half to even down", Str(u"2.5"), VT_I4, 0, S_OK, I4(2)},
        {"half to even up", Str(u"3.5"), VT_I4, 0, S_OK, I4(4)},
        {"negative half", Str(u"-2.5"), VT_I4, 0, S_OK, I4(-2)},
        {"exponent", Str(u"1.5E3"), VT_I4, 0, S_OK, I4(1500)},
        {"I4 minimum", Str(u"-2147483648"), VT_I4, 0, S_OK, I4(INT32_MIN)},
        {"I4 overflow", Str(u"2147483648"), VT_I4, 0, kOverflow, Var()},
        {"no number", Str(u"x"), VT_I4, 0, kMismatch, Var()},
        {"empty text", Str(u""), VT_I4, 0, kMismatch, Var()},
        {"null BSTR", Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), VT_I4, 0, kMismatch,
         Var()},
        {"grouping", Str(u"1,000"), VT_I4, 0, kMismatch, Var()},
        {"trailing text", Str(u"12abc"), VT_I4, 0, kMismatch, Var()},
        {"UI1 overflow", Str(u"256"), VT_UI1, 0, kOverflow, Var()},
        {"UI1 negative", Str(u"-1"), VT_UI1, 0, kOverflow, Var()},
        {"I8 maximum", Str(u"9223372036854775807"), VT_I8, 0, S_OK, I8(INT64_MAX)},
        {"R8", Str(u"0.1"), VT_R8, 0, S_OK, R8(0.1)},
        {"R8 exponent", Str(u"1E+20"), VT_R8, 0, S_OK, R8(1e20)},
        {"R8 overflow", Str(u"1e999"), VT_R8, 0, kOverflow, Var()},
        {"R4", Str(u"0.1"), VT_R4, 0, S_OK, R4(0.1f)},
        {"R4 overflow", Str(u"1e39"), VT_R4, 0, kOverflow, Var()},
        {"CY tie to even down", Str(u"12.34565"), VT_CY, 0, S_OK, Cy(123456)},
        {"CY tie to even up", Str(u"12.34575"), VT_CY, 0, S_OK, Cy(123458)},
        {"CY maximum", Str(u"922337203685477.5807"), VT_CY, 0, S_OK, Cy(INT64_MAX)},
        {"CY overflow", Str(u"922337203685477.5808"), VT_CY, 0, kOverflow, Var()},
        {"CY no amount", Str(u"12 EUR"), VT_CY, 0, kMismatch, Var()},
        {"DECIMAL", Str(u"12.50"), VT_DECIMAL, 0, S_OK, Dec(u"12.50")},
        {"DECIMAL beyond 28 places", Str(u"0.12345678901234567890123456785"), VT_DECIMAL, 0, S_OK,
         Dec(u"0.1234567890123456789012345678")},
        {"BOOL word", Str(u"True"), VT_BOOL, 0, S_OK, Bool(true)},
        {"BOOL word any case", Str(u"FALSE"), VT_BOOL, 0, S_OK, Bool(false)},
        {"BOOL number", Str(u"5"), VT_BOOL, 0, S_OK, Bool(true)},
        {"BOOL zero", Str(u"0"), VT_BOOL, 0, S_OK, Bool(false)},
        {"BOOL -1", Str(u"-1"), VT_BOOL, 0, S_OK, Bool(true)},
        {"BOOL other word", Str(u"yes"), VT_BOOL, 0, kMismatch, Var()},
        {"DATE and time", Str(u"2024-03-01 13:45:30"), VT_DATE, 0, S_OK, Date(k20240301 + k134530)},
        {"DATE only", Str(u"2024-03-01"), VT_DATE, 0, S_OK, Date(k20240301)},
        {"time only", Str(u"18:00:00"), VT_DATE, 0, S_OK, Date(0.75)},
        {"hours and minutes", Str(u"18:00"), VT_DATE, 0, S_OK, Date(0.75)},
        {"DATE before 1899-12-30", Str(u"1899-12-29 06:00:00"), VT_DATE, 0, S_OK, Date(-1.25)},
        {"DATE first day", Str(u"0100-01-01"), VT_DATE, 0, S_OK, Date(-657434)},
        {"DATE 29 February of a leap year", Str(u"2024-02-29"), VT_DATE, 0, S_OK,
         Date(k20240301 - 1)},
        {"DATE 29 February otherwise", Str(u"2023-02-29"), VT_DATE, 0, kMismatch, Var()},
        {"DATE hour 24", Str(u"24:00:00"), VT_DATE, 0, kMismatch, Var()},
        {"DATE other form", Str(u"03/01/2024"), VT_DATE, 0, kMismatch, Var()},
    };
}

// Conversions that do not pass through a string in the source. Rounding comes before the range
// check: 2147483647.5 rounds to 2147483648, one past the VT_I4 maximum, and overflows. VT_BOOL to
// VT_UI1 is an exception to the range rule, as true gives 255 although the number -1 overflows
// unsigned types.
std::vector<Case> NumberCases() {
    const double nan = std::nan("");
    // A double going to Currency is rounded by its decimal reading, not its binary one. 2.00005
    // has no exact binary form, yet it counts as the tie 20000.5 and goes to 20000, while 2.00015
    // is 20001.5 and goes to 20002. In the same way the noise in 0.1 + 0.2 vanishes and leaves
    // 3000.
    return {
        {"R8 to I4 half to even", R8(2.5), VT_I4, 0, S_OK, I4(2)},
        {"R8 to I4 half up to even", R8(3.5), VT_I4, 0, S_OK, I4(4)},
        {"R8 to I2 negative half", R8(-2.5), VT_I2, 0, S_OK, I2(-2)},
        {"R8 to I4 rounds past the range", R8(2147483647.5), VT_I4, 0, kOverflow, Var()},
        {"R8 NaN", R8(nan), VT_I4, 0, kOverflow, Var()},
        {"R8 to CY decimal tie stays even", R8(2.00005), VT_CY, 0, S_OK, Cy(20000)},
        {"R8 to CY decimal tie goes up to even", R8(2.00015), VT_CY, 0, S_OK, Cy(20002)},
        {"R8 to CY negative tie", R8(-2.00005), VT_CY, 0, S_OK, Cy(-20000)},
        {"R8 to CY binary noise", R8(0.1 + 0.2), VT_CY, 0, S_OK, Cy(3000)},
        {"R8 to CY overflow", R8(1e15), VT_CY, 0, kOverflow, Var()},
        {"CY to I4 half to even", Cy(25000), VT_I4, 0, S_OK, I4(2)},
        {"CY to I4 half up to even", Cy(35000), VT_I4, 0, S_OK, I4(4)},
        {"CY to R8", Cy(125000), VT_R8, 0, S_OK, R8(12.5)},
        {"I4 to I2 overflow", I4(70000), VT_I2, 0, kOverflow, Var()},
        {"I4 to UI4 negative", I4(-1), VT_UI4, 0, kOverflow, Var()},
        {"UI1 to I1 overflow", UI1(200), VT_I1, 0, kOverflow, Var()},
        {"UI4 to I4 overflow", UI4(0x80000000u), VT_I4, 0, kOverflow, Var()},
        {"I2 to UI1", I2(200), VT_UI1, 0, S_OK, UI1(200)},
        {"BOOL to I4", Bool(true), VT_I4, 0, S_OK, I4(-1)},
        {"BOOL to UI1 sets all bits", Bool(true), VT_UI1, 0, S_OK, UI1(255)},
        {"I4 to BOOL", I4(5), VT_BOOL, 0, S_OK, Bool(true)},
        {"R8 zero to BOOL", R8(0), VT_BOOL, 0, S_OK, Bool(false)},
        {"EMPTY to I4", Empty(), VT_I4, 0, S_OK, I4(0)},
        {"EMPTY to DATE", Empty(), VT_DATE, 0, S_OK, Date(0)},
        {"EMPTY to BOOL", Empty(), VT_BOOL, 0, S_OK, Bool(false)},
        {"NULL to I4", Null(), VT_I4, 0, kMismatch, Var()},
        {"NULL to NULL", Null(), VT_NULL, 0, S_OK, Null()},
        {"I4 to EMPTY", I4(3), VT_EMPTY, 0, S_OK, Empty()},
        {"ERROR to I4", Error(5), VT_I4, 0, kMismatch, Var()},
        {"I4 to ERROR", I4(5), VT_ERROR, 0, kMismatch, Var()},
        {"DECIMAL to I4 half to even", Dec(u"1.5"), VT_I4, 0, S_OK, I4(2)},
        {"DECIMAL to CY tie to even", Dec(u"1.23455"), VT_CY, 0, S_OK, Cy(12346)},
        {"R8 to DECIMAL", R8(0.1), VT_DECIMAL, 0, S_OK, Dec(u"0.1")},
        {"CY to DECIMAL", Cy(12345), VT_DECIMAL, 0, S_OK, Dec(u"1.2345")},
        {"I8 to R8", I8(INT64_MAX), VT_R8, 0, S_OK, R8(9223372036854775807.0)},
        {"R8 to DATE overflow", R8(3e6), VT_DATE, 0, kOverflow, Var()},
        {"DATE to R8", Date(-1.25), VT_R8, 0, S_OK, R8(-1.25)},
        {"R8 to R4 overflow", R8(1e39), VT_R4, 0, kOverflow, Var()},
        {"same type copies", StrN(u"a\0b"), VT_BSTR, 0, S_OK, StrN(u"a\0b")},
        {"to VARIANT copies", I4(9), VT_VARIANT, 0, S_OK, I4(9)},
    };
}

// Runs the rows independently: the checks are EXPECTs, so one bad row does not hide those after
// it.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable old value in the destination. A successful conversion must replace it,
        // and a failed one must leave it exactly as it was.
        Var dest = I4(77);
        const HRESULT hr = VariantChangeType(&dest.v, &c.source.v, c.flags, c.target);
        EXPECT_EQ(hr, c.hr) << std::hex << hr;
        if (SUCCEEDED(c.hr)) {
            EXPECT_TRUE(SameValue(dest.v, c.expected.v))
                << Describe(dest.v) << " expected " << Describe(c.expected.v);
        } else {
            // The expected result code may be met while the destination is already overwritten, so
            // it is compared with the preloaded 77 as well.
            EXPECT_TRUE(SameValue(dest.v, I4(77).v))
                << "a failed conversion changed the destination";
        }
    }
}

TEST(VariantChangeType, ValuesToInvariantText) { RunCases(ToTextCases()); }
TEST(VariantChangeType, InvariantTextToValues) { RunCases(FromTextCases()); }
TEST(VariantChangeType, NumbersBetweenTypes) { RunCases(NumberCases()); }

// Takes values whose text form loses nothing. One third would not qualify, since it is cut to 15
// digits. With flags 0 the boolean travels as "-1", and the DECIMAL has to come back with its
// scale of 2.
TEST(VariantChangeType, TextFormsReadBackToTheSameValue) {
    const std::vector<Var> values = {
        I4(-12),         R8(0.1),       R8(1e20),      R4(0.1f),
        Cy(125000),      Bool(true),    Date(-1.25),   Date(k20240301 + k134530),
        Date(k20240301), Dec(u"-1.50"), I8(INT64_MIN), Date(0.75)};
    for (const Var& value : values) {
        SCOPED_TRACE(Describe(value.v));
        Var text, back;
        ASSERT_EQ(VariantChangeType(&text.v, &value.v, 0, VT_BSTR), S_OK);
        ASSERT_EQ(VariantChangeType(&back.v, &text.v, 0, value.v.vt), S_OK);
        EXPECT_TRUE(SameValue(back.v, value.v)) << Describe(back.v);
    }
}

// Source and destination are the same VARIANT, so the old string must be read before it is
// released and the new value stored only afterwards.
TEST(VariantChangeType, InPlaceReleasesTheOldValue) {
    Var value = Str(u"42");
    ASSERT_EQ(VariantChangeType(&value.v, &value.v, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(value.v, I4(42).v));
    ASSERT_EQ(VariantChangeType(&value.v, &value.v, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(value.v, Str(u"42").v));
    ASSERT_EQ(VariantChangeType(&value.v, &value.v, 0, VT_BSTR), S_OK);  // same type, in place
    EXPECT_TRUE(SameValue(value.v, Str(u"42").v));
}

TEST(VariantChangeType, ReadsThroughReferences) {
    LONG number = 12;
    // The Var only points at the local number and does not own it.
    Var byref = Make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &number; });
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &byref.v, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(out.v, Str(u"12").v));

    // Two steps are needed here: follow the reference to the inner VARIANT, then parse the string
    // found there.
    Var inner = Str(u"5");
    Var refVariant = Make(VT_VARIANT | VT_BYREF, [&](VARIANT& v) { v.pvarVal = &inner.v; });
    ASSERT_EQ(VariantChangeType(&out.v, &refVariant.v, 0, VT_I2), S_OK);
    EXPECT_TRUE(SameValue(out.v, I2(5).v));
    EXPECT_TRUE(SameValue(inner.v, Str(u"5").v));  // the referenced value is untouched

    // A DECIMAL fills a whole VARIANT, so the view of this reference needs the number copied and
    // the type set over its first field.
    DECIMAL dec;
    VarDecFromStr(u"2.5", LOCALE_USER_DEFAULT, 0, &dec);
    Var refDecimal = Make(VT_DECIMAL | VT_BYREF, [&](VARIANT& v) { v.pdecVal = &dec; });
    ASSERT_EQ(VariantChangeType(&out.v, &refDecimal.v, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(out.v, Str(u"2.5").v));

    // A reference that points at itself is refused, not followed for ever.
    VARIANT loop;
    // Following this reference arrives at the same VARIANT with the same type again, so a loop
    // that runs until VT_BYREF is gone would not end.
    loop.vt = VT_VARIANT | VT_BYREF;
    loop.pvarVal = &loop;
    EXPECT_EQ(VariantChangeType(&out.v, &loop, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantCopyInd(&out.v, &loop), E_INVALIDARG);
}

TEST(VariantChangeType, RefusesUnknownTypes) {
    const Var one = I4(1);
    Var out;
    // A plain VARIANT rather than a Var, as VariantClear refuses this type. Only vt is set, so the
    // functions have to decide from it without reading the value.
    VARIANT bad;
    bad.vt = 15;  // no such VARTYPE
    EXPECT_EQ(VariantChangeType(&out.v, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    // VT_BYREF is accepted on a source but not as a target type, because a conversion produces a
    // value of its own.
    EXPECT_EQ(VariantChangeType(&out.v, &one.v, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&out.v, &one.v, 0, 15), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&out.v, &bad), DISP_E_BADVARTYPE);
}

// The objects are locals that hold one reference of their own, so a count of 1 at the end shows
// that the VARIANTs have given back what they took.
TEST(VariantChangeType, ObjectsConvertThroughQueryInterfaceOrTheirValue) {
    CountedObject object;
    Var unknown = Make(VT_UNKNOWN, [&](VARIANT& v) {
        v.punkVal = &object;
        object.AddRef();
    });
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.v.pdispVal, static_cast<IDispatch*>(&object));
    // One reference belongs to the object itself, one to unknown and one to out.
    EXPECT_EQ(object.References(), 3u);

    object.SetValue(I4(7).v);
    // This failure leaves out holding the IDispatch pointer, which the next step relies on.
    ASSERT_EQ(VariantChangeType(&out.v, &unknown.v, 0, VT_BSTR), kMismatch)
        << "IUnknown has no value";
    // Copying takes a reference of its own, so the object survives when the next conversion
    // replaces the pointer in out with a string.
    Var dispatch(out.v);
    ASSERT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(out.v, Str(u"7").v));
    // With this flag the object is not asked for its value, so the conversion that worked above
    // has nothing to convert.
    EXPECT_EQ(VariantChangeType(&out.v, &dispatch.v, VARIANT_NOVALUEPROP, VT_I4), kMismatch);

    // Built with false, the object does not supply IDispatch, and the failed query must come out
    // as a type mismatch without leaving a reference behind.
    CountedObject plain(false);
    Var plainUnknown = Make(VT_UNKNOWN, [&](VARIANT& v) {
        v.punkVal = &plain;
        plain.AddRef();
    });
    EXPECT_EQ(VariantChangeType(&out.v, &plainUnknown.v, 0, VT_DISPATCH), kMismatch);
    VariantClear(&plainUnknown.v);
    EXPECT_EQ(plain.References(), 1u);
    VariantClear(&dispatch.v);
    VariantClear(&unknown.v);
    EXPECT_EQ(object.References(), 1u);
}

TEST(VariantCopy, CopiesDeeplyAndClearReleases) {
    CountedObject object;
    Var source = Make(VT_UNKNOWN, [&](VARIANT& v) {
        v.punkVal = &object;
        object.AddRef();
    });
    {
        // Copying an object VARIANT adds a reference instead of duplicating the object: own,
        // source and copy make 3, and leaving the block brings it back to 2.
        Var copy(source);
        EXPECT_EQ(object.References(), 3u);
    }
    EXPECT_EQ(object.References(), 2u);

    const Var text = StrN(u"x\0y");
    Var copy(text);
    // Strings, unlike objects, are duplicated. Two VARIANTs sharing one buffer would both free it.
    EXPECT_NE(copy.v.bstrVal, text.v.bstrVal);
    EXPECT_TRUE(SameValue(copy.v, text.v));

    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    // The array stores its own copy of the string, so text stays the owner of the original.
    SafeArrayPutElement(array, &index, text.v.bstrVal);
    // From here the Var owns the array, and the test must not destroy it separately.
    Var arrayVar = Make(VT_ARRAY | VT_BSTR, [&](VARIANT& v) { v.parray = array; });
    Var arrayCopy(arrayVar);
    ASSERT_NE(arrayCopy.v.parray, array);
    BSTR element = nullptr;
    // The element comes back as a fresh copy that the caller frees. Its length is 6 bytes, three
    // code units with the NUL counted.
    SafeArrayGetElement(arrayCopy.v.parray, &index, &element);
    EXPECT_EQ(SysStringByteLen(element), SysStringByteLen(text.v.bstrVal));
    SysFreeString(element);

    VariantClear(&source.v);
    EXPECT_EQ(object.References(), 1u);
}

// VariantCopy duplicates the pointer of a reference, while VariantCopyInd follows it and makes a
// value the destination owns.
TEST(VariantCopy, ReferencesAreCopiedAsReferencesUnlessIndirect) {
    BSTR owned = SysAllocString(u"by reference");
    Var byref = Make(VT_BSTR | VT_BYREF, [&](VARIANT& v) { v.pbstrVal = &owned; });
    Var shallow(byref);
    EXPECT_EQ(shallow.v.pbstrVal, &owned);

    Var deep;
    ASSERT_EQ(VariantCopyInd(&deep.v, &byref.v), S_OK);
    EXPECT_EQ(deep.v.vt, VT_BSTR);
    EXPECT_NE(deep.v.bstrVal, owned);
    EXPECT_TRUE(SameValue(deep.v, Str(u"by reference").v));

    // The reference is replaced by a copy of its own target. The string it pointed at belongs to
    // the test, so it must not be released on the way and is freed below.
    ASSERT_EQ(VariantCopyInd(&byref.v, &byref.v), S_OK);  // in place
    EXPECT_EQ(byref.v.vt, VT_BSTR);
    EXPECT_NE(byref.v.bstrVal, owned);
    SysFreeString(owned);
}

// A refused clear must leave the type in place, otherwise the VARIANT would forget an array it
// still owns.
TEST(VariantClear, LockedArrayStays) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    Var value = Make(VT_ARRAY | VT_I4, [&](VARIANT& x) { x.parray = array; });
    SafeArrayLock(array);
    EXPECT_EQ(VariantClear(&value.v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(value.v.vt, VT_ARRAY | VT_I4);
    // The lock has to go before value is released, or that release would be refused as well.
    SafeArrayUnlock(array);
}

// Mixed numeric types compare by value, with EMPTY as 0 and true as -1. A number against text is
// not parsed: 99 sorts before "1" simply because numbers come before strings.
TEST(VarCmp, OrdersValuesAcrossTypes) {
    struct {
        Var left, right;
        HRESULT expected;
    } cases[] = {
        {I4(2), R8(2.0), VARCMP_EQ},         {I2(-1), Bool(true), VARCMP_EQ},
        {Cy(10000), Dec(u"1.0"), VARCMP_EQ}, {R8(1.5), I4(2), VARCMP_LT},
        {Dec(u"3"), I8(2), VARCMP_GT},       {Str(u"a"), Str(u"b"), VARCMP_LT},
        {Str(u"b"), Str(u"a"), VARCMP_GT},   {I4(99), Str(u"1"), VARCMP_LT},
        {Empty(), I4(0), VARCMP_EQ},         {Null(), I4(0), VARCMP_NULL},
        {I4(0), Error(0), kMismatch},
    };
    for (auto& c : cases) {
        // VARCMP_LT is 0, the same as S_OK, and the other orderings are positive, so SUCCEEDED
        // says nothing about the order and the exact code is compared.
        EXPECT_EQ(VarCmp(&c.left.v, &c.right.v, LOCALE_USER_DEFAULT, 0), c.expected)
            << Describe(c.left.v) << " vs " << Describe(c.right.v);
    }
}

TEST(VarBstrCmp, ComparesCodeUnitsAndLengths) {
    // withNul has four code units, the last one a NUL that belongs to the string.
    const Var a = Str(u"abc"), upper = Str(u"ABC"), withNul = StrN(u"abc\0"),
              accent = Str(u"\u00e9"), accentUpper = Str(u"\u00c9");
    EXPECT_EQ(VarBstrCmp(a.v.bstrVal, a.v.bstrVal, 0, 0), VARCMP_EQ);
    // Without flags the order is that of the code units: 'A' is 0x41 and 'a' is 0x61. Ignoring
    // case also has to fold letters outside ASCII, as the accented pair shows.
    EXPECT_EQ(VarBstrCmp(upper.v.bstrVal, a.v.bstrVal, 0, 0), VARCMP_LT);
    EXPECT_EQ(VarBstrCmp(upper.v.bstrVal, a.v.bstrVal, 0, NORM_IGNORECASE), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(accent.v.bstrVal, accentUpper.v.bstrVal, 0, NORM_IGNORECASE), VARCMP_EQ);
    // The first three units are equal, so the shorter string sorts first.
    EXPECT_EQ(VarBstrCmp(a.v.bstrVal, withNul.v.bstrVal, 0, 0), VARCMP_LT);
    // A null BSTR counts as an empty string, equal to one that is allocated with length 0.
    EXPECT_EQ(VarBstrCmp(nullptr, Str(u"").v.bstrVal, 0, 0), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(nullptr, a.v.bstrVal, 0, 0), VARCMP_LT);
}

TEST(VarFromStr, TakesPlainStringsAndRefusesNull) {
    float f = 0;
    EXPECT_EQ(VarR4FromStr(u"2.5", LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &f), S_OK);
    EXPECT_EQ(f, 2.5f);
    CY cy{};
    // This is -0.5 ten-thousandths, a tie that goes to the even neighbour 0.
    EXPECT_EQ(VarCyFromStr(u"-0.00005", LOCALE_SYSTEM_DEFAULT, 0, &cy), S_OK);
    EXPECT_EQ(cy.int64, 0);
    EXPECT_EQ(VarCyFromStr(nullptr, 0, 0, &cy), E_INVALIDARG);

    DATE d = 0;
    // The flag drops the time after parsing, leaving the whole day number.
    EXPECT_EQ(VarDateFromStr(u"2024-03-01 13:45:30", 0, VAR_DATEVALUEONLY, &d), S_OK);
    EXPECT_EQ(d, k20240301);
    BSTR text = nullptr;
    EXPECT_EQ(VarBstrFromDate(k20240301 + 0.5, 0, VAR_TIMEVALUEONLY, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"12:00:00");
    // The conversion allocates a new string for its caller, so this one is freed before the
    // variable is used again.
    SysFreeString(text);
    EXPECT_EQ(VarBstrFromDate(k20240301, 0, VAR_DATEVALUEONLY, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"2024-03-01");
    SysFreeString(text);
}

}  // namespace
