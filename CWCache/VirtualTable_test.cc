/*
 * Checks the array that GetRecords builds and the requests it refuses, using a table that computes
 * its values from the cursor position. FakeTable supplies just the cursor calls that GetRecords
 * and FillRecords make, and Cell reads single values back out of the finished array. The error
 * texts are compared whole, so a change of wording in GetRecords must be repeated here.
 */
#include "CWCache/VirtualTable.h"

#include <gtest/gtest.h>

#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/testing/StubTable.h"

namespace Brenmoor::CWCache {
namespace {

// Two columns (the row number and its square) over `rows` rows; the cursor
// can be told to hit the end early.
class FakeTable : public StubTable {
public:
    // GetRecordCount reports rows while IsEOF goes by reachable, so a smaller reachable makes the
    // cursor end before the promised count.
    FakeTable(LONG rows, LONG reachable) : m_rows(rows), m_reachable(reachable) { m_fieldCount = 2; }

    bool Close() override { return m_open = false, true; }
    LONG GetFieldType(LONG) override { return 2; }
    bool GetValue(LONG index, VARIANT* value) override {
        // Clearing first is valid because the array's cells start as VT_EMPTY.
        VariantClear(value);
        value->vt = VT_I4;
        value->lVal = index == 0 ? m_position : m_position * m_position;
        return true;
    }
    bool IsOpen() override { return m_open; }
    bool IsEmpty() override { return m_rows == 0; }
    bool IsEOF() override { return m_position >= m_reachable; }
    bool MoveFirst(LONG) override { return m_position = 0, true; }
    bool MoveNext(LONG) override { return ++m_position, true; }
    LONG GetAbsolutePosition() override { return m_position; }
    bool Position(LONG position) override { return m_position = position, true; }
    LONG GetRecordCount() override { return m_rows; }

    std::string Error() const { return ToNarrow(GetLastError().c_str()); }

private:
    LONG m_rows, m_reachable, m_position = 0;
    bool m_open = true;
};

LONG Cell(const VARIANT& array, LONG column, LONG row) {
    VARIANT* cells = nullptr;
    SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&cells));
    // The factor 2 is FakeTable's column count and must change with it.
    const VARIANT& cell = cells[row * 2 + column];
    // The fake's values are never negative in these tests, so -1 can only mean a cell that was not
    // filled.
    const LONG value = cell.vt == VT_I4 ? cell.lVal : -1;
    SafeArrayUnaccessData(array.parray);
    return value;
}

TEST(VirtualTable, GetRecordsBuildsAColumnsByRowsArray) {
    FakeTable table(3, 3);
    VARIANT result;
    VariantInit(&result);
    ASSERT_TRUE(table.GetRecords(0, 10, &result));
    ASSERT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
    LONG upper = 0;
    // Dimensions are numbered from 1, so 2 is the rows; 3 rows from lower bound 0 end at 2.
    SafeArrayGetUBound(result.parray, 2, &upper);
    EXPECT_EQ(upper, 2);  // cut to the 3 rows there are
    EXPECT_EQ(Cell(result, 0, 2), 2);
    EXPECT_EQ(Cell(result, 1, 2), 4);
    VariantClear(&result);

    FakeTable shortTable(3, 2);  // the cursor ends after two rows
    ASSERT_TRUE(shortTable.GetRecords(0, 3, &result));
    // Row 1 is the last one read: after it the position is 2, which equals reachable, and IsEOF
    // stops the loop.
    EXPECT_EQ(Cell(result, 0, 1), 1);
    EXPECT_EQ(Cell(result, 0, 2), -1);  // left VT_EMPTY
    VariantClear(&result);
}

TEST(VirtualTable, GetRecordsRefusesBadStartsAndClosedTables) {
    FakeTable table(3, 3);
    VARIANT result;
    VariantInit(&result);
    // Start 3 is the first refused value for 3 rows, as the last valid start is 2.
    EXPECT_FALSE(table.GetRecords(3, 1, &result));
    EXPECT_EQ(table.Error(), "Invalid start position(3) record count(3)");
    EXPECT_FALSE(table.GetRecords(-1, 1, &result));
    EXPECT_EQ(table.Error(), "Invalid start position(-1)");
    table.Close();
    // The start is valid here, so only the closed table can cause the refusal.
    EXPECT_FALSE(table.GetRecords(0, 1, &result));
    EXPECT_EQ(table.Error(), "Table not open");
    EXPECT_EQ(result.vt, VT_EMPTY);
}

}  // namespace
}  // namespace Brenmoor::CWCache
