// Sorting: the row sorter's keys against the columns' own comparison, stable
// and bounded sorting on hostile inputs, and the table's Sort with its sort
// lists (directions, nulls, scoring keys, several keys, sorting again).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/FlatFileTesting.h"
#include "CWCache/RowSorter.h"
#include "CWCache/TableFormat.h"

namespace Brenmoor::CWCache {
namespace {

// One column holding `values` (nullptr is null), in stored order.
struct Column {
    FieldList columns;
    CVirtualField* field = nullptr;
    LONG count = 0;

    Column(LONG code, bool nullable, LONG width, const std::vector<const char*>& values) {
        field = AddColumn(columns, "C", code, width, nullable);
        for (const char* value : values) Append(value);
    }
    void Append(const char* value) {
        if (value == nullptr) {
            field->SetValue(value);  // variable-length columns empty their value here
            field->SetNull(true);
        } else {
            const bool set = field->GetTypeCode() == 9
                                 ? field->SetBytes(value, static_cast<LONG>(std::strlen(value)))
                                 : field->SetValue(value);
            EXPECT_TRUE(set) << value;
        }
        EXPECT_TRUE(field->Update(true, count, count + 1)) << field->GetErrorText();
        ++count;
    }
    std::vector<LONG> Identity() const {
        std::vector<LONG> rows(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) rows[static_cast<size_t>(i)] = i;
        return rows;
    }
};

int Sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// The extracted keys must order and equate rows exactly as the column's
// CompareValue does, and equal values must hash alike.
TEST(RowSorterKeys, CompareLikeTheColumnsOwnComparison) {
    struct Case {
        const char* name;
        LONG code;
        bool nullable;
        LONG width;
        std::vector<const char*> values;
    };
    const std::vector<Case> cases = {
        {"text",
         0,
         true,
         0,
         {"apple", "Apple", nullptr, "", "b", "APPLE PIE", "\xe9t\xe9", "Z", "a"}},
        {"char", 1, true, 5, {"abcdefg", "ABCDE", nullptr, "ab", "", "b", "\xe9"}},
        {"char not null", 1, false, 4, {"abc", "ABC", "", "zz", "a"}},
        {"long", 2, true, 4, {"5", "-3", nullptr, "2147483647", "-2147483648", "5", "0"}},
        {"long not null", 2, false, 4, {"7", "-1", "7", "0"}},
        {"short", 5, true, 2, {"-5", "3", nullptr, "3"}},
        {"byte", 6, false, 1, {"255", "0", "17"}},
        {"float", 3, true, 4, {"1.5", "-0.25", nullptr, "1e10", "1.5"}},
        {"double", 4, false, 8, {"2.5", "-1e300", "0", "-0", "2.5"}},
        {"currency", 8, true, 8, {"12.34", "-0.01", nullptr, "922337203685477.5807", "12.34"}},
        {"date", 10, true, 8, {"2001-02-03", "1999-12-31 23:59:59", nullptr, "2001-02-03"}},
        {"bit", 13, true, 0, {"1", "0", nullptr, "true", "false"}},
        {"guid",
         15,
         true,
         16,
         {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "{FF112233-4455-6677-8899-AABBCCDDEEFF}",
          nullptr, "{00112233-4455-6677-8899-aabbccddeeff}",
          "{00112233-4455-6677-8899-AABBCCDDEE00}"}},
        {"counter", 14, false, 4, {"3", "1", "2"}},
        {"byte array", 9, true, 0, {"abc", "ABC", nullptr, "zz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column column(c.code, c.nullable, c.width, c.values);
        const std::vector<LONG> rows = column.Identity();
        CColumnKeys keys;
        keys.Reset(*column.field);
        keys.AppendRows(*column.field, rows.data(), rows.size());
        ASSERT_EQ(keys.Size(), rows.size());
        std::unique_ptr<CVirtualField> other(column.field->Clone());
        other->SetNullField(nullptr, column.field->IsNullable());
        for (LONG b = 0; b < column.count; ++b) {
            column.field->Fetch(b);
            ASSERT_TRUE(other->CopyValue(*column.field));
            for (LONG a = 0; a < column.count; ++a) {
                column.field->Fetch(a);
                const int expected = Sign(column.field->CompareValue(*other));
                EXPECT_EQ(Sign(keys.Compare(static_cast<size_t>(a), static_cast<size_t>(b))),
                          expected)
                    << "rows " << a << " and " << b;
                if (expected == 0) {
                    EXPECT_EQ(keys.Hash(static_cast<size_t>(a)), keys.Hash(static_cast<size_t>(b)));
                }
            }
        }
    }
}

// UTF-16 text orders with A to Z folded, code units unsigned. (The column's
// own CompareValue answers "greater" for a row against an equal value, so
// it cannot serve as the reference here.)
TEST(RowSorterKeys, WideTextFoldsLetters) {
    Column column(7, true, 0, {"Milk", "milk", nullptr, "", "bread", "MILKY", "\xe9"});
    const std::vector<LONG> rows = column.Identity();
    CColumnKeys keys;
    keys.Reset(*column.field);
    keys.AppendRows(*column.field, rows.data(), rows.size());
    EXPECT_EQ(keys.Compare(0, 1), 0);
    EXPECT_EQ(keys.Hash(0), keys.Hash(1));
    EXPECT_LT(keys.Compare(2, 3), 0);  // null first
    EXPECT_LT(keys.Compare(3, 4), 0);  // then the empty text
    EXPECT_LT(keys.Compare(4, 0), 0);
    EXPECT_LT(keys.Compare(0, 5), 0);
    EXPECT_LT(keys.Compare(5, 6), 0);
}

// A quicksort with the last row as pivot recursed once per row on these
// inputs; a million rows must sort without exhausting the stack.
TEST(RowSorter, MillionSortedReversedAndEqualRows) {
    constexpr LONG kRows = 1000000;
    FieldList columns;
    CVirtualField* sorted = AddColumn(columns, "Sorted", 2, 4, false);
    CVirtualField* reversed = AddColumn(columns, "Reversed", 2, 4, false);
    CVirtualField* equal = AddColumn(columns, "Equal", 2, 4, false);
    for (LONG i = 0; i < kRows; ++i) {
        sorted->SetValue(i);
        sorted->Update(true, i, i + 1);
        reversed->SetValue(kRows - i);
        reversed->Update(true, i, i + 1);
        equal->SetValue(LONG{7});
        equal->Update(true, i, i + 1);
    }
    std::vector<LONG> identity(kRows);
    for (LONG i = 0; i < kRows; ++i) identity[static_cast<size_t>(i)] = i;
    auto sortBy = [&](CVirtualField& field, bool descending) {
        std::vector<LONG> order = identity;
        CRowSorter sorter;
        sorter.Begin(order.data(), 0, kRows - 1);
        descending ? sorter.SortDescending(field) : sorter.SortAscending(field);
        sorter.Sort(order.data());
        return order;
    };
    EXPECT_EQ(sortBy(*sorted, false), identity);
    std::vector<LONG> backwards(identity.rbegin(), identity.rend());
    EXPECT_EQ(sortBy(*sorted, true), backwards);
    EXPECT_EQ(sortBy(*reversed, false), backwards);
    // Equal keys keep their earlier order in both directions.
    EXPECT_EQ(sortBy(*equal, false), identity);
    EXPECT_EQ(sortBy(*equal, true), identity);
}

TEST(RowSorter, SortsOnlyTheGivenEntriesAndScoresHighestFirst) {
    Column column(2, false, 4, {"9", "8", "7", "6", "5"});
    // Entry 0 of a table's sort order is a header and must stay untouched.
    std::vector<LONG> order = {0, 0, 1, 2, 3, 4};
    CRowSorter sorter;
    sorter.Begin(order.data(), 2, 4);
    sorter.SortAscending(*column.field);
    sorter.Sort(order.data());
    EXPECT_EQ(order, (std::vector<LONG>{0, 0, 3, 2, 1, 4}));

    sorter.Begin(order.data(), 1, 5);
    sorter.SortByScore([](LONG row) { return row % 2; });  // odd rows first
    sorter.SortAscending(*column.field);                   // then by value
    sorter.Sort(order.data());
    EXPECT_EQ(order, (std::vector<LONG>{0, 3, 1, 4, 2, 0}));

    sorter.Begin(order.data(), 3, 2);  // empty range
    sorter.SortAscending(*column.field);
    sorter.Sort(order.data());
    EXPECT_EQ(order, (std::vector<LONG>{0, 3, 1, 4, 2, 0}));
}

// ---- The table's Sort ----

using Testing::ColumnSpec;
using Testing::Fill;

// The column's values in the order the cursor shows the rows.
std::vector<std::string> Shown(CFlatFile& table, const char* name) {
    const LONG column = table.GetFieldIndex(name);
    std::vector<std::string> values;
    for (bool more = table.MoveFirst(-1); more && !table.IsEOF(); more = table.MoveNext(-1)) {
        CSimpleString text;
        table.GetValue(column, text);
        values.push_back(table.GetField(column)->IsNull() ? "<null>"
                         : text.c_str() == nullptr        ? ""
                                                          : text.c_str());
    }
    return values;
}

std::string LastError(const CFlatFile& table) { return ToNarrow(table.GetLastError().c_str()); }

using Names = std::vector<std::string>;

void FillShop(CFlatFile& table) {
    Fill(table, {{"Name", 0, 0, true}, {"Category", 0, 0, true}, {"Price", 2, 4, true}},
         {{"bread", "bakery", "3"},
          {"Milk", "dairy", "2"},
          {nullptr, "dairy", "5"},
          {"apple pie", "bakery", nullptr},
          {"milk", "dairy", "1"},
          {"apps", "fruit", "4"},
          {"snapple", "drinks", "2"}});
}

class TableSort : public ::testing::Test {
protected:
    void SetUp() override { FillShop(table); }
    CFlatFile table;
};

TEST(TableSortKeys, OrdersByEachKindOfKey) {
    const struct {
        const char* list;
        Names names;
    } cases[] = {
        // Nulls first ascending; rows a key does not separate keep their order.
        {"Name", {"<null>", "apple pie", "apps", "bread", "Milk", "milk", "snapple"}},
        {"Name  ASC", {"<null>", "apple pie", "apps", "bread", "Milk", "milk", "snapple"}},
        // Nulls last descending.
        {"Name DESC", {"snapple", "Milk", "milk", "bread", "apps", "apple pie", "<null>"}},
        {"Name DES", {"snapple", "Milk", "milk", "bread", "apps", "apple pie", "<null>"}},
        {"Items.Price DES", {"<null>", "apps", "bread", "Milk", "snapple", "milk", "apple pie"}},
        // Later keys break the ties of earlier ones.
        {"Category, Price DESC",
         {"bread", "apple pie", "<null>", "Milk", "milk", "snapple", "apps"}},
        // Scoring keys: best score first, the value compared without regard to case.
        {"Name = 'Milk'", {"Milk", "milk", "bread", "<null>", "apple pie", "apps", "snapple"}},
        {"Name != 'milk'", {"bread", "<null>", "apple pie", "apps", "snapple", "Milk", "milk"}},
        // LIKE: apps 5 (starts the text, "s" follows), apple pie 3 (starts
        // the text), snapple 1 (inside a word), the rest 0.
        {"Name LIKE app", {"apps", "apple pie", "snapple", "bread", "Milk", "<null>", "milk"}},
        {"Name CONTAINS 'pie'",
         {"apple pie", "bread", "Milk", "<null>", "milk", "apps", "snapple"}},
        {"Name LIKE app, Name DESC",
         {"apps", "apple pie", "snapple", "Milk", "milk", "bread", "<null>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        CFlatFile shop;  // each case starts from stored order
        FillShop(shop);
        ASSERT_TRUE(shop.Sort(c.list, kSortAscending)) << LastError(shop);
        EXPECT_EQ(Shown(shop, "Name"), c.names);
    }
}

TEST_F(TableSort, SortingAgainRefinesTheEarlierOrder) {
    ASSERT_TRUE(table.Sort("Price", kSortAscending));
    ASSERT_TRUE(table.Sort("Category", kSortAscending));
    EXPECT_EQ(Shown(table, "Name"),
              (Names{"apple pie", "bread", "milk", "Milk", "<null>", "snapple", "apps"}));
}

TEST_F(TableSort, AnUnknownColumnFailsAndKeepsTheOrder) {
    ASSERT_TRUE(table.Sort("Name", kSortAscending));
    EXPECT_FALSE(table.Sort("Price in euros", kSortAscending));
    EXPECT_EQ(LastError(table), "Sort Failed Error[Field(Price in euros) not found]");
    EXPECT_EQ(Shown(table, "Name"),
              (Names{"<null>", "apple pie", "apps", "bread", "Milk", "milk", "snapple"}));
}

TEST_F(TableSort, AFilteredSelectionShowsTheSameRowsSorted) {
    ASSERT_TRUE(table.Filter("Category = 'dairy'")) << LastError(table);
    ASSERT_TRUE(table.Sort("Price", kSortAscending));
    EXPECT_EQ(Shown(table, "Name"), (Names{"milk", "Milk", "<null>"}));
    EXPECT_EQ(table.GetRecordCount(), 3);
}

TEST_F(TableSort, NewAndDeletedRowsEndTheSortOrder) {
    const Names stored = {"bread", "Milk", "<null>", "apple pie", "milk", "apps", "snapple"};
    ASSERT_TRUE(table.Sort("Name", kSortAscending));
    ASSERT_TRUE(table.AddNew(false));
    ASSERT_TRUE(table.SetValue(0, "cake"));
    ASSERT_TRUE(table.Update());
    Names withCake = stored;
    withCake.push_back("cake");
    EXPECT_EQ(Shown(table, "Name"), withCake);

    ASSERT_TRUE(table.Sort("Name", kSortAscending));
    ASSERT_TRUE(table.BulkDelete({7}));
    EXPECT_EQ(Shown(table, "Name"), stored);
}

TEST(TableSortEdges, EmptyAndOneRowTablesNeedNothing) {
    CFlatFile empty;
    Fill(empty, {{"Name", 0, 0, true}}, {});
    EXPECT_TRUE(empty.Sort("Name DESC", kSortAscending));
    CFlatFile one;
    Fill(one, {{"Name", 0, 0, true}}, {{"x"}});
    EXPECT_TRUE(one.Sort("Name DESC", kSortAscending));
    EXPECT_EQ(Shown(one, "Name"), (Names{"x"}));
}

// A table stored in key order, sorted by that key both ways.
TEST(TableSortEdges, MillionSortedRows) {
    constexpr LONG kRows = 1000000;
    CFlatFile table;
    Fill(table, {{"N", 2, 4, false}}, {});
    for (LONG i = 0; i < kRows; ++i) {
        table.AddNew(false);
        table.SetValue(0, i);
        table.Update();
    }
    ASSERT_TRUE(table.Sort("N", kSortAscending));
    ASSERT_TRUE(table.Position(kRows - 1));
    LONG value = -1;
    table.GetField(0)->GetValue(&value);
    EXPECT_EQ(value, kRows - 1);
    ASSERT_TRUE(table.Sort("N DESC", kSortAscending));
    ASSERT_TRUE(table.MoveFirst(-1));
    table.GetField(0)->GetValue(&value);
    EXPECT_EQ(value, kRows - 1);
    ASSERT_TRUE(table.Position(kRows - 1));
    table.GetField(0)->GetValue(&value);
    EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace Brenmoor::CWCache
