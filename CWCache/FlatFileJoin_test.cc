// Join and distinct: which rows survive, in which order, with which values;
// inner and outer joins; the membership restriction of a joined table read
// from its file; and inputs large enough that a scan per row would crawl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/FlatFileTesting.h"

namespace Brenmoor::CWCache {
namespace {

using Testing::ColumnSpec;
using Testing::Fill;
using Testing::ImageFile;
using Testing::LastError;
using Testing::Rows;


// Every row the cursor shows, its named columns' texts joined by "|".
std::vector<std::string> Shown(CFlatFile& table, const std::vector<const char*>& names) {
    std::vector<std::string> rows;
    for (bool more = table.MoveFirst(-1); more && !table.IsEOF(); more = table.MoveNext(-1)) {
        std::string row;
        for (const char* name : names) {
            const LONG column = table.GetFieldIndex(name);
            CSimpleString text;
            table.GetValue(column, text);
            if (!row.empty()) row += "|";
            row += table.GetField(column)->IsNull() ? "<null>"
                   : text.c_str() == nullptr        ? ""
                                                    : text.c_str();
        }
        rows.push_back(row);
    }
    return rows;
}


using Texts = std::vector<std::string>;

// ---- Distinct ----

TEST(Distinct, KeepsTheFirstOfEachRowInStoredOrder) {
    const struct {
        const char* name;
        std::vector<ColumnSpec> columns;
        Rows rows;
        Texts kept;
    } cases[] = {
        {"a repeated row",
         {{"N", 2, 4, false}, {"T", 0, 0, true}},
         {{"1", "a"}, {"1", "a"}, {"1", "b"}},
         {"1|a", "1|b"}},
        {"equal in one column only",
         {{"N", 2, 4, false}, {"T", 0, 0, true}},
         {{"1", "a"}, {"2", "a"}, {"1", "b"}, {"2", "a"}, {"1", "a"}},
         {"1|a", "2|a", "1|b"}},
        {"text folds A to Z",
         {{"T", 0, 0, true}},
         {{"Milk"}, {"milk"}, {"MILK"}, {"milky"}},
         {"Milk", "milky"}},
        {"nulls are equal",
         {{"N", 2, 4, true}, {"T", 0, 0, true}},
         {{nullptr, nullptr}, {"0", nullptr}, {nullptr, nullptr}, {nullptr, ""}},
         {"<null>|<null>", "0|<null>", "<null>|"}},
        {"nothing repeated", {{"N", 5, 2, false}}, {{"3"}, {"1"}, {"2"}}, {"3", "1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFlatFile table;
        Fill(table, c.columns, c.rows);
        std::vector<const char*> names;
        for (const ColumnSpec& column : c.columns) names.push_back(column.name);
        table.Distinct();
        EXPECT_EQ(Shown(table, names), c.kept);
        EXPECT_EQ(table.GetRecordCount(), static_cast<LONG>(c.kept.size()));
    }
}

TEST(Distinct, LeavesAReadOnlyTableInStoredOrder) {
    CFlatFile table;
    Fill(table, {{"N", 2, 4, false}}, {{"3"}, {"1"}, {"3"}, {"2"}});
    ASSERT_TRUE(table.Sort("N", kSortAscending));
    table.Distinct();
    EXPECT_EQ(Shown(table, {"N"}), (Texts{"3", "1", "2"}));
    EXPECT_FALSE(table.AddNew(false));
    EXPECT_EQ(LastError(table), "Table is read only");

    CFlatFile noColumns;
    ASSERT_TRUE(noColumns.Open(nullptr, "", ""));
    noColumns.Distinct();
    EXPECT_EQ(noColumns.GetRecordCount(), 0);
}

TEST(Distinct, ManyRowsWithFewValues) {
    CFlatFile table;
    Fill(table, {{"N", 2, 4, false}, {"T", 0, 0, true}}, {});
    for (LONG i = 0; i < 30000; ++i) {
        table.AddNew(false);
        table.SetValue(0, static_cast<LONG>((i * 7) % 500));
        table.SetValue(1, i % 2 == 0 ? "even" : "odd");
        table.Update();
    }
    table.Distinct();
    // (i * 7) % 500 repeats every 500 rows and pairs with one parity there.
    ASSERT_EQ(table.GetRecordCount(), 500);
    const Texts rows = Shown(table, {"N", "T"});
    EXPECT_EQ(rows[0], "0|even");
    EXPECT_EQ(rows[1], "7|odd");
    EXPECT_EQ(rows[499], std::to_string(499 * 7 % 500) + "|odd");
}

// ---- JoinRecords ----

class JoinRecordsTest : public ::testing::Test {
protected:
    // Orders joined with Items on ID = OrderID; Items.Qty goes into a new
    // column. (Double keys: a null that the not-null OrderID refuses leaves
    // its earlier value in place.)
    void Join(bool keepUnmatched, const Rows& orders) {
        Fill(result, {{"ID", 4, 8, true}, {"Name", 0, 0, true}}, orders);
        Fill(items, {{"OrderID", 4, 8, false}, {"Qty", 2, 4, false}},
             {{"1", "10"}, {"3", "30"}, {"3", "31"}, {"5", "50"}, {"3", "32"}});
        const LONG qty = result.BindField("Items", "Qty", "Qty", 2, -1, true, nullptr);
        ASSERT_GE(qty, 0) << LastError(result);
        const LONG otherColumns[] = {items.GetFieldIndex("Qty")};
        const LONG columns[] = {qty};
        ASSERT_TRUE(result.JoinRecords(items, result.GetFieldIndex("ID"),
                                       items.GetFieldIndex("OrderID"), 1, otherColumns, columns,
                                       keepUnmatched))
            << LastError(result);
    }
    CFlatFile result;
    CFlatFile items;
};

const Rows kOrders = {{"1", "a"}, {"2", "b"}, {"3", "c"}, {nullptr, "d"}, {"4", "e"}};

TEST_F(JoinRecordsTest, InnerJoinDropsUnmatchedRowsAndAppendsFurtherMatches) {
    Join(false, kOrders);
    // The row with three matches takes the first; the copies for the second
    // and third come after the rows that were there. The null key matches
    // nothing (it does not pick up the key of the row before it).
    EXPECT_EQ(Shown(result, {"ID", "Name", "Qty"}),
              (Texts{"1|a|10", "3|c|30", "3|c|31", "3|c|32"}));
    EXPECT_FALSE(result.IsDirty());
    EXPECT_FALSE(items.IsOpen());
}

TEST_F(JoinRecordsTest, OuterJoinKeepsUnmatchedRowsAsTheyWere) {
    Join(true, kOrders);
    EXPECT_EQ(Shown(result, {"ID", "Name", "Qty"}),
              (Texts{"1|a|10", "2|b|<null>", "3|c|30", "<null>|d|<null>", "4|e|<null>", "3|c|31",
                     "3|c|32"}));
}

TEST_F(JoinRecordsTest, AResultWithoutMatchesIsEmpty) {
    Join(false, {{"7", "x"}, {"8", "y"}});
    EXPECT_EQ(result.GetRecordCount(), 0);
}

TEST(JoinRecords, ManyRowsEachWithOneMatch) {
    constexpr LONG kRows = 20000;
    CFlatFile result, other;
    Fill(result, {{"K", 2, 4, false}}, {});
    Fill(other, {{"K", 0, 0, false}, {"V", 2, 4, false}}, {});
    for (LONG i = 0; i < kRows; ++i) {
        result.AddNew(false);
        result.SetValue(0, i);
        result.Update();
        other.AddNew(false);
        other.SetValue(
            0, std::to_string(kRows - 1 - i).c_str());  // text keys: matched after conversion
        other.SetValue(1, (kRows - 1 - i) * 2);
        other.Update();
    }
    const LONG v = result.BindField("O", "V", "V", 2, -1, true, nullptr);
    const LONG otherColumns[] = {1};
    const LONG columns[] = {v};
    ASSERT_TRUE(result.JoinRecords(other, 0, 0, 1, otherColumns, columns, false))
        << LastError(result);
    ASSERT_EQ(result.GetRecordCount(), kRows);
    ASSERT_TRUE(result.Position(12345));
    LONG value = 0;
    result.GetField(v)->GetValue(&value);
    EXPECT_EQ(value, 12345 * 2);
}

// ---- JoinField ----

class JoinFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        CFlatFile writer;
        Fill(writer, {{"OrderID", 2, 4, false}, {"Qty", 2, 4, false}},
             {{"1", "10"}, {"3", "30"}, {"5", "50"}, {"3", "31"}, {"2", "20"}}, &file);
        ASSERT_TRUE(writer.Close());
        image = file.Bytes();
        Fill(orders, {{"ID", 2, 4, true}}, {{"3"}, {nullptr}, {"1"}});
        ASSERT_TRUE(items.Open(&file, "Join", ""));
    }
    ImageFile file;
    std::vector<std::uint8_t> image;
    CFlatFile orders;
    CFlatFile items;
};

TEST_F(JoinFieldTest, KeepsTheRowsWhoseKeyTheOtherTableHolds) {
    ASSERT_TRUE(items.JoinField(orders, 0, "OrderID", "")) << LastError(items);
    EXPECT_EQ(Shown(items, {"OrderID", "Qty"}), (Texts{"1|10", "3|30", "3|31"}));
    // A join result is read-only and never reaches the file.
    EXPECT_FALSE(items.AddNew(false));
    EXPECT_TRUE(items.Close());
    EXPECT_EQ(file.Bytes(), image);
}

TEST_F(JoinFieldTest, AppliesTheFilterFirst) {
    ASSERT_TRUE(items.JoinField(orders, 0, "OrderID", "Qty > 30")) << LastError(items);
    EXPECT_EQ(Shown(items, {"OrderID", "Qty"}), (Texts{"3|31"}));
}

// A table opened for update and then joined holds rows that are not its own:
// a later change must not write them into its file.
TEST_F(JoinFieldTest, AJoinedTableIsNeverWrittenBack) {
    CFlatFile joined;
    ASSERT_TRUE(joined.Open(&file, "", ""));
    ASSERT_TRUE(joined.JoinRecords(orders, 0, 0, 0, nullptr, nullptr, false)) << LastError(joined);
    EXPECT_EQ(Shown(joined, {"OrderID", "Qty"}), (Texts{"1|10", "3|30", "3|31"}));
    ASSERT_TRUE(joined.AddNew(false));
    ASSERT_TRUE(joined.Update());
    EXPECT_TRUE(joined.Close());
    EXPECT_EQ(file.Bytes(), image);
}

TEST_F(JoinFieldTest, FailsOnAMissingColumn) {
    EXPECT_FALSE(items.JoinField(orders, 9, "OrderID", ""));
    EXPECT_FALSE(items.JoinField(orders, 0, "NoSuchColumn", ""));
    EXPECT_EQ(LastError(items), "Field([].NoSuchColumn) not found");
}

}  // namespace
}  // namespace Brenmoor::CWCache
