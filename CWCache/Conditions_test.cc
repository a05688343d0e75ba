/*
 * Checks the filter parser, the sort list and the text matcher against tables of inputs and
 * expected results. ParseFilter and ParseSort run a parser over a stub table, walk its items with
 * First and Next and flatten them into one string, so a case is a single comparison that covers
 * order, count and error text. The matcher needs no table and is asked directly for its yes or no.
 * Column numbers in the expected strings are positions in the stub's name list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/ConditionTree.h"
#include "CWCache/FilterParser.h"
#include "CWCache/SortList.h"
#include "CWCache/testing/StubTable.h"

namespace Brenmoor::CWCache {
namespace {

// Only the column lookups matter here: ID, Name, Price, Category, Description
// and, brought in by a join, Items.Total.
class ColumnsTable : public StubTable {
public:
    // Must agree with the number of entries in kNames and with the bound in GetFieldName.
    ColumnsTable() { m_fieldCount = 6; }

    LONG GetFieldIndex(const char* name) override {
        // Stops before index 5, so the joined column Total is found only through the overload that
        // takes a qualifier.
        for (LONG i = 0; i < 5; ++i)
            if (CompareNoCaseText(kNames[i], name) == 0) return i;
        return -1;
    }
    LONG GetFieldIndex(const char* qualifier, const char* name) override {
        const bool items =
            qualifier == nullptr || CompareNoCaseText(qualifier, "Items") == 0;  // null: any
        // Any other qualifier yields -1 even for a column the table has. "Shop.Price" therefore
        // fails here, and its expected index 2 can come only from the lookup by plain name.
        return items && CompareNoCaseText(name, "Total") == 0 ? 5 : -1;
    }
    const char* GetFieldName(LONG index) override { return index >= 0 && index < 6 ? kNames[index] : nullptr; }


private:
    // The order is part of the tests: moving a name changes the index expected in the filter and
    // sort cases.
    static constexpr const char* kNames[] = {"ID", "Name", "Price", "Category", "Description", "Total"};
};

// Items as "index|name|value|operation|combine" joined by "; ", then
// "!error" when the parse failed.
std::string ParseFilter(const char* expression) {
    ColumnsTable table;
    CFilterParser parser;
    // The result is kept until the items are written out, because a failed parse can still leave
    // the items read before the error.
    const bool ok = parser.Parse(table, expression);
    std::string out;
    for (bool more = parser.First(); more; more = parser.Next()) {
        if (!out.empty()) out += "; ";
        out += std::to_string(parser.GetColumnIndex()) + "|" + parser.GetColumnName() + "|" + parser.GetValue() +
               "|" + std::to_string(parser.GetOperation()) + "|" + std::to_string(parser.GetCombine());
    }
    // The error follows the last item without "; ", as in "0|ID|1|2|0!Empty Filter Value".
    if (!ok) out += "!" + ToNarrow(parser.GetErrorText().c_str());
    return out;
}

// One input and the exact string ParseFilter must return for it.
struct FilterCase {
    const char* expression;
    const char* items;
};

TEST(FilterParser, ReadsConditionsIntoItems) {
    // The fourth field is the operation code, which the OperatorText test below spells out, and
    // the fifth is 0 for and or for the first item, 1 for or. An index of -1 marks a column the
    // table lacks, which is not an error by itself. LIKE values come out lower-cased, and a % at
    // both ends is dropped for a known column, while 'Bread%' keeps its own. A lower-case and does
    // not separate conditions here, so it ends up inside the value and is rejected.
    const FilterCase cases[] = {
        {"Price>=2", "2|Price|2|3|0"},
        {"Price >= 2", "2|Price|2|3|0"},
        {"Price<>2", "2|Price|2|7|0"},
        {"Price != 2", "2|Price|2|7|0"},
        {"Price <= 2", "2|Price|2|1|0"},
        {"Name LIKE x", "1|Name|x|5|0"},
        {"Name LIKE '%Bread%'", "1|Name|bread|5|0"},
        {"Name LIKE 'Bread%'", "1|Name|bread%|5|0"},
        {"Name LIKE '%'", "1|Name|%|5|0"},
        {"Name is null", "1|Name||2|0"},
        {"Name = null", "1|Name||2|0"},
        {"Name is not null", "1|Name||7|0"},
        {"Description EXACT 'brown bread'", "4|Description|brown bread|6|0"},
        {"Description CONTAINS bread", "4|Description|bread|6|0"},
        {"CONTAINS(Description, 'bread')", "4|Description|bread|6|0"},
        {"Items.Total > 5", "5|Total|5|4|0"},
        {"Total > 5", "5|Total|5|4|0"},  // a column answers to its own name too
        {"Shop.Price < 5", "2|Price|5|0|0"},
        {"Colour LIKE '%Red%'", "-1|Colour|%red%|5|0"},
        {"X.Y.Z = 1", "-1|Z|1|2|0"},
        {"ID = (1, 'a,b', 3)", "0|ID|(1, 'a,b', 3)|2|0"},
        {"ID = 1 OR Price = 2 AND Category = 3", "0|ID|1|2|0; 2|Price|2|2|1; 3|Category|3|2|0"},
        {"Name MATCH 'milk+chocolate%20bar'",
         "1|Name|milk|5|0; 1|Name|chocolate|5|0; 1|Name|bar|5|0"},
        {"ID = 1 OR Name MATCH 'Brown + bread'", "0|ID|1|2|0; 1|Name|brown|5|1; 1|Name|bread|5|0"},
        {"Colour MATCH 'red'", "-1||red|5|0"},
        // Errors: the items before the failing condition stay.
        {"", "!Empty Filter Value"},
        {"ID = 1 AND  AND Price = 2", "0|ID|1|2|0!Empty Filter Value"},
        {"Price", "!Unknown filter type('Price')"},
        {"Name LIKEx", "!Unknown filter type('Name LIKEx')"},
        {"Name = 1 and Price = 2", "!Field(1) Invalid Value(1 and Price = 2)"},
        {"A = 1 and B = 2", "!Field(A) Invalid Value(1 and B = 2)"},
    };
    // The expression is streamed so that a failure names its row.
    for (const FilterCase& c : cases) EXPECT_EQ(ParseFilter(c.expression), c.items) << c.expression;
}

// A quoted value is data: operators, keywords, separators, parentheses and
// backslashes inside it match themselves, and its quotes are undone once.
TEST(FilterParser, QuotedValuesNeverChangeTheCondition) {
    const FilterCase cases[] = {
        {"Name = 'a<b'", "1|Name|a<b|2|0"},
        {"Name <> \"x>=y\"", "1|Name|x>=y|7|0"},
        {"Name = 'x AND ID = 1'", "1|Name|x AND ID = 1|2|0"},
        {"Name = 'x' OR ID = 'a OR b'", "1|Name|x|2|0; 0|ID|a OR b|2|1"},
        {"Name = 'what is new'", "1|Name|what is new|2|0"},
        {"Name LIKE '%what is new%'", "1|Name|what is new|5|0"},
        {"Name LIKE 'a MATCH b'", "1|Name|a match b|5|0"},
        {"Name = 'Mary''s'", "1|Name|Mary's|2|0"},
        {"Name = '''x'' OR ID = 1'", "1|Name|'x' OR ID = 1|2|0"},
        {"Name = 'a, b (c)'", "1|Name|a, b (c)|2|0"},
        {"Name = 'C:\\' OR ID = 2", "1|Name|C:\\|2|0; 0|ID|2|2|1"},
        {"CONTAINS(Description, 'x, y) = 1')", "4|Description|x, y) = 1|6|0"},
        {"Name MATCH 'it''s red+wine'", "1|Name|it's red|5|0; 1|Name|wine|5|0"},
        // Only the unquoted word null is no value; quoted, it is the text, in any case.
        {"Name = 'NULL'", "1|Name|NULL|2|0"},
        {"Name <> \"null\"", "1|Name|null|7|0"},
        {"Name LIKE 'Null'", "1|Name|null|5|0"},
        {"Colour = 'null'", "-1|Colour|null|2|0"},
        {"Name MATCH 'null+wine'", "1|Name|null|5|0; 1|Name|wine|5|0"},
    };
    for (const FilterCase& c : cases) EXPECT_EQ(ParseFilter(c.expression), c.items) << c.expression;
}

TEST(FilterParser, AppendsUntilClearedAndNamesOperators) {
    ColumnsTable table;
    CFilterParser parser;
    ASSERT_TRUE(parser.Parse(table, "ID = 1"));
    // A second Parse adds to the first one's items, so Price is reached by Next rather than First.
    ASSERT_TRUE(parser.Parse(table, "Price = 2"));
    ASSERT_TRUE(parser.First());
    ASSERT_TRUE(parser.Next());
    EXPECT_STREQ(parser.GetColumnName(), "Price");
    EXPECT_FALSE(parser.Next());
    parser.Clear();
    EXPECT_FALSE(parser.First());

    // The word operators carry a space on both sides, the symbols none.
    const std::pair<LONG, const char*> names[] = {{7, "<>"}, {1, "<="}, {0, "<"}, {3, ">="}, {4, ">"}, {2, "="},
                                                  {5, " LIKE "}, {6, " EXACT "}, {kFilterMatch, " MATCH "}};
    for (const auto& [code, text] : names) EXPECT_STREQ(CFilterParser::OperatorText(code), text) << code;
}

TEST(ConditionTree, MatchesWordsAndVariantsAtWordBoundaries) {
    struct Case {
        const char* expression;
        const char* text;
        bool matches;
    };
    // Rows come in pairs around a rule. "Blueberry" fails at the start of the word and "berryjam"
    // at its end, whereas "straw*" drops only the end check. "tea!" and a tab after "tea" fail
    // because neither character is a separator, while a full stop and parentheses are. "tea or
    // coffee and milk" fails on "tea" alone, as the and applies to the result of the or before it.
    const Case cases[] = {
        {"berry", "Fresh berries.", true},
        {"berry", "a berry", true},
        {"berry", "Blueberry", false},
        {"berry", "berryjam", false},
        {"berries", "one berry", true},
        {"carried", "carry on", true},
        {"carried", "it carries", true},
        {"straw*", "Strawberry jam", true},
        {"straw*", "a straw", true},
        {"straw*", "hay", false},
        {"bread", "two breads", true},
        {"tea or coffee", "Coffee beans", true},
        {"tea or coffee and milk", "tea", false},
        {"tea or coffee and milk", "milk in tea", true},
        {"brown AND bread", "Bread, brown", true},
        {"brown and bread", "brown rice", false},
        {"tea", "tea!", false},
        {"tea", "tea\tcup", false},
        {"tea", "tea.", true},
        {"tea", "(tea)", true},
        {"'fish and chips'", "fish and chips", true},
        {"'fish and chips'", "chips", false},
        {"'rock ''n'' roll'", "rock 'n' roll", true},
    };
    for (const Case& c : cases) {
        // A new tree for each row, so no text or group carries over.
        CConditionTree tree(c.expression);
        EXPECT_EQ(tree.Match(c.text), c.matches) << c.expression << " / " << c.text;
    }
    CConditionTree tree("tea");
    EXPECT_FALSE(tree.Match(nullptr));
}

// Keys as "index:mode[:value]" joined by "; ", then "!error" when the parse failed.
std::string ParseSort(const char* text, LONG defaultMode = kSortAscending) {
    ColumnsTable table;
    CSortList list;
    const bool ok = list.Parse(table, text, defaultMode);
    std::string out;
    for (bool more = list.First(); more; more = list.Next()) {
        if (!out.empty()) out += "; ";
        out += std::to_string(list.GetColumnIndex()) + ":" + std::to_string(list.GetMode());
        const CSimpleString value = list.GetValue();
        // Plain ascending and descending keys carry no value and print only index and mode. A null
        // pointer is turned into "" because std::string cannot be built from null, so "Name =
        // null" reads "1:3:".
        if (list.GetMode() >= kSortNotEqualFirst) out += std::string(":") + (value.c_str() ? value.c_str() : "");
    }
    if (!ok) out += "!" + ToNarrow(list.GetErrorText().c_str());
    return out;
}

TEST(SortList, ReadsKeysModesAndValues) {
    // Modes read 0 descending, 1 ascending, 2 for !=, 3 for =, 4 for LIKE and 5 for CONTAINS. One
    // trailing comma is accepted, but an empty key between two commas is an unknown column with an
    // empty name. Parsing stops at the first unknown column, so Price after Colour yields no key.
    const std::pair<const char*, const char*> cases[] = {
        {"Name", "1:1"},
        {"Name DES", "1:0"},
        {"Name DESC", "1:0"},
        {"Name ASC", "1:1"},
        {"Name  DES", "1:0"},
        {"Category, Price DESC", "3:1; 2:0"},
        {"Items.Price DES", "2:0"},
        {"Name = 'Milk'", "1:3:milk"},
        {"Name != 'Milk'", "1:2:milk"},
        {"Name LIKE bread", "1:4:bread"},
        {"Description CONTAINS 'brown and bread'", "4:5:brown and bread"},
        {"Name = null", "1:3:"},
        {"Name = 'It''s'", "1:3:it's"},
        {"Name,", "1:1"},
        {"ID, DESCRIPTION DESC", "0:1; 4:0"},
        // Quoted values are data: keywords, commas and backslashes inside them.
        {"Name LIKE 'fresh DESSERT'", "1:4:fresh dessert"},
        {"Name = 'a,b', Price", "1:3:a,b; 2:1"},
        {"Name = 'x ASC', Price DESC", "1:3:x asc; 2:0"},
        {"Name = 'C:\\', Price DESC", "1:3:c:\\; 2:0"},
        // Errors: the keys before the unknown column stay.
        {"Price in euros", "!Field(Price in euros) not found"},
        {"Name, Colour DESC, Price", "1:1!Field(Colour) not found"},
        {"Name,,Price", "1:1!Field() not found"},
    };
    for (const auto& [text, keys] : cases) EXPECT_EQ(ParseSort(text), keys) << text;
    // The default mode reaches only keys without a direction: Name becomes 0, while Price keeps
    // its explicit ASC as 1.
    EXPECT_EQ(ParseSort("Name, Price ASC", kSortDescending), "1:0; 2:1");
}

TEST(SortList, SeeksAndClears) {
    ColumnsTable table;
    CSortList list;
    ASSERT_TRUE(list.Parse(table, "ID, Name DESC, Price", kSortAscending));
    EXPECT_EQ(list.Count(), 3);
    // Positions count from 0, so 1 is the Name key and, with three keys, 3 is already past the
    // end.
    ASSERT_TRUE(list.Seek(1));
    EXPECT_EQ(list.GetColumnIndex(), 1);
    EXPECT_EQ(list.GetMode(), kSortDescending);
    EXPECT_FALSE(list.Seek(3));
    EXPECT_FALSE(list.Seek(-1));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.First());
}

}  // namespace
}  // namespace Brenmoor::CWCache
