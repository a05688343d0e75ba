/*
 * Checks filters, selections and the INSERT, UPDATE and DELETE statements of CFlatFile against a
 * fixture of sixteen rows. A small reference evaluator, written apart from the table code, works
 * out from structured conditions which IDs should be selected. The same conditions are rendered as
 * filter text and given to the table, and the two ID lists must agree in content and order. Forms
 * the evaluator cannot express are checked against ID lists written by hand. Each test builds its
 * own table, so changes made by one are not seen by another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CWCache/FlatFile.h"
#include "CWCache/FlatFileTesting.h"

namespace Brenmoor::CWCache {
namespace {

using Testing::ColumnValues;
using Testing::ImageFile;
using Testing::LastError;
using Testing::OpenItemTable;
using Text = std::optional<std::string>;

// ---- The fixture: one row per line, hostile texts included ----

struct Row {
    LONG id;                  // long, not null
    Text name;                // narrow text, nullable
    std::optional<LONG> qty;  // short, nullable (with its null companion)
    double price;             // double, not null
    Text note;                // wide text, nullable
};

// IDs run from 1 to 16 in row order, so the row at position 7 has ID 8. The hand-written ID lists
// and the counts of 16 further down depend on these values: a changed or added row means working
// those out again.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {1, "Bread", 2, 1.5, "fresh brown bread"},
        {2, "bread", std::nullopt, 2.25, std::nullopt},
        {3, "a<b", 5, 0.5, "a<b"},
        {4, "x = 1", 0, 10, "x = 1"},
        {5, "what is new", 7, 3, "what is new"},
        {6, "a, b (c)", -3, 3, "a, b (c)"},
        {7, "C:\\", std::nullopt, 7.75, "C:\\"},
        {8, "Mary's", 12, 1.5, "Mary's"},
        {9, "(1,2)", 1, 2, "(1,2)"},
        {10, "", 3, 0, ""},
        {11, std::nullopt, std::nullopt, 99, std::nullopt},
        {12, "x AND ID = 1", 4, 5, "tea or coffee"},
        {13, "Brown Bread", 2, 4.5, "Bread-and-butter"},
        {14, "OR", 9, 6, "berries"},
        {15, "it''s", 8, 1, "a \"quoted\" word"},
        {16, "50%", -1, 8, "x\\"},
    };
    return rows;
}

using enum Testing::ItemColumn;

// Returns a pointer into the row's own string, valid as long as that row lives. An empty text
// gives a pointer to "", not null, which keeps row 10 (empty name) distinct from row 11 (null
// name).
const char* CText(const Text& t) { return t ? t->c_str() : nullptr; }

// Builds the fixture into `table` (open, updatable, no file unless given).
void BuildFixture(CFlatFile& table, CVirtualFile* file = nullptr) {
    // A fatal assertion only leaves the function it stands in, so the wrapper is what stops the
    // build here when the table could not be opened.
    ASSERT_NO_FATAL_FAILURE(OpenItemTable(table, file));
    for (const Row& row : Rows()) {
        // Each row goes through AddNew, one SetValue per column, then Update, and the next AddNew
        // comes only after that Update has succeeded.
        ASSERT_TRUE(table.AddNew(false));
        ASSERT_TRUE(table.SetValue(kId, row.id));
        ASSERT_TRUE(table.SetValue(kName, CText(row.name)));
        // A missing quantity is set through a null text pointer; the cast makes the argument a
        // const char* so that the text form of SetValue is called.
        if (row.qty)
            ASSERT_TRUE(table.SetValue(kQty, *row.qty));
        else
            ASSERT_TRUE(table.SetValue(kQty, static_cast<const char*>(nullptr)));
        ASSERT_TRUE(table.SetValue(kPrice, row.price));
        ASSERT_TRUE(table.SetValue(kNote, CText(row.note)));
        ASSERT_TRUE(table.Update()) << LastError(table);
    }
}

// The IDs of the rows the cursor visits, in order.
std::vector<LONG> SelectedIds(CFlatFile& table) {
    std::vector<LONG> ids;
    // ColumnValues walks from the first row to the end, so the cursor does not stay where it was.
    // A test that cares about the position must check it before calling this.
    for (const std::string& id : ColumnValues(table, kId)) ids.push_back(std::atol(id.c_str()));
    return ids;
}

// ---- The reference evaluator: row by row, from the structured condition ----

struct Condition {
    // One of the ItemColumn values; it also indexes kNames when the filter is written.
    int column;
    // Word operators carry their own spaces, as in " LIKE " and " is ", because Render puts
    // nothing between name, operator and value. Holds compares the same spelling, spaces included.
    const char* op;  // as written in the filter
    Text value;      // nullopt: the word null
};

// Folds ASCII letters only: 'A' (65) becomes 'a' (97), and other values come back unchanged.
int Fold(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The end of a text counts as -1, below any byte, so a prefix sorts first: "b" against "bread"
// differs at index 1, -1 against 114, and gives -1. The casts to unsigned char keep bytes above
// 127 from turning negative and being taken for the end.
int CompareTexts(const std::string& a, const std::string& b) {
    for (size_t i = 0;; ++i) {
        const int x = i < a.size() ? Fold(static_cast<unsigned char>(a[i])) : -1;
        const int y = i < b.size() ? Fold(static_cast<unsigned char>(b[i])) : -1;
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

// Nulls first, as the columns order them.
template <typename T, typename Compare>
int CompareNullable(const std::optional<T>& row, const std::optional<T>& value, Compare compare) {
    // Two nulls are equal and a null is below any value. So = null finds exactly the null rows,
    // and Qty < 0 selects rows 2, 7 and 11 (null) as well as 6 (-3) and 16 (-1).
    if (!row) return value ? -1 : 0;
    if (!value) return 1;
    return compare(*row, *value);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return s;
}

// LIKE: the pattern starts the text or follows one of TAB LF CR space ( ) - . / backslash.
bool WordPrefix(const Text& row, const std::string& pattern) {
    // A null text matches no pattern, unlike in the comparisons, where null has a place in the
    // order.
    if (!row) return false;
    const std::string text = Lower(*row), p = Lower(pattern);
    // Looks at each occurrence, since a later one may start a word when the first does not.
    // "bread" in "Brown Bread" is found at 6 after a space and matches; "b" in "a<b" is found at 2
    // after '<', which is no separator, and does not.
    for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 1))
        if (at == 0 || std::string("\t\n\r ()-./\\").find(text[at - 1]) != std::string::npos)
            return true;
    return false;
}

// Decides one condition for one row. Everything but LIKE is reduced to a three-way order first, so
// the operators need no knowledge of column types or nulls.
bool Holds(const Row& row, const Condition& c) {
    const std::string op = c.op;
    // The value is dereferenced without a check, so a LIKE condition must carry a pattern. A
    // column other than kName is read as the note.
    if (op == " LIKE ") return WordPrefix(c.column == kName ? row.name : row.note, *c.value);
    int order;
    if (c.column == kName || c.column == kNote) {
        order = CompareNullable(c.column == kName ? row.name : row.note, c.value, CompareTexts);
    } else {
        // The three numeric columns are widened to double, which holds every LONG exactly, so one
        // comparison serves them all.
        std::optional<double> cell = c.column == kId      ? std::optional<double>(row.id)
                                     : c.column == kPrice ? std::optional<double>(row.price)
                                     : row.qty            ? std::optional<double>(*row.qty)
                                                          : std::nullopt;
        // atof turns text that is no number into 0, so conditions on numeric columns must be given
        // numeric text here.
        std::optional<double> value =
            c.value ? std::optional<double>(std::atof(c.value->c_str())) : std::nullopt;
        order = CompareNullable(cell, value, [](double a, double b) {
            return a < b ? -1 : a > b ? 1 : 0;
        });
    }
    if (op == "<") return order < 0;
    if (op == "<=") return order <= 0;
    if (op == "=" || op == " is ") return order == 0;
    if (op == ">=") return order >= 0;
    if (op == ">") return order > 0;
    // An operator that is not recognised also ends up here and is treated as "not equal", so a new
    // one needs its own line above.
    return order != 0;  // <>, !=, is not
}

// Indexed by column number. The empty entry at 3 belongs to the null companion of Qty, which takes
// a column number of its own and puts Price at 4.
const char* kNames[] = {"ID", "Name", "Qty", "", "Price", "Note"};

// The filter a caller writes: values quoted with apostrophes doubled.
std::string Render(const std::vector<Condition>& conditions,
                   const std::vector<const char*>& joins) {
    std::string filter;
    for (size_t k = 0; k < conditions.size(); ++k) {
        // There is one join fewer than there are conditions: joins[k - 1] stands before condition
        // k.
        if (k > 0) filter += joins[k - 1];
        const Condition& c = conditions[k];
        filter += std::string(kNames[c.column]) + c.op;
        if (!c.value) {
            // Written without quotes, which is what tells the null value from the text 'null'.
            filter += "null";
            continue;
        }
        filter += "'";
        // Mary's becomes 'Mary''s', and the fixture's it''s, which already holds two apostrophes,
        // is written with four.
        for (char ch : *c.value) filter += ch == '\'' ? std::string("''") : std::string(1, ch);
        filter += "'";
    }
    return filter;
}

// Needs at least one condition, since the first one seeds the result. IDs are collected in fixture
// order, so comparing with SelectedIds checks the order of the rows too.
std::vector<LONG> Expected(const std::vector<Condition>& conditions,
                           const std::vector<const char*>& joins) {
    std::vector<LONG> ids;
    for (const Row& row : Rows()) {
        bool result = Holds(row, conditions[0]);
        // Left to right, no precedence.
        for (size_t k = 1; k < conditions.size(); ++k)
            result = std::string(joins[k - 1]) == " AND " ? result && Holds(row, conditions[k])
                                                          : result || Holds(row, conditions[k]);
        if (result) ids.push_back(row.id);
    }
    return ids;
}

// Mixes texts found in the fixture with texts that look like filter syntax. "zzz" is in no row and
// sorts after every name, so Name < 'zzz' must select all sixteen rows, null and empty names
// included.
const std::vector<Text> kTexts = {"bread",  "a<b",   "x = 1", "what is new",  "a, b (c)",  "C:\\",
                                  "Mary's", "(1,2)", "",      "x AND ID = 1", "OR",        "it''s",
                                  "50%",    "zzz",   "null",  "NULL",         std::nullopt};

// Every comparison on every column kind, with null and with hostile values; the text
// null, quoted, is a text like any other.
// The wide text column is compared with null only here: see WideTextComparesByValue.
std::vector<Condition> SingleConditions(bool wideValues = false) {
    const std::vector<std::pair<int, std::vector<Text>>> values = {
        {kId, {"1", "8", "100", std::nullopt}},
        {kQty, {"0", "2", "-3", std::nullopt}},
        {kPrice, {"1.5", "0", "7.75", std::nullopt}},
        {kName, kTexts},
        {kNote, wideValues ? kTexts : std::vector<Text>{std::nullopt}},
    };
    // Each value is tried with all seven operators; null gets " is " and " is not " as well, which
    // makes nine conditions.
    const char* ops[] = {"<", "<=", "=", ">=", ">", "<>", "!="};
    std::vector<Condition> all;
    for (const auto& [column, list] : values) {
        for (const Text& value : list) {
            for (const char* op : ops) all.push_back({column, op, value});
            if (!value) {
                all.push_back({column, " is ", value});
                all.push_back({column, " is not ", value});
            }
        }
    }
    // Patterns go to both text columns. Some hold separators or operator words themselves, and
    // "mary's" also needs its apostrophe doubled by Render.
    for (const char* word :
         {"bread", "b", "new", "a<b", "c", "x AND", "1,2", "mary's", "50%", "null"}) {
        all.push_back({kName, " LIKE ", Text(word)});
        all.push_back({kNote, " LIKE ", Text(word)});
    }
    return all;
}

// The assertion on Filter returns at once when a filter is refused, so the rows are not compared
// with a selection that this filter did not make.
void ExpectAgrees(CFlatFile& table, const std::vector<Condition>& conditions,
                  const std::vector<const char*>& joins, const char* how) {
    const std::string filter = Render(conditions, joins);
    ASSERT_TRUE(table.Filter(filter.c_str())) << how << ": " << filter << ": " << LastError(table);
    EXPECT_EQ(SelectedIds(table), Expected(conditions, joins)) << how << ": " << filter;
}

TEST(FlatFileSearch, FiltersAgreeWithTheReferenceEvaluator) {
    CFlatFile table;
    BuildFixture(table);
    const std::vector<Condition> singles = SingleConditions();
    // One table serves every condition, so this also checks that a filter replaces the selection
    // of the one before instead of narrowing it.
    for (const Condition& c : singles) ExpectAgrees(table, {c}, {}, "single");
    // Pairs and triples joined left to right, AND and OR mixed.
    for (size_t k = 0; k + 2 < singles.size(); k += 7) {
        const Condition& a = singles[k];
        // The multipliers spread the partners over the list, so that different columns and
        // operators meet without trying every pair. For k = 7 the second condition is number 7 *
        // 13 + 5 = 96.
        const Condition& b = singles[(k * 13 + 5) % singles.size()];
        const Condition& c = singles[(k * 29 + 11) % singles.size()];
        ExpectAgrees(table, {a, b}, {" AND "}, "pair");
        ExpectAgrees(table, {a, b}, {" OR "}, "pair");
        // This order shows the lack of precedence: a OR b AND c must mean (a OR b) AND c, which
        // differs from a OR (b AND c) for rows where a holds and c does not.
        ExpectAgrees(table, {a, b, c}, {" OR ", " AND "}, "triple");
        ExpectAgrees(table, {a, b, c}, {" AND ", " OR "}, "triple");
    }
}

// Wide texts compare by value: a fetched value keeps exactly one terminator.
TEST(FlatFileSearch, WideTextComparesByValue) {
    CFlatFile table;
    BuildFixture(table);
    for (const Condition& c : SingleConditions(true))
        if (c.column == kNote) ExpectAgrees(table, {c}, {}, "wide");
}

// A filtered open reads the rows a condition touches from the file.
TEST(FlatFileSearch, FilteredOpensAgreeWithTheReferenceEvaluator) {
    // Declared before the tables so that it outlives them; they only get a pointer to it.
    ImageFile file;
    {
        // The inner block ends the writer's life before other tables open the same file. The bytes
        // stay in ImageFile after a close.
        CFlatFile writer;
        BuildFixture(writer, &file);
        ASSERT_TRUE(writer.Commit(4096)) << LastError(writer);
    }
    const std::vector<Condition> singles = SingleConditions();
    for (size_t k = 0; k < singles.size(); ++k) {
        // With 240 single conditions and a factor of 17, which shares no divisor with 240, each
        // condition comes up once as the first operand and once as the second.
        const std::vector<Condition> conditions = {singles[k],
                                                   singles[(k * 17 + 3) % singles.size()]};
        for (const char* join : {" AND ", " OR "}) {
            const std::string filter = Render(conditions, {join});
            // A new table per filter, because here the condition is given to Open and not to a
            // table that is already filled.
            CFlatFile table;
            ASSERT_TRUE(table.Open(&file, filter.c_str(), ""))
                << filter << ": " << LastError(table);
            EXPECT_EQ(SelectedIds(table), Expected(conditions, {join})) << filter;
        }
    }
}

struct FilterCase {
    const char* filter;
    std::vector<LONG> ids;
};

// Forms the reference cannot write: masks, literals, value lists, CONTAINS, MATCH.
TEST(FlatFileSearch, SpecialConditions) {
    CFlatFile table;
    BuildFixture(table);
    // In the mask cases the row's ID is combined bitwise with the number after the colon and then
    // compared. For ID:12 = 4, 5 & 12 is 4 and matches, while 12 & 12 is 12 and 16 & 12 is 0,
    // which leaves 4 to 7.
    const FilterCase cases[] = {
        {"ID:1 = 1", {1, 3, 5, 7, 9, 11, 13, 15}},  // the second operand masks a not-null long
        {"ID:12 = 4", {4, 5, 6, 7}},
        // Two literal texts, compared without regard to case.
        {"a = A", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"'a' >= 'A'", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"a < A", {}},
        {"b < a", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"ID = 3 AND x = y", {}},
        {"ID = 3 OR x = y", {3}},
        {"ID = 3 OR x = X", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"Colour = 'red'", {}},  // no such column: a literal that differs
        // Value lists: any item may match; quoted items are undone once.
        {"ID = (1, 3, 5)", {1, 3, 5}},
        {"Name = ('bread', 'Mary''s' , 'a, b (c)', \"x = 1\")", {1, 2, 4, 6, 8}},
        {"Price > 2 AND ID = (1, 2, 3, 13)", {2, 13}},
        {"ID = 1 OR ID = (7, 8)", {1, 7, 8}},
        {"ID > 14 OR Qty = (null, 5)", {2, 3, 7, 11, 15, 16}},
        {"Name = '(1,2)'", {9}},  // quoted: a text, not a list
        {"Name = '(1,2)' OR Name = 'a<b'", {3, 9}},
        // Text search on narrow and wide text.
        {"Note CONTAINS 'bread'", {1, 13}},
        {"CONTAINS(Note, 'tea or coffee')", {12}},
        {"Note CONTAINS 'berry'", {14}},
        {"Note EXACT 'brown and bread'", {1}},
        {"Name CONTAINS 'bread'", {1, 2, 13}},
        {"Name CONTAINS 'bread' AND Price > 2", {2, 13}},
        // MATCH: every word LIKE; on a missing column the selection empties.
        {"Name MATCH 'brown+bread'", {13}},
        {"Name MATCH 'bread'", {1, 2, 13}},
        {"Colour MATCH 'red'", {}},
        {"ID = 1 OR Colour MATCH 'red'", {1}},
        // LIKE keeps a quoted pattern whole; surrounding % go.
        {"Name LIKE '%bread%'", {1, 2, 13}},
        {"Name LIKE 'x and'", {12}},
        {"Note LIKE '\"quoted'", {15}},
    };
    for (const FilterCase& c : cases) {
        ASSERT_TRUE(table.Filter(c.filter)) << c.filter << ": " << LastError(table);
        EXPECT_EQ(SelectedIds(table), c.ids) << c.filter;
    }
}

// A list of 10000 items is accepted, one more is refused, and so is an empty list.
TEST(FlatFileSearch, ValueListLimits) {
    CFlatFile table;
    BuildFixture(table);
    // The closing parenthesis is left off so that the same text can be closed at 10000 items or
    // extended by one.
    std::string list = "ID = (";
    for (int k = 1; k <= 10000; ++k) list += (k > 1 ? ", " : "") + std::to_string(k);
    EXPECT_TRUE(table.Filter((list + ")").c_str())) << LastError(table);
    // The list covers IDs 1 to 16, so every row is selected.
    EXPECT_EQ(table.GetRecordCount(), 16);
    EXPECT_FALSE(table.Filter((list + ", 10001)").c_str()));
    EXPECT_FALSE(table.Filter("ID = ()"));
}

TEST(FlatFileSearch, FailuresNameTheirCause) {
    CFlatFile table;
    BuildFixture(table);
    // Only the start of each message is given, as some go on with an inner error. The number in
    // Field [4] is the column number of Price, counted with the companion of Qty.
    const std::pair<const char*, const char*> cases[] = {
        {"Name = two words", "Filter Statement Error(Field(1) Invalid Value(two words))"},
        {"Price", "Filter Statement Error(Unknown filter type('Price'))"},
        {"ID = abc",
         "Field [0] Search('abc') Failed Error('Field(ID) Filter Set Value Failed Error("},
        {"Price LIKE '1'",
         "Field [4] Search('1') Failed Error('Field(Price) Filter Operation Failed Error("},
        {"Price CONTAINS '1'",
         "Field [4] Search('1') Failed Error('Field(Price) Filter Operation Failed Error("},
    };
    for (const auto& [filter, error] : cases) {
        EXPECT_FALSE(table.Filter(filter)) << filter;
        // rfind with position 0 can match only at the start, so this is a prefix test; any other
        // outcome gives npos.
        EXPECT_EQ(LastError(table).rfind(error, 0), 0u) << filter << ": " << LastError(table);
    }
}

TEST(FlatFileSearch, SelectEqualAndCurrentValue) {
    CFlatFile table;
    BuildFixture(table);
    ASSERT_TRUE(table.SelectEqual(kName, "BREAD"));
    EXPECT_EQ(SelectedIds(table), (std::vector<LONG>{1, 2}));
    // A null value selects the rows where the column is null.
    ASSERT_TRUE(table.SelectEqual(kQty, nullptr));
    EXPECT_EQ(SelectedIds(table), (std::vector<LONG>{2, 7, 11}));
    // Column -1 drops the selection. The Position call below relies on this, since 7 means ID 8
    // only when all rows are selected.
    ASSERT_TRUE(table.SelectEqual(-1, nullptr));
    EXPECT_EQ(table.GetRecordCount(), 16);

    ASSERT_TRUE(table.Position(7));  // ID 8, price 1.5
    // Takes the value from the row the cursor is on, so the order of these calls matters: price
    // 1.5 is shared by IDs 1 and 8, and the cursor then stands on the first of them.
    ASSERT_TRUE(table.SelectCurrentValue(kPrice));
    EXPECT_EQ(table.GetAbsolutePosition(), 0);
    EXPECT_EQ(SelectedIds(table), (std::vector<LONG>{1, 8}));
}

// ---- Set-based statements ----

TEST(FlatFileStatements, InsertNamedAndPositional) {
    CFlatFile table;
    BuildFixture(table);
    // The quoted name holds a comma, parentheses and a doubled apostrophe, none of which may split
    // the value list or end the text.
    ASSERT_TRUE(table.Insert("INSERT INTO T (ID, Name, Price) VALUES (20, 'it''s, (really)', 2.5)"))
        << LastError(table);
    EXPECT_EQ(table.GetRowsAffected(), 1);
    // Positional: one value per column, the companion's included (its value follows Qty's null
    // state).
    ASSERT_TRUE(table.Insert("INSERT INTO T () VALUES (21, 'C:\\', null, 0, 3, \"a \"\"b\"\"\")"))
        << LastError(table);
    ASSERT_TRUE(table.Filter("ID >= 20"));
    EXPECT_EQ(ColumnValues(table, kName), (std::vector<std::string>{"it's, (really)", "C:\\"}));
    EXPECT_EQ(ColumnValues(table, kQty), (std::vector<std::string>{"<null>", "<null>"}));
    EXPECT_EQ(ColumnValues(table, kNote), (std::vector<std::string>{"<null>", "a \"b\""}));
    // The filter still selects only the two new rows; the stored count covers the whole table, 16
    // + 2.
    EXPECT_EQ(table.GetStoredRecordCount(), 18);
}

TEST(FlatFileStatements, FailedInsertAddsNothing) {
    CFlatFile table;
    BuildFixture(table);
    // In the last case the good value for Name stands before the bad one for ID, so the failure
    // comes after a valid item. Field(0) there is the table's column number of ID, not its place
    // in the list.
    const std::pair<const char*, const char*> cases[] = {
        {"INSERT INTO T (ID, Name) VALUES (1)", "Fields Count(2) does not match Values Count(1)"},
        {"INSERT INTO T () VALUES (1, 2)", "Values Count(2) does not match Table's Field Count(6)"},
        {"INSERT INTO T (ID, Colour) VALUES (1, 2)", "Field(Colour) not found"},
        {"INSERT INTO T (ID, Name) VALUES (1, two words)", "Field(1) Invalid Value('two words')"},
        {"INSERT INTO T (Name, ID) VALUES ('x', abc)",
         "Field(0) SetValue(const char *) Failed Error"},
    };
    for (const auto& [statement, error] : cases) {
        EXPECT_FALSE(table.Insert(statement)) << statement;
        EXPECT_EQ(LastError(table).rfind(error, 0), 0u) << statement << ": " << LastError(table);
        EXPECT_EQ(table.GetRowsAffected(), 0);
    }
    EXPECT_EQ(table.GetStoredRecordCount(), 16);
    // No half-made row waits for the next Update.
    ASSERT_TRUE(table.MoveFirst(-1));
    // An edit that changes nothing is stored; the count of 16 and the first name afterwards show
    // that no row left over from a failed insert went in with it.
    ASSERT_TRUE(table.Edit());
    ASSERT_TRUE(table.Update());
    EXPECT_EQ(table.GetStoredRecordCount(), 16);
    EXPECT_EQ(ColumnValues(table, kName).front(), "Bread");
}

TEST(FlatFileStatements, InsertSetsTheIdentityProperty) {
    CFlatFile table;
    ASSERT_TRUE(table.Open(nullptr, "", ""));
    ASSERT_EQ(table.AddField("", "Name", "Name", 0, 0, true), 0);
    ASSERT_EQ(table.AddField("", "Key", "Key", 14, 4, false), 1);
    ASSERT_TRUE(table.SetFieldIdentity(1, true));
    // Neither insert names Key, so its value has to come from the table. Two rows are added so
    // that the property must follow the latest insert, not just the first.
    ASSERT_TRUE(table.Insert("INSERT INTO T (Name) VALUES ('a')")) << LastError(table);
    ASSERT_TRUE(table.Insert("INSERT INTO T (Name) VALUES ('b')")) << LastError(table);
    VARIANT identity;
    VariantInit(&identity);
    ASSERT_TRUE(table.GetProperty("@@IDENTITY", &identity));
    ASSERT_TRUE(table.Filter("Name = 'b'"));
    CSimpleString key;
    ASSERT_TRUE(table.GetValue(1, key));
    // Converted in place to text, so that the comparison with the key does not depend on the type
    // the property came in. The variant then owns a string, which VariantClear releases.
    ASSERT_EQ(VariantChangeType(&identity, &identity, 0, VT_BSTR), S_OK);
    EXPECT_EQ(ToNarrow(identity.bstrVal), key.c_str());
    VariantClear(&identity);
}

TEST(FlatFileStatements, UpdateChangesTheSelectedRowsOnly) {
    CFlatFile table;
    BuildFixture(table);
    // A value ending in a backslash does not swallow the next item; the first of two items for one
    // column wins.
    ASSERT_TRUE(
        table.Update("Name = 'x\\', Qty = 5, T.Qty = 6", "Name = 'a<b' OR Name = 'x AND ID = 1'"))
        << LastError(table);
    // The condition names rows 3 and 12. T.Qty means the same column as Qty, so the value 5 must
    // stay and 6 must be ignored.
    EXPECT_EQ(table.GetRowsAffected(), 2);
    EXPECT_EQ(table.GetRecordCount(), 16);  // all rows again, from the first
    EXPECT_EQ(table.GetAbsolutePosition(), 0);
    ASSERT_TRUE(table.Filter("Qty = 5"));
    EXPECT_EQ(SelectedIds(table), (std::vector<LONG>{3, 12}));
    EXPECT_EQ(ColumnValues(table, kName), (std::vector<std::string>{"x\\", "x\\"}));

    // An empty condition updates every row, including those the filter above had left out.
    ASSERT_TRUE(table.Update("Note = null, Price = 0", ""));
    EXPECT_EQ(table.GetRowsAffected(), 16);
    ASSERT_TRUE(table.Filter("Note is null AND Price = 0"));
    EXPECT_EQ(table.GetRecordCount(), 16);
}

TEST(FlatFileStatements, FailedUpdateChangesNothing) {
    CFlatFile table;
    BuildFixture(table);
    // The fourth case pairs a valid change to Name with a bad ID: the names compared at the end
    // show that the valid half was not kept either.
    const std::pair<const char*, const char*> cases[] = {
        {"Name 'x'", "Invalid SET parameter [Name 'x']"},
        {"Colour = 1", "Field(Colour) not found"},
        {"Name = two words", "Field(Name) SET Invalid Value('two words')"},
        {"Name = 'y', ID = abc", "Field(0) SetValue(const char *) Failed Error"},
        {"Price = null", "Field(4) SetValue(const char *) Failed Error"},
    };
    for (const auto& [set, error] : cases) {
        EXPECT_FALSE(table.Update(set, "ID > 3")) << set;
        EXPECT_EQ(LastError(table).rfind(error, 0), 0u) << set << ": " << LastError(table);
        EXPECT_EQ(table.GetRowsAffected(), 0);
    }
    // Here the assignment is valid and the condition is not, which must also leave the rows alone.
    EXPECT_FALSE(table.Update("Name = 'y'", "ID = two words"));
    // An empty filter selects all rows again, whatever selection the failed statements left, so
    // that the full list of names can be compared.
    ASSERT_TRUE(table.Filter(""));
    std::vector<std::string> names;
    // Uses the same "<null>" mark as ColumnValues, so a null name and an empty one stay different
    // in the comparison.
    for (const Row& row : Rows()) names.push_back(row.name ? *row.name : "<null>");
    EXPECT_EQ(ColumnValues(table, kName), names);
}

TEST(FlatFileStatements, DeleteMarksTheSelectedRows) {
    ImageFile file;
    CFlatFile table;
    BuildFixture(table, &file);
    // Row 4 matches by name and rows 2, 7 and 11 by their null quantity, which makes the four rows
    // counted below.
    ASSERT_TRUE(table.Delete("Name = 'x = 1' OR Qty is null")) << LastError(table);
    EXPECT_EQ(table.GetRowsAffected(), 4);
    EXPECT_EQ(table.GetAbsolutePosition(), 0);
    const std::vector<LONG> kept = {1, 3, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16};
    EXPECT_EQ(SelectedIds(table), kept);
    ASSERT_TRUE(table.Commit(4096)) << LastError(table);
    // A second table reads the file afresh, which shows that the deletions were committed and not
    // just hidden in the first table's memory.
    CFlatFile reread;
    ASSERT_TRUE(reread.Open(&file, "", ""));
    EXPECT_EQ(SelectedIds(reread), kept);

    EXPECT_FALSE(reread.Delete("Name = two words"));
    EXPECT_TRUE(reread.Delete(""));
    // Twelve rows were left after the first delete, so this count also proves that the refused
    // statement before it removed none.
    EXPECT_EQ(reread.GetRowsAffected(), 12);
    EXPECT_TRUE(reread.IsEmpty() || reread.IsEOF());
}

TEST(FlatFileStatements, ReadOnlyTablesRefuseStatements) {
    ImageFile file;
    {
        CFlatFile writer;
        BuildFixture(writer, &file);
        ASSERT_TRUE(writer.Commit(4096));
    }
    CFlatFile table;
    // Opening with a filter gives a read-only table of the selected rows, which is the state this
    // test needs.
    ASSERT_TRUE(table.Open(&file, "ID < 3", ""));
    EXPECT_FALSE(table.Insert("INSERT INTO T (ID) VALUES (1)"));
    EXPECT_FALSE(table.Update("ID = 1", ""));
    EXPECT_FALSE(table.Delete(""));
    // Checks the message left by the last of the three refused statements.
    EXPECT_EQ(LastError(table), "Table is read only");
}

}  // namespace
}  // namespace Brenmoor::CWCache
