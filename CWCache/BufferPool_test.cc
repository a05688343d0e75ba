#include "CWCache/BufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CWCache/MemBuffer.h"
#include "CWCache/StatementTesting.h"

namespace Brenmoor::CWCache {
namespace {

TEST(BufferPool, BuffersTakeTheSmallestFittingBlockAndStatementsKeepOnlyTheBlocksTheyUse) {
    CBufferPool pool;
    void* small = std::malloc(100000);
    void* large = std::malloc(300000);
    pool.Give(large, 300000);
    pool.Give(small, 100000);
    std::size_t capacity = 0;
    EXPECT_EQ(pool.Take(300001, &capacity), nullptr);
    {
        const CBufferPool::Scope statement(pool);
        CMemBuffer buffer;
        buffer.SetSize(80000);
        EXPECT_EQ(buffer.GetData(), small);
        EXPECT_EQ(buffer.GetCapacity(), 100000);
        std::memset(buffer.GetData(), 7, 80000);
        { const CBufferPool::Scope nested(pool); }  // does not end the statement
        buffer.SetSize(250000);                     // grows into the large block, keeping the bytes
        EXPECT_EQ(buffer.GetData(), large);
        EXPECT_EQ(buffer.GetData()[79999], 7);
        EXPECT_EQ(pool.GetBlockCount(), 1u);  // the small block came back
        CMemBuffer tiny;
        tiny.SetSize(1000);  // small buffers use the heap
        EXPECT_NE(tiny.GetData(), small);
    }
    EXPECT_EQ(pool.GetBlockCount(), 2u) << "both blocks were in use during the statement";
    {
        const CBufferPool::Scope statement(pool);
        CMemBuffer buffer;
        buffer.SetSize(200000);
        EXPECT_EQ(buffer.GetData(), large);
    }
    EXPECT_EQ(pool.GetBlockCount(), 1u) << "the small block lay idle through a statement";
    CMemBuffer outside;
    outside.SetSize(200000);  // no statement runs: the heap
    EXPECT_NE(outside.GetData(), large);
}

// Statements on tables of different shapes take each other's blocks: whatever a
// block held before must never show through.
class BufferReuseTest : public Testing::StatementTest {
protected:
    // A table of `rows` rows loaded through the cursor: a text of `width`
    // characters, a 32-bit number and a nullable 16-bit number, null in every
    // third row.
    void Load(const char16_t* name, int rows, int width) {
        ASSERT_EQ(db.Create(name), S_OK);
        LONG index = -1;
        ASSERT_EQ(db.AddField(u"Text", VT_VARIANT, 0, VARIANT_FALSE, &index), S_OK);
        ASSERT_EQ(db.AddField(u"Number", VT_I4, 4, VARIANT_FALSE, &index), S_OK);
        ASSERT_EQ(db.AddField(u"Small", VT_I2, 2, VARIANT_TRUE, &index), S_OK);
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(db.AddNew(), S_OK);
            ScopedVariant text, number, small;
            text.v.vt = VT_BSTR;
            text.v.bstrVal = SysAllocString(ToWide(Value(r, width).c_str()).c_str());
            number.v.vt = VT_I4;
            number.v.lVal = r;
            ASSERT_EQ(db.SetColN(0, &text.v), S_OK);
            ASSERT_EQ(db.SetColN(1, &number.v), S_OK);
            if (r % 3 != 0) {
                small.v.vt = VT_I2;
                small.v.iVal = static_cast<SHORT>(r % 1000);
                ASSERT_EQ(db.SetColN(2, &small.v), S_OK);
            }
            ASSERT_EQ(db.Update(), S_OK);
        }
        ASSERT_EQ(db.Close(), S_OK);
    }
    // The row number padded to `width` characters with a letter of the row.
    static std::string Value(int row, int width) {
        std::string text = std::to_string(row);
        text.resize(std::max<size_t>(text.size(), static_cast<size_t>(width)),
                    static_cast<char>('a' + row % 26));
        return text;
    }
    static std::string Row(int row, int width) {
        return Value(row, width) + "|" + std::to_string(row) + "|" +
               (row % 3 == 0 ? "<null>" : std::to_string(row % 1000));
    }
};

TEST_F(BufferReuseTest, StatementsOnDifferentTablesReuseBuffersAndKeepEveryValue) {
    Load(u"Wide", 3000, 40);  // a text body of about 120 KB
    Load(u"Long", 30000, 4);  // number columns of 60 to 120 KB
    const struct {
        const char* statement;
        const char* check;  // a SELECT whose rows are compared with the expected ones
        int rows, width;
    } steps[] = {
        {"INSERT INTO Wide (Text, Number, Small) VALUES "
         "('3000xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx', 3000, null)",
         "SELECT * FROM Long", 30000, 4},
        {"UPDATE Long SET Small = 1 WHERE Number < 0", "SELECT * FROM Wide WHERE Number < 3000",
         3000, 40},
        {"DELETE FROM Wide WHERE Number = 3000", "SELECT * FROM Long WHERE Number >= 0", 30000, 4},
        {"INSERT INTO Long (Text, Number, Small) VALUES ('x', -1, 5)", "SELECT * FROM Wide", 3000,
         40},
        {"DELETE FROM Long WHERE Number = -1", "SELECT * FROM Long", 30000, 4},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(Run(step.statement), "") << step.statement;
        const std::vector<std::string> rows = Select(step.check);
        ASSERT_EQ(rows.size(), static_cast<size_t>(step.rows)) << step.check;
        for (int r = 0; r < step.rows; ++r)
            ASSERT_EQ(rows[r], Row(r, step.width)) << step.check << " row " << r;
    }
}

}  // namespace
}  // namespace Brenmoor::CWCache
