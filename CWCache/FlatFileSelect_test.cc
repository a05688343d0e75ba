#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWCache/FlatFile.h"
#include "CWCache/FlatFileTesting.h"

namespace Brenmoor::CWCache {
namespace {

using Testing::ColumnValues;
using Testing::ImageFile;
using Testing::LastError;
using Strings = std::vector<std::string>;

// Items: ID (long), Name (text, nullable), Qty (short, nullable, with its
// companion), Price (double); the table property Rev = 7.
class SelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        CFlatFile writer;
        ASSERT_TRUE(writer.Open(&m_file, "", ""));
        ASSERT_EQ(writer.AddField("", "ID", "ID", 2, 4, false), 0);
        ASSERT_EQ(writer.AddField("", "Name", "Name", 0, 0, true), 1);
        ASSERT_EQ(writer.AddField("", "Qty", "Qty", 5, 2, true), 2);
        ASSERT_EQ(writer.AddField("", "Price", "Price", 4, 8, false), 4);
        const struct {
            LONG id;
            const char* name;
            const char* qty;
            double price;
        } rows[] = {{1, "Bread", "2", 1.5},
                    {2, "Milk", nullptr, 2.5},
                    {3, nullptr, "5", 3},
                    {4, "Tea, green", "1", 2.25},
                    {5, "Jam", nullptr, 4}};
        for (const auto& row : rows) {
            ASSERT_TRUE(writer.AddNew(false));
            ASSERT_TRUE(writer.SetValue(0, row.id));
            ASSERT_TRUE(writer.SetValue(1, row.name));
            ASSERT_TRUE(writer.SetValue(2, row.qty));
            ASSERT_TRUE(writer.SetValue(4, row.price));
            ASSERT_TRUE(writer.Update());
        }
        VARIANT rev;
        VariantInit(&rev);
        rev.vt = VT_I4;
        rev.lVal = 7;
        ASSERT_TRUE(writer.SetProperty("Rev", &rev, true));
        ASSERT_TRUE(writer.Commit(4096)) << LastError(writer);
    }

    // Opens the table filtered; the column names, in order.
    Strings Open(const char* filter, const char* selectList) {
        m_table.SetTableName("Items");
        EXPECT_TRUE(m_table.Open(&m_file, filter, selectList)) << LastError(m_table);
        Strings names;
        for (LONG i = 0; i < m_table.GetFieldCount(); ++i) names.push_back(m_table.GetFieldName(i));
        return names;
    }

    ImageFile m_file;
    CFlatFile m_table;
};

TEST_F(SelectTest, AliasesNameTheColumns) {
    EXPECT_EQ(Open("ID < 4", "Price AS Cost, Items.Name AS Label"), (Strings{"Label", "Cost"}));
    EXPECT_EQ(ColumnValues(m_table, 1), (Strings{"1.5", "2.5", "3"}));
    EXPECT_EQ(ColumnValues(m_table, 0), (Strings{"Bread", "Milk", "<null>"}));
    EXPECT_EQ(m_table.GetFieldIndex("Cost"), 1);
    EXPECT_FALSE(m_table.IsUpdatable());
    // Later conditions find the column under its alias.
    ASSERT_TRUE(m_table.Filter("Cost > 2")) << LastError(m_table);
    EXPECT_EQ(ColumnValues(m_table, 0), (Strings{"Milk", "<null>"}));
}

TEST_F(SelectTest, ComputedColumns) {
    struct {
        const char* filter;
        const char* selectList;
        Strings names;
        std::vector<Strings> columns;
    } cases[] = {
        {"ID < 4", "COUNT(*)", {""}, {{"3"}}},
        {"ID > 9", "COUNT(*) AS N", {"N"}, {{"0"}}},
        {"Qty is null", "ID, COUNT(*) AS N", {"ID", "N"}, {{"2", "5"}, {"2", "2"}}},
        {"ID = 1", "'x' AS Kind, null AS Nothing", {"Kind", "Nothing"}, {{"x"}, {"<null>"}}},
        {"ID > 9", "'x' AS Kind", {"Kind"}, {{"x"}}},
        // A literal that names a table property gives the property's value.
        {"ID < 3",
         "Name, 'Rev' AS R, Rev AS S",
         {"Name", "R", "S"},
         {{"Bread", "Milk"}, {"7", "7"}, {"7", "7"}}},
        // Literals are data: commas, AS, dots and quotes inside them stay.
        {"ID = 2",
         "'a, b AS c' AS Odd, 'x.y' AS Dot, 'it''s' AS Q",
         {"Odd", "Dot", "Q"},
         {{"a, b AS c"}, {"x.y"}, {"it's"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.filter, c.selectList), c.names) << c.selectList;
        for (size_t k = 0; k < c.columns.size(); ++k)
            EXPECT_EQ(ColumnValues(m_table, static_cast<LONG>(k)), c.columns[k])
                << c.selectList << " column " << k;
    }
}

TEST_F(SelectTest, OnlyTheNamedColumnsStay) {
    // A column the filter read, and a companion whose column is not selected, go.
    EXPECT_EQ(Open("Qty > 1 AND Price > 1", "Name"), (Strings{"Name"}));
    EXPECT_EQ(ColumnValues(m_table, 0), (Strings{"Bread", "<null>"}));
    // A selected nullable column keeps its companion, and its nulls.
    EXPECT_EQ(Open("Price < 3", "Qty, ID"), (Strings{"ID", "Qty", "#IsNullQty"}));
    EXPECT_EQ(ColumnValues(m_table, 1), (Strings{"2", "<null>", "1"}));
    // Without a select list every column is kept, for the selected rows only.
    EXPECT_EQ(Open("Qty is null", ""), (Strings{"ID", "Name", "Qty", "#IsNullQty", "Price"}));
    EXPECT_EQ(ColumnValues(m_table, 1), (Strings{"Milk", "Jam"}));
    EXPECT_EQ(ColumnValues(m_table, 4), (Strings{"2.5", "4"}));
    // An empty selection gives no rows.
    EXPECT_EQ(Open("Name = 'Tea'", "Name, Price"), (Strings{"Name", "Price"}));
    EXPECT_EQ(m_table.GetRecordCount(), 0);
    EXPECT_EQ(Open("Name = 'Tea, green'", "Name, Price"), (Strings{"Name", "Price"}));
    EXPECT_EQ(ColumnValues(m_table, 1), (Strings{"2.25"}));
}

TEST_F(SelectTest, AnUnknownItemFailsTheOpen) {
    m_table.SetTableName("Items");
    EXPECT_FALSE(m_table.Open(&m_file, "ID = 1", "Name, Colour"));
    EXPECT_EQ(LastError(m_table), "Field(Colour) not found");
    EXPECT_FALSE(m_table.Open(&m_file, "", "count(*)"));  // COUNT(*) is exact
    EXPECT_FALSE(m_table.IsOpen());
}

}  // namespace
}  // namespace Brenmoor::CWCache
