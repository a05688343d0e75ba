// Join statements run through the statement interface against table files of a
// registered container: Orders (3 rows), Items (4 rows, order 1 has three, order 3
// none) and Products.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/CodePage.h"
#include "CWCache/ReadWriteLock.h"
#include "CWCache/Testing.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"

namespace Brenmoor::CWCache {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Row = std::vector<std::string>;

// Builds the container anew for each test. SetUp registers the name "shop", MakeTable writes the
// three tables, and a test opens the container through its own CCWCacheInterface and reads results
// back with Run. The expected rows are derived from the values inserted here, so changing a row
// means working them out again.
class CWCacheJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string folder = (env_ / "shop").string();
        std::filesystem::create_directories(folder);
        // The import comes before the first MakeTable, because MakeTable opens the container by
        // the name registered here.
        Brenmoor::Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
            "Solutions\\Marlo5\\DCServer]\n\"shop\"=\"" +
            folder + "\"\n");
        MakeTable(u"Orders", {{u"ID", VT_I4}, {u"Customer", VT_VARIANT}},
                  u"INSERT INTO Orders (ID, Customer) VALUES (1, 'Ann')\n"
                  u"INSERT INTO Orders (ID, Customer) VALUES (2, 'Bob')\n"
                  u"INSERT INTO Orders (ID, Customer) VALUES (3, 'Cy')");
        // The pear row holds a real quantity of 0. It lets a condition such as i.Qty > 0 drop a
        // row, and it shows that a stored zero is reported apart from the null of an unmatched
        // LEFT JOIN row.
        MakeTable(u"Items", {{u"OrderID", VT_I4}, {u"Product", VT_VARIANT}, {u"Qty", VT_I4}},
                  u"INSERT INTO Items (OrderID, Product, Qty) VALUES (1, 'apple', 2)\n"
                  u"INSERT INTO Items (OrderID, Product, Qty) VALUES (1, 'pear', 0)\n"
                  u"INSERT INTO Items (OrderID, Product, Qty) VALUES (1, 'plum', 5)\n"
                  u"INSERT INTO Items (OrderID, Product, Qty) VALUES (2, 'fig', 1)");
        // The names match Items.Product one to one, so this join adds no rows and loses none. Of
        // the four prices only plum's 1 fails p.Price > 2.
        MakeTable(u"Products", {{u"Name", VT_VARIANT}, {u"Price", VT_I4}},
                  u"INSERT INTO Products (Name, Price) VALUES ('apple', 3)\n"
                  u"INSERT INTO Products (Name, Price) VALUES ('pear', 4)\n"
                  u"INSERT INTO Products (Name, Price) VALUES ('plum', 1)\n"
                  u"INSERT INTO Products (Name, Price) VALUES ('fig', 9)");
    }

    struct Column {
        const char16_t* name;
        VARTYPE type;
    };
    // Creates the table with its columns, closes it and then fills it with one batch of INSERT
    // statements separated by newlines. It returns void because the ASSERT macros need that, and a
    // failed step leaves this function without ending SetUp.
    static void MakeTable(const char16_t* name, std::initializer_list<Column> columns,
                          const char16_t* rows) {
        CCWCacheInterface db;
        ASSERT_EQ(db.OpenContainer(u"shop"), S_OK);
        ASSERT_EQ(db.Create(name), S_OK);
        for (const Column& c : columns) {
            LONG index = -1;
            db.AddField(c.name, c.type, c.type == VT_I4 ? 4 : 0, VARIANT_FALSE, &index);
        }
        ASSERT_EQ(db.Close(), S_OK);
        ASSERT_EQ(db.ExecuteSQL(rows), S_OK);
    }

    // Runs the statement; the result's column names and its rows as text ("null" for
    // null), in cursor order.
    static std::pair<Row, std::vector<Row>> Run(CCWCacheInterface& db, const char16_t* statement) {
        // EXPECT is used because ASSERT cannot return from a function with a result, so after a
        // reported failure the reading below still runs.
        EXPECT_EQ(db.ExecuteSQL(statement), S_OK);
        Row names;
        std::vector<Row> rows;
        LONG count = 0;
        db.GetColCount(&count);
        for (LONG c = 0; c < count; ++c) {
            BSTR name = nullptr;
            db.GetColName(c, &name);
            names.push_back(ToNarrow(name));
            SysFreeString(name);
        }
        // Reads from the current row, with no move to the first one, until the cursor reports its
        // end. An empty result skips the loop, and a failing get_EOF ends it too.
        for (VARIANT_BOOL eof = VARIANT_FALSE; db.get_EOF(&eof) == S_OK && eof == VARIANT_FALSE;
             db.MoveNext()) {
            Row row;
            for (LONG c = 0; c < count; ++c) {
                VARIANT v, text;
                // Both variants need a valid type before use: VariantChangeType clears its target,
                // and VariantClear below reads the type to decide what to release.
                VariantInit(&v);
                VariantInit(&text);
                db.GetColN(c, &v);
                // Nulls are sorted out before the conversion, since VariantChangeType cannot turn
                // VT_NULL into text. A stored text "null" would look the same in the result, and
                // the tables hold none.
                if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
                    row.push_back("null");
                } else {
                    EXPECT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
                    row.push_back(ToNarrow(text.bstrVal));
                }
                VariantClear(&v);
                VariantClear(&text);
            }
            rows.push_back(row);
        }
        return {names, rows};
    }

    Brenmoor::Testing::TestEnvironment env_;
};

struct JoinCase {
    const char* label;
    const char16_t* statement;
    Row columns;
    std::vector<Row> rows;  // compared in any order
};

TEST_F(CWCacheJoinTest, JoinsGiveTheirColumnsAndRows) {
    // The plain inner join of Orders and Items: three rows for order 1, one for order 2 and none
    // for order 3, which has no items. Cases whose condition removes nothing share it.
    const std::vector<Row> orderItems = {{"1", "2"}, {"1", "0"}, {"1", "5"}, {"2", "1"}};
    // Some results need working out. In the OR case quantities 0 and 1 leave (1, 0) and (2, 1),
    // and Orders.ID = 1 then drops the second. With WHERE ID > 1 through the LEFT join, Cy has no
    // items, so Qty is null and #IsNullQty is -1. COUNT(*) gives 4 on each of the four rows
    // without grouping them, and its column n comes after ID although the select list names it
    // first. In the quoted AND case 'pear AND x' equals no product, so just the plum row falls
    // out.
    const JoinCase cases[] = {
        {"key fetched under a temporary name and removed",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID",
         {"ID", "Qty"},
         orderItems},
        {"ON sides exchanged",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON i.OrderID = Orders.ID",
         {"ID", "Qty"},
         orderItems},
        {"extra ON condition filters the joined table",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID AND "
         u"i.Qty > 0",
         {"ID", "Qty"},
         {{"1", "2"}, {"1", "5"}, {"2", "1"}}},
        {"quoted value of an ON condition holds blanks and AND",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID "
         u"AND i.Product <> 'pear AND x' AND i.Product <> 'plum'",
         {"ID", "Qty"},
         {{"1", "2"}, {"1", "0"}, {"2", "1"}}},
        {"LEFT keeps unmatched rows with nulls",
         u"SELECT Orders.ID, i.Qty FROM Orders LEFT JOIN Items AS i ON Orders.ID = i.OrderID",
         {"ID", "Qty", "#IsNullQty"},  // a nullable number brings its null column
         {{"1", "2", "0"}, {"1", "0", "0"}, {"1", "5", "0"}, {"2", "1", "0"}, {"3", "null", "-1"}}},
        {"qualified WHERE term goes to its table",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID WHERE "
         u"i.Qty > 0",
         {"ID", "Qty"},
         {{"1", "2"}, {"1", "5"}, {"2", "1"}}},
        {"unqualified WHERE term on a key the select list does not name",
         u"SELECT Orders.Customer, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID "
         u"WHERE ID = 2",
         {"Customer", "Qty"},
         {{"Bob", "1"}}},
        {"the same through a LEFT join",
         u"SELECT Orders.Customer, i.Qty FROM Orders LEFT JOIN Items i ON Orders.ID = i.OrderID "
         u"WHERE ID > 1",
         {"Customer", "Qty", "#IsNullQty"},
         {{"Bob", "1", "0"}, {"Cy", "null", "-1"}}},
        {"ON condition on a joined key the select list does not name",
         u"SELECT Orders.Customer, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID "
         u"AND i.OrderID > 1",
         {"Customer", "Qty"},
         {{"Bob", "1"}}},
        {"unqualified WHERE term goes to the source table",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID WHERE "
         u"Customer = 'Bob'",
         {"ID", "Qty"},
         {{"2", "1"}}},
        {"OR within one table stays whole",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID "
         u"WHERE i.Qty = 0 OR i.Qty = 1 AND Orders.ID = 1",
         {"ID", "Qty"},
         {{"1", "0"}}},
        {"quoted OR and JOIN are data",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID "
         u"WHERE Customer <> 'Ann OR JOIN x ON y'",
         {"ID", "Qty"},
         orderItems},
        {"COUNT(*) counts the joined rows",
         u"SELECT COUNT(*) AS n, Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID",
         {"ID", "n"},
         {{"1", "4"}, {"1", "4"}, {"1", "4"}, {"2", "4"}}},
        {"empty source adds no joined columns",
         u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID WHERE "
         u"Orders.ID = 9",
         {"ID"},
         {}},
        {"three tables chained through an alias",
         u"SELECT Orders.Customer, i.Product, p.Price FROM Orders INNER JOIN Items i ON Orders.ID "
         u"= i.OrderID "
         u"INNER JOIN Products p ON i.Product = p.Name WHERE p.Price > 2",
         {"Customer", "Product", "Price"},
         {{"Ann", "apple", "3"}, {"Ann", "pear", "4"}, {"Bob", "fig", "9"}}},
        {"DISTINCT over the joined rows",
         u"SELECT DISTINCT Orders.Customer FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID",
         {"Customer"},
         {{"Ann"}, {"Bob"}}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.label);
        CCWCacheInterface db;
        ASSERT_EQ(db.OpenContainer(u"shop"), S_OK);
        auto [columns, rows] = Run(db, c.statement);
        EXPECT_THAT(columns, ElementsAreArray(c.columns));
        std::vector<Row> expected = c.rows;
        // These cases leave the row order open, so both lists are sorted. Duplicates survive the
        // sort, and a row returned once too often still fails.
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(CWCacheJoinTest, OrderByAppliesToTheJoinedRows) {
    CCWCacheInterface db;
    ASSERT_EQ(db.OpenContainer(u"shop"), S_OK);
    auto [columns, rows] = Run(db,
                               u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON "
                               u"Orders.ID = i.OrderID ORDER BY Qty DESC");
    // The rows are compared unsorted here. Quantities 5, 2, 1, 0 belong to orders 1, 1, 2, 1, so
    // the row of order 2 lies between rows of order 1, which sorting the items of one order at a
    // time could not give.
    EXPECT_EQ(rows, (std::vector<Row>{{"1", "5"}, {"1", "2"}, {"2", "1"}, {"1", "0"}}));
}

// Checks that a statement the join cannot handle ends in an exception with a telling message, not
// in a result code. The message is matched as a fragment, so the text around it may vary.
TEST_F(CWCacheJoinTest, StatementsTheJoinCodeCannotReadFail) {
    struct Case {
        const char* label;
        const char16_t* statement;
        const char* message;
    };
    // The source table's alias o is not matched to Orders in the select list, so o.ID counts as no
    // field of Orders. Terms joined by OR must belong to one table: i.Qty > 0 OR Orders.ID = 3
    // mixes two and is refused, also with an AND term in front.
    const Case cases[] = {
        {"source alias in the select list",
         u"SELECT o.ID FROM Orders o INNER JOIN Items i ON o.ID = i.OrderID",
         "Join Error: FROM table requires atleast one field to be selected."},
        {"OR across two tables",
         u"SELECT Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID WHERE i.Qty > "
         u"0 OR Orders.ID = 3",
         "WHERE Clause(i.Qty > 0 OR Orders.ID = 3) combines tables with OR"},
        {"AND before a mixed OR",
         u"SELECT Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID "
         u"WHERE Customer = 'Ann' AND i.Qty > 0 OR Orders.ID = 3",
         "combines tables with OR"},
        {"term without an operator",
         u"SELECT Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID WHERE "
         u"Orders.ID = 1 AND i.Qty",
         "Parse Filter(i.Qty) Failed"},
        {"term naming no table of the statement",
         u"SELECT Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID WHERE x.Qty > "
         u"0",
         "Unknown Table(x) in WHERE Term(x.Qty > 0)"},
        {"no join type", u"SELECT Orders.ID FROM Orders JOIN Items i ON Orders.ID = i.OrderID",
         "Unknown JOIN Type for statement"},
        {"both join types",
         u"SELECT Orders.ID FROM Orders LEFT INNER JOIN Items i ON Orders.ID = i.OrderID",
         "JOIN type LEFT and INNER not supported"},
        {"no ON", u"SELECT Orders.ID FROM Orders INNER JOIN Items i", "ON statement not found"},
        {"ON without equality",
         u"SELECT Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID > i.OrderID",
         "On Statement('Orders.ID > i.OrderID') Comparison (=) Operator Not Found"},
        {"ON naming neither side's alias",
         u"SELECT Orders.ID FROM Orders INNER JOIN Items i ON Orders.ID = x.OrderID",
         "Expecting Table(i) Specifier for ON Statement('Orders.ID = x.OrderID')"},
        {"joined column that does not exist",
         u"SELECT Orders.ID, i.Nope FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID",
         "Join Table(Items AS i)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CCWCacheInterface db;
        ASSERT_EQ(db.OpenContainer(u"shop"), S_OK);
        EXPECT_THAT(Testing::ThrownMessage([&] { db.ExecuteSQL(c.statement); }),
                    HasSubstr(c.message));
    }
}

// A join must give up its table locks once its rows are in the result. Both join types run on one
// object, and while that object still holds the second result, a writer locks each joined table in
// turn; a read lock left behind would keep the writer out.
TEST_F(CWCacheJoinTest, JoinedTablesAreNotLockedOnceTheResultIsBuilt) {
    CCWCacheInterface db;
    ASSERT_EQ(db.OpenContainer(u"shop"), S_OK);
    auto [columns, rows] =
        Run(db, u"SELECT Orders.ID, i.Qty FROM Orders LEFT JOIN Items i ON Orders.ID = i.OrderID");
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(
        db.ExecuteSQL(
            u"SELECT Orders.ID, i.Qty FROM Orders INNER JOIN Items i ON Orders.ID = i.OrderID"),
        S_OK);
    for (const char* table : {"Orders", "Items"}) {
        CReadWriteLock writer(table);
        EXPECT_TRUE(writer.LockWrite(2000)) << table;
        writer.Unlock();
    }
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(db.GetColN(1, &value), S_OK);  // the result is still readable
    VariantClear(&value);
}

}  // namespace
}  // namespace Brenmoor::CWCache
