// Keyed lookup for equality filters: a filter selects the same rows with or without an
// index, before and after rows change, and only the filters it serves use one.
#include "CWCache/KeyIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWCache/FlatFile.h"
#include "CWCache/FlatFileTesting.h"

namespace Brenmoor::CWCache {
namespace {

using Testing::ColumnValues;
using Testing::LastError;
using Testing::OpenItemTable;

using enum Testing::ItemColumn;

// 240 rows: ids 1..240; names in three letter cases; nullable quantities; prices with
// -0 and 0; wide notes with a letter outside ASCII.
void Build(CFlatFile& table, CVirtualFile* file = nullptr) {
    ASSERT_NO_FATAL_FAILURE(OpenItemTable(table, file));
    const char* cases[] = {"item %d", "ITEM %d", "Item %d"};
    for (LONG id = 1; id <= 240; ++id) {
        char name[32];
        std::snprintf(name, sizeof name, cases[id % 3], static_cast<int>(id / 3));
        ASSERT_TRUE(table.AddNew(false));
        ASSERT_TRUE(table.SetValue(kId, id));
        ASSERT_TRUE(table.SetValue(kName, id % 17 == 0 ? "" : name));
        if (id % 5 == 0)
            ASSERT_TRUE(table.SetValue(kQty, static_cast<const char*>(nullptr)));
        else
            ASSERT_TRUE(table.SetValue(kQty, static_cast<LONG>(id % 7)));
        ASSERT_TRUE(table.SetValue(kPrice, id % 11 == 0 ? -0.0 : id * 0.25));
        ASSERT_TRUE(table.SetValue(kNote, id % 2 == 0 ? u"\u00e9t\u00e9" : u"\u00c9T\u00c9"));
        ASSERT_TRUE(table.Update()) << LastError(table);
    }
}

std::vector<std::string> Ids(CFlatFile& table, const std::string& filter) {
    EXPECT_TRUE(table.Filter(filter.c_str())) << filter << ": " << LastError(table);
    return ColumnValues(table, kId);
}

// column = value against column >= value AND column <= value, which no index serves.
void ExpectSameRows(CFlatFile& table, const std::string& column, const std::string& value) {
    const std::vector<std::string> scanned =
        Ids(table, column + " >= " + value + " AND " + column + " <= " + value);
    for (int use = 0; use < 3; ++use)
        EXPECT_EQ(Ids(table, column + " = " + value), scanned) << column << " = " << value;
}

const std::vector<std::pair<std::string, std::string>> kCases = {
    {"ID", "57"},          {"ID", "'57'"},   {"ID", "999"},       {"Name", "'item 19'"},
    {"Name", "'ITEM 20'"}, {"Name", "''"},   {"Qty", "0"},        {"Qty", "'6'"},
    {"Price", "0"},        {"Price", "2.5"}, {"Price", "'0.25'"}, {"Note", "'\xe9t\xe9'"},
};

TEST(KeyIndex, EqualityFiltersSelectTheSameRowsWithAnIndex) {
    CFlatFile table;
    Build(table);
    for (const auto& [column, value] : kCases) ExpectSameRows(table, column, value);
    // Conditions joined by AND narrow through one of them; OR and lists are scanned.
    const std::vector<std::pair<std::string, std::vector<std::string>>> filters = {
        {"ID = 57 AND Name = 'item 19'", {"57"}},
        {"Name = 'item 19' AND ID > 60", {}},
        {"ID = 57 OR ID = 58", {"57", "58"}},
        {"ID = (57, 58)", {"57", "58"}},
    };
    for (int use = 0; use < 3; ++use)
        for (const auto& [filter, ids] : filters) EXPECT_EQ(Ids(table, filter), ids) << filter;
}

TEST(KeyIndex, TheIndexFollowsRowsAsTheyChange) {
    CFlatFile table;
    Build(table);
    for (const auto& [column, value] : kCases) ExpectSameRows(table, column, value);

    // A key changed, rows added and marked deleted after the indexes were built.
    ASSERT_TRUE(table.Filter("ID = 57"));
    ASSERT_TRUE(table.SetValue(kId, static_cast<LONG>(999)));
    ASSERT_TRUE(table.SetValue(kName, "ITEM 19"));
    ASSERT_TRUE(table.Update());
    for (LONG id : {57, 1000}) {
        ASSERT_TRUE(table.AddNew(false));
        ASSERT_TRUE(table.SetValue(kId, id));
        ASSERT_TRUE(table.SetValue(kName, "item 19"));
        ASSERT_TRUE(table.SetValue(kPrice, 0.0));
        ASSERT_TRUE(table.Update());
    }
    ASSERT_TRUE(table.Filter("ID = 58"));
    ASSERT_TRUE(table.Delete());
    for (const auto& [column, value] : kCases) ExpectSameRows(table, column, value);
    EXPECT_EQ(Ids(table, "ID = 999"), std::vector<std::string>{"999"});
    EXPECT_EQ(Ids(table, "ID = 58"), std::vector<std::string>{});
}

TEST(KeyIndex, AnIndexThatGrowsPastItsBucketsStillFindsEveryRow) {
    CFlatFile table;
    Build(table);
    ExpectSameRows(table, "ID", "57");  // the index now has its first 1024 buckets
    for (LONG id = 241; id <= 1300; ++id) {
        ASSERT_TRUE(table.AddNew(false));
        ASSERT_TRUE(table.SetValue(kId, id));
        ASSERT_TRUE(table.SetValue(kPrice, 1.0));
        ASSERT_TRUE(table.Update());
    }
    for (const char* id : {"57", "1024", "1025", "1300"}) ExpectSameRows(table, "ID", id);
}

TEST(KeyIndex, RowsWrittenBackStartAfresh) {
    Testing::ImageFile file;
    CFlatFile table;
    Build(table, &file);
    table.SetCommitAllowed(true);
    for (const auto& [column, value] : kCases) ExpectSameRows(table, column, value);
    for (const char* filter : {"ID = 5", "ID = 6", "ID = 7"}) {
        ASSERT_TRUE(table.Filter(filter));
        ASSERT_TRUE(table.Delete());
    }
    // Writing back removes the deleted rows: every row after them moves.
    ASSERT_TRUE(table.Commit(4096)) << LastError(table);
    for (const auto& [column, value] : kCases) ExpectSameRows(table, column, value);
    EXPECT_EQ(Ids(table, "ID = 8"), std::vector<std::string>{"8"});
}

bool Narrow(CKeyIndexSet& indexes, CFlatFile& table, const char* filter, CSpanList& rows) {
    CFilterParser parser;
    return parser.Parse(table, filter) && indexes.Narrow(table, parser, rows);
}

// Which filters an index serves: equality on a text or number column, all conditions
// joined by AND, not a value list; and only from a column's second such filter.
TEST(KeyIndex, OnlyKeyClausesAreNarrowed) {
    CFlatFile table;
    Build(table);
    CKeyIndexSet indexes;
    CSpanList rows;
    EXPECT_FALSE(Narrow(indexes, table, "ID = 57", rows));
    ASSERT_TRUE(Narrow(indexes, table, "ID = 57", rows));
    ASSERT_EQ(rows.GetSpanCount(), 1);
    EXPECT_EQ(rows.GetSpans()[0].first, 56);
    EXPECT_EQ(rows.GetSpans()[0].length, 1);
    struct Case {
        const char* filter;
        bool narrows;
    } cases[] = {
        {"ID = 58 AND Qty > 1", true},
        {"Qty > 1 AND ID = 58", true},
        {"ID = 58 OR ID = 59", false},
        {"ID = (58)", false},
        {"ID > 58", false},
        {"ID = null", false},
        {"Nothing = 58", false},
        {"ID = 'x'", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(indexes, table, c.filter, rows), c.narrows) << c.filter;
    // A value that many rows hold is left to the scan.
    EXPECT_FALSE(Narrow(indexes, table, "Note = 'x'", rows));
    EXPECT_FALSE(Narrow(indexes, table, "Note = '\xe9t\xe9'", rows));
    EXPECT_TRUE(Narrow(indexes, table, "Note = 'x'", rows));
    EXPECT_EQ(rows.GetSpanCount(), 0);
}

}  // namespace
}  // namespace Brenmoor::CWCache
