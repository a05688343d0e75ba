#include "CWCache/CWCacheInterface.h"

#include <gtest/gtest.h>

#include <functional>

#include "CWCache/StatementTesting.h"
#include "Platform/Base/ProcessTesting.h"

namespace Brenmoor::CWCache {
namespace {

using Testing::StatementTest;

TEST(CWCacheInterfaceTypes, AddFieldTypeCodes) {
    const struct {
        VARTYPE type;
        LONG code;
    } cases[] = {{VT_I2, 5},   {VT_UI2, 5},  {VT_I4, 2},   {VT_UI4, 2},   {VT_INT, 2},  {VT_UINT, 2},
                 {VT_R4, 3},   {VT_R8, 4},   {VT_CY, 8},   {VT_DATE, 10}, {VT_BSTR, 7}, {VT_BOOL, 13},
                 {VT_I1, 6},   {VT_UI1, 6},  {VT_EMPTY, 0}, {VT_NULL, 0}, {VT_I8, 0},  {VT_VARIANT, 0}};
    for (const auto& c : cases) EXPECT_EQ(CCWCacheInterface::FieldTypeCode(c.type), c.code) << c.type;
}

class ScriptTest : public StatementTest {};

TEST_F(ScriptTest, CutsScriptsAtStatementLinesOnly) {
    CreateItems({});
    // Two statements run; a lower-case line and an indented continuation
    // belong to the statement before them.
    EXPECT_EQ(Run("INSERT INTO Items (Name, Price)\n   VALUES ('a', 1)\r\n\tINSERT INTO Items (Name, Price) VALUES "
                  "('b', 2)"),
              "");
    EXPECT_EQ(RowsAffected(), 1);
    EXPECT_EQ(Select("SELECT Name FROM Items"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Run("Items\nselect x"), "Invalid Table Name(Items select x)");
    // A blank first line is an empty statement of its own, then the SELECT runs.
    EXPECT_EQ(Select("\n  \nSELECT Name FROM Items WHERE Price = 2"), (std::vector<std::string>{"b"}));
}

TEST_F(ScriptTest, FirstFailureStopsTheScript) {
    CreateItems({});
    EXPECT_EQ(Run("INSERT INTO Items (Nope) VALUES (1)\nINSERT INTO Items (Name, Price) VALUES ('b', 2)")
                  .rfind("INSERT Statement Failed Error(", 0),
              0u);
    // "RowsAffected" is published even though the script failed.
    EXPECT_EQ(RowsAffected(), 0);
    EXPECT_EQ(Select("SELECT * FROM Items"), std::vector<std::string>{});
}

TEST_F(ScriptTest, QuotedLineBreaksNeverStartAStatement) {
    CreateItems({"('keep', 1, 'x')"});
    const std::string value = "x\nDELETE FROM Items\nSELECT * FROM Items WHERE Name='";
    EXPECT_EQ(Run("INSERT INTO Items (Name, Price) VALUES ('x\nDELETE FROM Items\nSELECT * FROM Items WHERE Name=''', "
                  "2)"),
              "");
    EXPECT_EQ(RowsAffected(), 1);
    EXPECT_EQ(Select("SELECT * FROM Items ORDER BY Price"), (std::vector<std::string>{"keep|1|x", value + "|2|<null>"}));
}

TEST_F(ScriptTest, EmptyScriptIsAnArgumentError) {
    EXPECT_EQ(db.ExecuteSQL(u""), E_INVALIDARG);
    EXPECT_EQ(db.ExecuteSQL(nullptr), E_INVALIDARG);
    ScopedVariant value;
    EXPECT_EQ(db.GetProperty(u"RowsAffected", &value.v), S_OK);
    EXPECT_EQ(value.v.vt, VT_EMPTY);  // not published
}

TEST_F(ScriptTest, BareTableNames) {
    CreateItems({"('a', 1, 'x')"});
    EXPECT_EQ(Run("Items"), "");
    EXPECT_TRUE(IsOpen(db));
    EXPECT_EQ(ReadRows(db), (std::vector<std::string>{"a|1|x"}));
    // A table file that does not exist yet: no failure, a closed table.
    EXPECT_EQ(Run("Missing"), "");
    EXPECT_FALSE(IsOpen(db));
    EXPECT_EQ(Run("shop:Items"), "");
    EXPECT_TRUE(IsOpen(db));
    // A bad name, an unknown container or a path out of the container is an error.
    EXPECT_EQ(Run("My Items"), "Invalid Table Name(My Items)");
    EXPECT_FALSE(IsOpen(db));
    EXPECT_EQ(Run("other:Items"), "Table(other:Items) Open Failed Error(Container(other) not registered)");
    EXPECT_EQ(Run("..\\shop\\Items"), "Table(..\\shop\\Items) Open Failed Error(Invalid path)");
    EXPECT_EQ(Number(db, "My Items"), CCWCacheInterface::kStatementError);
}

TEST_F(ScriptTest, NamesWithoutContainerNeedARegisteredDefault) {
    CreateItems({"('a', 1, 'x')"});
    CCWCacheInterface fresh;
    EXPECT_EQ(Run("Items", fresh), "Table(Items) Open Failed Error(Container() not registered)");
    // An unregistered name keeps the previous default container.
    EXPECT_EQ(fresh.OpenContainer(u"shop"), S_OK);
    EXPECT_EQ(fresh.OpenContainer(u"nowhere"), S_OK);
    EXPECT_EQ(fresh.OpenContainer(u""), E_INVALIDARG);
    EXPECT_EQ(Select("SELECT Name FROM Items", fresh), (std::vector<std::string>{"a"}));
    // Creating in an unknown container is refused with the table error number.
    try {
        fresh.Create(u"other:T");
        ADD_FAILURE() << "no error";
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        EXPECT_EQ(Testing::RootMessage(e), "Table(other:T) Create Failed Error(Container(other) not registered)");
        EXPECT_EQ(e.GetRootErrorNumber(), CCWCacheInterface::kTableError);
    }
    EXPECT_EQ(fresh.Create(u""), E_INVALIDARG);
}

class ForwardingTest : public StatementTest {};

TEST_F(ForwardingTest, CursorAtTheEnd) {
    CreateItems({"('a', 1, 'x')"});
    ASSERT_EQ(Run("SELECT * FROM Items"), "");
    ScopedVariant rows;
    EXPECT_EQ(db.GetRows(0, 10, &rows.v), S_OK);
    EXPECT_EQ(rows.v.vt, VT_ARRAY | VT_VARIANT);
    // The block read leaves the cursor after the rows it read.
    VARIANT_BOOL eof = VARIANT_FALSE;
    EXPECT_EQ(db.get_EOF(&eof), S_OK);
    EXPECT_EQ(eof, VARIANT_TRUE);
    // At the end: GetRows answers E_FAIL and leaves its output alone.
    VARIANT untouched;
    untouched.vt = VT_I4;
    untouched.lVal = 7;
    EXPECT_EQ(db.GetRows(0, 1, &untouched), E_FAIL);
    EXPECT_EQ(untouched.vt, VT_I4);
    ScopedVariant value;
    const std::string message = Testing::ThrownMessageOf([&] { db.GetColN(0, &value.v); });
    EXPECT_EQ(message.rfind("GetColN(0) Failed Error: ", 0), 0u) << message;
    EXPECT_EQ(db.GetColN(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(db.get_EOF(nullptr), E_INVALIDARG);
}

TEST_F(ForwardingTest, ColumnNamesAndClosedTables) {
    CreateItems({"('a', 1, 'x')"});
    BSTR name = nullptr;
    EXPECT_EQ(db.GetColName(0, &name), E_INVALIDARG);  // no fields: the index check comes first
    LONG position = 0;
    EXPECT_EQ(db.GetAbsolutePosition(&position), E_FAIL);
    ASSERT_EQ(Run("Items"), "");
    EXPECT_EQ(db.GetColName(1, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Price");
    SysFreeString(name);
    LONG index = -2;
    EXPECT_EQ(db.GetColNum(u"price", &index), S_OK);
    EXPECT_EQ(index, 1);  // Name, Price, Category: any letter case finds Price
    EXPECT_EQ(db.GetColNum(u"Nope", &index), S_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(db.GetColNum(u"Name", nullptr), E_INVALIDARG);
    ASSERT_EQ(db.Close(), S_OK);
    EXPECT_EQ(db.Close(), S_OK);  // any number of times
    LONG count = -1;
    EXPECT_EQ(db.GetColCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Testing::ThrownMessageOf([&] { db.MoveNext(); }).rfind("MoveNext Failed Error(", 0), 0u);
    EXPECT_EQ(Testing::ThrownMessageOf([&] { db.AddNew(); }).rfind("AddNew Failed Error: ", 0), 0u);
}

TEST_F(ForwardingTest, RecordChangesThroughTheCursorAreWrittenAtClose) {
    CreateItems({"('a', 1, 'x')"});
    ASSERT_EQ(Run("Items"), "");
    LONG index = -1;
    // A name the table has answers its index and adds nothing.
    ASSERT_EQ(db.AddField(u"PRICE", VT_BSTR, 0, VARIANT_FALSE, &index), S_OK);
    EXPECT_EQ(index, 1);  // Name (text) takes no null companion
    ASSERT_EQ(db.AddField(u"Fresh", VT_BOOL, 0, VARIANT_FALSE, &index), S_OK);
    EXPECT_EQ(db.AddField(u"", VT_BOOL, 0, VARIANT_FALSE, &index), S_OK);
    EXPECT_EQ(index, -1);
    ASSERT_EQ(db.AddNew(), S_OK);
    ScopedVariant name;
    name.v.vt = VT_BSTR;
    name.v.bstrVal = SysAllocString(u"b");
    ASSERT_EQ(db.SetColN(0, &name.v), S_OK);
    ScopedVariant price;
    price.v.vt = VT_I4;
    price.v.lVal = 9;
    ASSERT_EQ(db.SetColN(1, &price.v), S_OK);
    ASSERT_EQ(db.Update(), S_OK);
    // A failing SetColN names the value's type and size, never the value.
    const std::string message = Testing::ThrownMessageOf([&] { db.SetColN(99, &name.v); });
    EXPECT_EQ(message.rfind("SetColN(99,VT_BSTR:<1 chars>) Failed Error: ", 0), 0u) << message;
    ASSERT_EQ(db.Close(), S_OK);
    EXPECT_EQ(Select("SELECT Name, Price, Fresh FROM Items"), (std::vector<std::string>{"a|1|0", "b|9|0"}));
}

TEST_F(ForwardingTest, SortFilterAndProperties) {
    CreateStandardItems();
    ASSERT_EQ(Run("Items"), "");
    ASSERT_EQ(db.Sort(u"Price DESC"), S_OK);
    EXPECT_EQ(ReadRows(db).front(), "pear|5|fruit");
    ASSERT_EQ(db.Filter(u"  Category = 'veg'  "), S_OK);
    EXPECT_EQ(ReadRows(db).size(), 2u);
    EXPECT_EQ(Testing::ThrownMessageOf([&] { db.Sort(u"Nope"); }).rfind("Sort(Nope) Failed Error: ", 0), 0u);
    ScopedVariant rev;
    rev.v.vt = VT_I4;
    rev.v.lVal = 7;
    ASSERT_EQ(db.SetProperty(u"Rev", &rev.v), S_OK);
    EXPECT_EQ(db.SetProperty(u"", &rev.v), E_INVALIDARG);
    EXPECT_EQ(db.GetProperty(u"Rev", nullptr), E_INVALIDARG);
    ASSERT_EQ(db.Close(), S_OK);
    ASSERT_EQ(Run("Items"), "");
    ScopedVariant back;
    ASSERT_EQ(db.GetProperty(u"Rev", &back.v), S_OK);
    EXPECT_EQ(back.v.vt, VT_I4);
    EXPECT_EQ(back.v.lVal, 7);
}

// Two processes read the same table by name, then each makes its own change
// through the cursor and closes the table. Whoever takes the write lock second
// read the table before the first one's commit: its change is refused, the
// table closed unwritten, and the change repeated on a fresh open succeeds.
class CursorChangeTest : public StatementTest {
protected:
    using Change = std::function<void(CCWCacheInterface&)>;

    static Change EditPrice(const char16_t* filter, LONG price) {
        return [filter, price](CCWCacheInterface& on) {
            Check(on.Filter(filter));
            Check(on.Edit());
            SetNumber(on, 1, price);
            Check(on.Update());
        };
    }
    static Change AddRow(const char16_t* name, LONG price) {
        return [name, price](CCWCacheInterface& on) {
            Check(on.AddNew());
            ScopedVariant text;
            text.v.vt = VT_BSTR;
            text.v.bstrVal = SysAllocString(name);
            Check(on.SetColN(0, &text.v));
            SetNumber(on, 1, price);
            Check(on.Update());
        };
    }

    // Exit code: how often the change was refused, or 50 and above for a failure.
    static std::function<int(const Brenmoor::Testing::Meet&)> Session(Change change) {
        return [change](const Brenmoor::Testing::Meet& meet) {
            CCWCacheInterface own;
            if (own.OpenContainer(u"shop") != S_OK) return 50;
            for (int refused = 0; refused < 3; ++refused) {
                if (!Run("Items", own).empty()) return 51;
                if (refused == 0 && !meet()) return 52;
                const std::string error = Testing::ThrownMessageOf([&] { change(own); });
                if (error == "<no throw>") return own.Close() == S_OK ? refused : 53;
                if (error.find("was changed by another writer after it was read") ==
                    std::string::npos)
                    return 54;
                if (IsOpen(own)) return 55;  // a refused table is closed unwritten
                own.Close();
            }
            return 56;
        };
    }

private:
    static void Check(HRESULT hr) {
        if (hr != S_OK) throw std::runtime_error("unexpected answer");
    }
    static void SetNumber(CCWCacheInterface& on, LONG index, LONG value) {
        VARIANT number;
        VariantInit(&number);
        number.vt = VT_I4;
        number.lVal = value;
        Check(on.SetColN(index, &number));
    }
};

TEST_F(CursorChangeTest, TwoProcessesChangingOneTableThroughTheCursorLoseNothing) {
    const struct {
        const char* what;
        Change first, second;
        std::vector<std::string> rows;
    } cases[] = {
        {"edits of two rows",
         EditPrice(u"Name = 'a'", 10),
         EditPrice(u"Name = 'b'", 20),
         {"a|10|x", "b|20|y"}},
        {"two new rows",
         AddRow(u"c", 3),
         AddRow(u"d", 4),
         {"a|1|x", "b|2|y", "c|3|<null>", "d|4|<null>"}},
        {"an edit and a new row",
         EditPrice(u"Name = 'b'", 20),
         AddRow(u"c", 3),
         {"a|1|x", "b|20|y", "c|3|<null>"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(std::filesystem::path(folder) / "Items");
        CreateItems({"('a', 1, 'x')", "('b', 2, 'y')"});
        // Both have read the table before either changes it.
        const auto [a, b] = Brenmoor::Testing::RunMeeting(Session(c.first), Session(c.second));
        EXPECT_EQ(a + b, 1) << c.what << ": exit codes " << a << ", " << b
                            << " (the second writer is refused once, the first never)";
        EXPECT_EQ(Select("SELECT * FROM Items ORDER BY Name"), c.rows) << c.what;
    }
}

TEST_F(CursorChangeTest, TwoTablesOfOneThreadNeverWaitForEachOther) {
    CreateItems({"('a', 1, 'x')"});
    CCWCacheInterface second;
    ASSERT_EQ(second.OpenContainer(u"shop"), S_OK);
    ASSERT_EQ(Run("Items"), "");
    ASSERT_EQ(Run("Items", second), "");
    const std::string refused = Testing::ThrownMessageOf([&] { db.AddNew(); });
    EXPECT_NE(refused.find("is open through another table object of this thread"),
              std::string::npos)
        << refused;
    ASSERT_EQ(second.Close(), S_OK);
    ASSERT_EQ(db.AddNew(), S_OK);
    EXPECT_NE(Run("SELECT * FROM Items", second)
                  .find("is open through another table object of this thread"),
              std::string::npos);
    ASSERT_EQ(db.Update(), S_OK);
    ASSERT_EQ(db.Close(), S_OK);
    EXPECT_EQ(Select("SELECT Name, Price FROM Items", second),
              (std::vector<std::string>{"a|1", "<null>|0"}));
}

}  // namespace
}  // namespace Brenmoor::CWCache
