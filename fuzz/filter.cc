// Fuzz target: the filter, sort-list and text-search parsers of the table engine
// (CFilterParser, CSortList, CConditionTree), alone and applied to a small table.
//
// The input, as narrow text, is read as a filter, as a sort list and as a text-search
// expression. Checked: items and keys name a column of the table (or -1 for an
// unknown one in a filter), with a known operation or mode and a known combination;
// any text-search expression matches texts without failing; a filter applied to the
// table selects rows of the table, each once; sorting that selection by the text, when
// it sorts, shows the same rows in another order.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CWCache/ConditionTree.h"
#include "CWCache/FilterParser.h"
#include "CWCache/FlatFile.h"
#include "CWCache/SortList.h"
#include "fuzz/FuzzErrors.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::CWCache;

namespace {

struct Column {
    const char* name;
    LONG code;
    LONG width;
    bool nullable;
};
// ID first: it tells the rows apart.
const Column kColumns[] = {{"ID", 2, 4, false},    {"Name", 0, 0, true},  {"Qty", 5, 2, true},
                           {"Price", 4, 8, false}, {"Note", 7, 0, true},  {"Kind", 1, 6, false},
                           {"Fresh", 13, 0, true}, {"Sold", 10, 8, true}, {"Cost", 8, 8, false}};
// One text per column, null where absent.
const char* const kRows[][9] = {
    {"1", "Bread", "2", "1.5", "fresh brown bread", "bake", "1", "2024-02-29 07:05:09", "1.25"},
    {"2", "bread", nullptr, "2.25", nullptr, "bake", "0", nullptr, "0"},
    {"3", "a<b", "5", "0.5", "a<b", "x", nullptr, "1999-12-31", "-3.5"},
    {"4", "x = 1", "0", "10", "tea or coffee", "", "1", "2000-01-01 00:00:00", "7"},
    {"5", "Mary's", "-3", "3", "a, b (c)", "dairy", "0", "1970-01-01", "922337203685477"},
    {"6", nullptr, nullptr, "99", nullptr, "veg", nullptr, nullptr, "0.0001"},
    {"7", "50%", "12", "-1e300", "it''s \"quoted\"", "bake", "1", "2038-01-19 03:14:07", "2"},
    {"8", "Brown Bread", "32767", "4.5", "Bread-and-butter", "veg", "1", "1900-01-01", "3"},
};

void Build(CFlatFile& table) {
    FUZZ_CHECK(table.Open(nullptr, "", ""), "a table without a file opens");
    for (const Column& c : kColumns)
        FUZZ_CHECK(table.AddField("", c.name, c.name, c.code, c.width, c.nullable) >= 0,
                   "the fixture's columns");
    for (const auto& row : kRows) {
        FUZZ_CHECK(table.AddNew(false), "the fixture's rows");
        for (std::size_t i = 0; i < std::size(kColumns); ++i)
            if (row[i] != nullptr)
                FUZZ_CHECK(table.SetValue(table.GetFieldIndex(kColumns[i].name), row[i]),
                           "the fixture's values");
        FUZZ_CHECK(table.Update(), "the fixture's rows are stored");
    }
}

void CheckParsers(CFlatFile& table, const char* text) {
    CFilterParser filter;
    const bool parsed = filter.Parse(table, text);
    FUZZ_CHECK(parsed || filter.GetErrorText().Length() > 0, "a refused filter says why");
    for (bool more = filter.First(); more; more = filter.Next()) {
        FUZZ_CHECK(filter.GetColumnIndex() >= -1 && filter.GetColumnIndex() < table.GetFieldCount(),
                   "a filter item's column");
        FUZZ_CHECK(filter.GetOperation() >= kFilterLess && filter.GetOperation() <= kFilterInList,
                   "a filter item's operation");
        FUZZ_CHECK(filter.GetCombine() == 0 || filter.GetCombine() == 1, "AND or OR");
    }
    CSortList sort;
    const bool sorted = sort.Parse(table, text, kSortAscending);
    FUZZ_CHECK(sorted || sort.GetErrorText().Length() > 0, "a refused sort list says why");
    for (bool more = sort.First(); more; more = sort.Next()) {
        FUZZ_CHECK(sort.GetColumnIndex() >= 0 && sort.GetColumnIndex() < table.GetFieldCount(),
                   "a sort key's column");
        FUZZ_CHECK(sort.GetMode() >= kSortDescending && sort.GetMode() <= kSortContains,
                   "a sort key's mode");
    }
    CConditionTree condition(text);
    FUZZ_CHECK(!condition.Match(nullptr), "a null text matches nothing");
    for (const auto& row : kRows)
        if (row[4] != nullptr) condition.Match(row[4]);
    condition.Match(text);
}

// The IDs of the rows the cursor visits.
std::vector<LONG> Visited(CFlatFile& table) {
    std::vector<LONG> ids;
    for (bool more = table.MoveFirst(-1); more && !table.IsEOF(); more = table.MoveNext(-1)) {
        CSimpleString id;
        FUZZ_CHECK(table.GetValue(0, id), "the cursor is on a row");
        ids.push_back(std::atol(Text(id)));
        FUZZ_CHECK(ids.size() <= std::size(kRows), "no row is visited twice");
    }
    return ids;
}

void CheckTable(CFlatFile& table, const char* text) {
    if (!table.Filter(text)) return;
    std::vector<LONG> selected = Visited(table);
    FUZZ_CHECK(static_cast<LONG>(selected.size()) == table.GetRecordCount(),
               "the count of a selection");
    for (LONG id : selected) FUZZ_CHECK(id >= 1 && id <= 8, "a row of the table");
    if (!table.Sort(text, kSortAscending)) return;
    std::vector<LONG> shown = Visited(table);
    std::sort(selected.begin(), selected.end());
    std::sort(shown.begin(), shown.end());
    FUZZ_CHECK(selected == shown && std::adjacent_find(shown.begin(), shown.end()) == shown.end(),
               "sorting shows the selected rows, each once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(Brenmoor::Fuzz::Bytes(data, size));
    CFlatFile table;
    Build(table);
    try {
        CheckParsers(table, text.c_str());
        CheckTable(table, text.c_str());
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
    }
    return 0;
}
