#include "Conduit/CFilterTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Conduit/testdata/MemoryTable.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"

using Brenmoor::Conduit::CAbcTable;
using Brenmoor::Conduit::CBstr;
using Brenmoor::CoreLibrary::XAbcBase;
using Brenmoor::Testing::MemoryTable;

namespace {

VARIANT Text(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

VARIANT Number(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

VARIANT Flag(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

class CFilterTableTest : public ::testing::Test {
protected:
    CFilterTableTest()
        : owned_(new MemoryTable({{u"Name", VT_BSTR}, {u"Size", VT_I4}, {u"Flag", VT_BOOL}})), table_(*owned_) {
        table_.AddRow({Text(u"abc"), Number(5), Flag(false)});
        table_.AddRow({Text(u"ABC"), Number(10), Flag(true)});
        table_.AddRow({Text(u"O'Brien"), Number(20), Flag(true)});
        table_.AddRow({Text(u"a=b"), Number(30), Flag(false)});
        table_.AddRow({Text(u" 'x'"), Number(40), Flag(false)});
        table_.AddRow({Text(u"x AND Size=1"), Number(50), Flag(true)});
    }

    // The first row at or after `from` that the filter finds; -1 when none.
    LONG FirstMatch(const char16_t* filter, LONG from = 0) {
        table_.Open(u"", u"");
        for (LONG i = 0; i < from; ++i) table_.MoveNext();
        table_.Filter(filter);
        return table_.IsEOF() ? -1 : table_.Position();
    }

    LONG ErrorOf(const char16_t* filter) {
        try {
            FirstMatch(filter);
        } catch (const XAbcBase& e) {
            return e.GetRootErrorNumber();
        }
        return 0;
    }

    Brenmoor::Testing::TestEnvironment env_;
    // Held through a pointer: the table's destructor may throw, a fixture's may not.
    std::unique_ptr<MemoryTable> owned_;
    MemoryTable& table_;
};

TEST_F(CFilterTableTest, FindsTheFirstMatchingRow) {
    struct Case {
        const char16_t* filter;
        LONG from;
        LONG row;
    } cases[] = {
        {u"", 2, 2},                      // no condition: the current row
        {u"   ", 1, 1},
        {u"Name='ABC'", 0, 1},            // case-sensitive text
        {u"Name=\"abc\"", 0, 0},
        {u"Size>=10", 0, 1},
        {u"Size>10", 0, 2},
        {u"Size<10", 1, -1},              // forward only, never rewinds
        {u"Size!=5", 0, 1},
        {u"Size<=5", 0, 0},
        {u"Name='a=b'", 0, 3},            // the operator inside quotes is skipped
        {u"Name='O''Brien'", 0, 2},       // a doubled apostrophe stands for one
        {u"Name = 'x'", 0, 4},            // value kept as written after the operator
        {u"Flag>false", 0, 1},
        {u"Flag<true", 0, 0},
        {u"Size>5 AND Flag=false", 0, 3}, // several conditions, all must hold
        {u"Name='x AND Size=1'", 0, 5},   // a separator inside quotes is text
        {u"Name='nobody'", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstMatch(c.filter, c.from), c.row) << std::string(c.filter, c.filter + std::u16string(c.filter).size());
}

TEST_F(CFilterTableTest, BadConditionsAreErrors) {
    EXPECT_EQ(ErrorOf(u"Size"), 8976);        // no operator
    EXPECT_EQ(ErrorOf(u"Missing=1"), 8976);   // unknown field
    EXPECT_EQ(ErrorOf(u"Name=x<y"), 8976);    // "<" wins, so the field is "Name=x"
    EXPECT_EQ(ErrorOf(u"Size='abc'"), 8976);  // a literal the column cannot hold never matches
}

TEST_F(CFilterTableTest, ConditionsAreKeptInOrder) {
    table_.ProcessExpression(u"Size>5 AND Name='a'");
    ASSERT_EQ(table_.GetExpressionCount(), 2u);
    LONG field = -1;
    CBstr op, value;
    table_.GetExpression(0, &field, op, value);  // the last condition comes first
    EXPECT_EQ(field, 0);
    EXPECT_EQ(std::u16string(op.c_str()), u"=");
    EXPECT_EQ(std::u16string(value.c_str()), u"a");
    // Past the last expression: the system's error, and the outputs stay as they were.
    LONG number = 0;
    try {
        table_.GetExpression(2, &field, op, value);
    } catch (const XAbcBase& e) {
        number = e.GetRootErrorNumber();
    }
    EXPECT_EQ(number, 8976);
    EXPECT_EQ(field, 0);
    EXPECT_EQ(std::u16string(value.c_str()), u"a");
}

TEST_F(CFilterTableTest, Parameters) {
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    VARIANT five = Number(5);
    table_.AppendParameter(u"first", &null, CAbcTable::ParameterDirection::Input, false);
    table_.AppendParameter(u"second", &five, CAbcTable::ParameterDirection::Output, false);
    ASSERT_EQ(table_.GetParameterCount(), 2);

    VARIANT out;
    VariantInit(&out);
    CAbcTable::ParameterDirection direction{};
    bool isNull = false;
    EXPECT_EQ(std::u16string(table_.GetParameter(0, &out, &direction, &isNull).c_str()), u"first");
    EXPECT_TRUE(isNull);  // a null value is a null parameter whatever the caller said
    EXPECT_EQ(std::u16string(table_.GetParameter(1, &out, &direction, &isNull).c_str()), u"second");
    EXPECT_EQ(out.lVal, 5);
    EXPECT_EQ(direction, CAbcTable::ParameterDirection::Output);
    EXPECT_FALSE(isNull);

    out.lVal = 77;
    EXPECT_EQ(table_.GetParameter(-1, &out, &direction, &isNull).Length(), 0);
    EXPECT_EQ(table_.GetParameter(2, &out, nullptr, nullptr).Length(), 0);
    EXPECT_EQ(out.lVal, 77);  // untouched
    table_.DeleteParameters();
    EXPECT_EQ(table_.GetParameterCount(), 0);
}

}  // namespace
