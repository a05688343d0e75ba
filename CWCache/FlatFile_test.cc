/*
 * Runs CFlatFile end to end against an in-memory file: tables are built, changed and written back,
 * then the stored bytes or a second open are checked. MakeTable and WideTable produce the file
 * images, and TestFile takes the place of a disk file. Its counters let a test prove that an open
 * read little or that a close wrote nothing. Data reaches the file only at a commit, at Close or
 * when the table is opened on another file, so content is examined after one of these. Columns are
 * addressed by index, and a nullable number uses two of them.
 */
#include "CWCache/FlatFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/Testing.h"
#include "Platform/Base/TestSupport.h"

namespace Brenmoor::CWCache {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A table file held in a string: opening for writing starts it empty, and the
// test can count what was read and make writing fail.
class TestFile : public CVirtualFile {
public:
    // The path is quoted in the table's messages, such as Table(Data\Orders) Open Failed, so the
    // expected error texts depend on it.
    explicit TestFile(std::string content = "") : content(std::move(content)) { SetPath("Data\\Orders"); }

    // Opening for writing clears only pending. The earlier content stays in place until Close, so
    // a write that fails leaves the old table whole.
    bool Open(const char*, const char* mode) override {
        if (mode[0] == 'w') {
            ++writes;
            if (failOpenWrite) return false;
            pending.clear();
            writing = true;
        }
        position = 0;
        return true;
    }
    // This is where written data takes effect. The writing flag is dropped before failWrite is
    // looked at, so after a failed close a second one succeeds and replaces nothing.
    bool Close() override {
        m_open = FALSE;
        if (writing) {
            writing = false;
            if (failWrite) return false;
            content = pending;  // replaced whole, as the table files are
        }
        return true;
    }
    // An offset equal to the size is accepted, which leaves nothing to read; only positions beyond
    // the end are refused.
    bool Seek(LONG offset) override {
        if (offset < 0 || offset > static_cast<LONG>(content.size())) return false;
        position = offset;
        return true;
    }
    // A short read still delivers what there is: asking for 10 bytes with 4 left copies 4, reports
    // 4 and returns false. The caller has to look at the size to tell a short read from an empty
    // one.
    bool Read(void* buffer, LONG size, LONG* sizeRead) override {
        const LONG n = std::min<LONG>(size, static_cast<LONG>(content.size()) - position);
        std::memcpy(buffer, content.data() + position, static_cast<size_t>(n));
        position += n;
        bytesRead += n;
        *sizeRead = n;
        return n == size;
    }
    // Bytes gather in pending, so a reader of content never sees a half-written table.
    bool Write(const void* buffer, LONG size, LONG* sizeWritten) override {
        pending.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
        *sizeWritten = size;
        return true;
    }
    bool GetLength(LONG* length) override {
        *length = static_cast<LONG>(content.size());
        return true;
    }
    // This fixed text ends up in brackets in the write failure messages, which is how a test sees
    // that the file's own reason is passed on.
    const char* GetLastErrorText() override { return "disk full"; }

    std::string content;
    std::string pending;
    LONG position = 0;
    // Adds up over all openings, since Open resets the position but not this count. A test on read
    // volume therefore needs a TestFile that was not used before.
    long long bytesRead = 0;
    int writes = 0;  // openings for writing, failed ones included
    bool writing = false;
    // Makes the closing of a write fail, not the single Write calls, so the failure comes after
    // all data was handed over.
    bool failWrite = false;
    bool failOpenWrite = false;
};

// Reads any column as text, whatever its type: a stored 1.5 gives "1.5" and -4.0 gives "-4".
std::string TextOf(CFlatFile& table, LONG column) {
    CSimpleString value;
    EXPECT_TRUE(table.GetValue(column, value));
    return Text(value);
}

// Asks through a VARIANT because the text form cannot tell a null from an empty text. The variant
// is cleared afterwards, as it may own a string.
bool IsNull(CFlatFile& table, LONG column) {
    VARIANT value;
    VariantInit(&value);
    EXPECT_TRUE(table.GetValue(column, &value));
    const bool null = value.vt == VT_NULL;
    VariantClear(&value);
    return null;
}

std::string Error(const CFlatFile& table) { return ToNarrow(table.GetLastError().c_str()); }

// Rows of (Code text, Qty nullable short, Price double); a Qty of -1 stores null.
struct Row {
    const char* code;
    int qty;
    double price;
};

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends only this helper, and the calling test goes on.
void AddRow(CFlatFile& table, const Row& row) {
    ASSERT_TRUE(table.AddNew(false)) << Error(table);
    ASSERT_TRUE(table.SetValue(0, row.code));
    // Leaving the column unset after AddNew is what makes it null; no explicit null is stored.
    if (row.qty >= 0) {
        ASSERT_TRUE(table.SetValue(1, static_cast<LONG>(row.qty)));
    }
    ASSERT_TRUE(table.SetValue(3, row.price));
    ASSERT_TRUE(table.Update()) << Error(table);
}

// A committed table file with the given rows.
std::string MakeTable(const std::vector<Row>& rows) {
    TestFile file;
    CFlatFile table;
    // A file with no content opens as a new table without fields, so the columns can be added
    // next.
    EXPECT_TRUE(table.Open(&file, "", ""));
    EXPECT_EQ(table.AddField("Orders", "Code", "Code", 0, 0, false), 0);
    EXPECT_EQ(table.AddField("Orders", "Qty", "Qty", 5, 0, true), 1);
    // The index is 3 and not 2 because the nullable Qty took 1 for itself and 2 for its companion
    // #IsNullQty.
    EXPECT_EQ(table.AddField("Orders", "Price", "Price", 4, 0, false), 3);
    for (const Row& row : rows) AddRow(table, row);
    // The table must be closed before content is read, since the rows are written at this point.
    EXPECT_TRUE(table.Close());
    return file.content;
}

// Walks the cursor from the first row to the end and leaves it there, so callers position it again
// before using a row. IsEOF is tested as well as the result of MoveFirst, which is true even when
// every row is deleted.
std::vector<std::string> Codes(CFlatFile& table) {
    std::vector<std::string> codes;
    for (bool on = table.MoveFirst(-1); on && !table.IsEOF(); table.MoveNext(-1)) codes.push_back(TextOf(table, 0));
    return codes;
}

// The middle row carries the two edge cases, an empty text and a null number, and the last one a
// negative price. Tests refer to these rows by stored number, 0 to 2.
const std::vector<Row> kRows = {{"ab", 7, 1.5}, {"", -1, 2.25}, {"xyz", 3, -4.0}};

TEST(FlatFile, NewTableIsWrittenOnCloseAndReadsBackWhole) {
    TestFile file(MakeTable(kRows));
    // Code's width is its body length: "ab\0", "\0", "xyz\0".
    EXPECT_EQ(file.content.substr(0, 64), "4,3\r\nCode,0,8\r\nQty,5,2,Nullable\r\n#IsNullQty,13,1\r\nPrice,4,8\r\n.\r\n");
    // The header takes 64 bytes and the three rows little more, so the file is filled up to a full
    // 4096.
    EXPECT_EQ(file.content.size(), 4096u);

    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", "")) << Error(table);
    EXPECT_TRUE(table.IsUpdatable());
    EXPECT_EQ(table.GetFieldCount(), 4);
    EXPECT_EQ(table.GetRecordCount(), 3);
    EXPECT_EQ(table.GetFieldIndex("#isnullqty"), 2);
    EXPECT_EQ(table.GetFieldIndex("Orders", "price"), -1);  // no table name given: unqualified
    ASSERT_EQ(table.GetAbsolutePosition(), 0);
    EXPECT_EQ(TextOf(table, 0), "ab");
    EXPECT_EQ(TextOf(table, 1), "7");
    EXPECT_EQ(TextOf(table, 3), "1.5");
    ASSERT_TRUE(table.MoveNext(-1));
    EXPECT_EQ(TextOf(table, 0), "");
    EXPECT_TRUE(IsNull(table, 1));
    EXPECT_FALSE(IsNull(table, 0));  // the empty text is not null
    ASSERT_TRUE(table.MoveNext(-1));
    EXPECT_EQ(TextOf(table, 3), "-4");
    // The step from the last row to the end still succeeds; only a further step from the end
    // fails.
    ASSERT_TRUE(table.MoveNext(-1));
    EXPECT_TRUE(table.IsEOF());
    EXPECT_FALSE(table.MoveNext(-1));
    EXPECT_TRUE(table.Close());
    EXPECT_EQ(file.writes, 0);  // nothing changed, nothing written
}

TEST(FlatFile, TableNameQualifiesTheColumns) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    // The name is set before Open here and changed on the open table below. Qualified lookups
    // follow the current name in both cases.
    table.SetTableName("Orders");
    ASSERT_TRUE(table.Open(&file, "", ""));
    EXPECT_STREQ(table.GetTableName(), "Orders");
    EXPECT_EQ(table.GetFieldIndex("orders", "PRICE"), 3);
    EXPECT_EQ(table.GetFieldIndex("Other", "Price"), -1);
    EXPECT_EQ(Error(table), "Field([Other].Price) not found");
    table.SetTableName("Archive");
    EXPECT_EQ(table.GetFieldIndex("Archive", "Price"), 3);
}

TEST(FlatFile, PositionAndLookupFailuresLeaveTheirTexts) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    struct Case {
        std::function<bool()> call;
        const char* text;
    } cases[] = {
        {[&] { return table.Position(3); }, "Position(3) out of range records(3)"},
        {[&] { return table.Position(-1); }, "Position(-1) out of range records(3)"},
        {[&] { return table.GetFieldName(9) != nullptr; }, "Field(9) not found"},
        {[&] { return table.GetFieldIndex("Missing") >= 0; }, "Field(Missing) not found"},
        {[&] { return table.SetValue(4, 1.0); }, "Field(4) not found"},
        {[&] { return table.SetValue(1, "x y"); }, "Field(1) SetValue(const char *) Failed Error ["},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.text;
        // Only the start is compared, because the conversion failure goes on with a detail in
        // square brackets that the test leaves open.
        EXPECT_THAT(Error(table), StartsWith(c.text));
    }
    EXPECT_EQ(table.GetFieldType(9), -1);
    EXPECT_EQ(table.GetFieldWidth(-1), -1);
    // The failed calls did not spoil the table: a valid position still works after them.
    EXPECT_TRUE(table.Position(2));
    EXPECT_EQ(TextOf(table, 0), "xyz");
    EXPECT_EQ(table.GetAbsolutePosition(), 2);
}

TEST(FlatFile, EditDeleteAndAddCommitAndReadBack) {
    TestFile file(MakeTable(kRows));
    {
        CFlatFile table;
        ASSERT_TRUE(table.Open(&file, "", ""));
        ASSERT_TRUE(table.Position(2));
        ASSERT_TRUE(table.Edit());
        ASSERT_TRUE(table.SetValue(0, "changed"));
        // A null text pointer stores null, while an empty string would be a value of its own; the
        // cast picks the text overload.
        ASSERT_TRUE(table.SetValue(1, static_cast<const char*>(nullptr)));
        ASSERT_TRUE(table.Update());
        ASSERT_TRUE(table.Position(0));
        ASSERT_TRUE(table.Delete());
        EXPECT_EQ(table.GetAbsolutePosition(), 1);  // moved on
        // A deleted row keeps its number until the commit, so position 0 exists but cannot be
        // visited, and the message differs from the one for a number out of range.
        EXPECT_FALSE(table.Position(0));
        EXPECT_EQ(Error(table), "Position(0) is deleted");
        EXPECT_EQ(Codes(table), (std::vector<std::string>{"", "changed"}));
        AddRow(table, {"new", 9, 2.5});
        // Rows 0 to 2 still count although 0 is deleted, so the new row becomes number 3.
        EXPECT_EQ(table.GetAbsolutePosition(), 3);
        EXPECT_EQ(table.GetStoredRecordCount(), 4);  // the deleted row leaves at the commit
        // The commit drops the deleted row and closes the gap: stored rows 1, 2 and 3 become 0, 1
        // and 2. This is why "new" is found at position 2 after the reopening.
        ASSERT_TRUE(table.Commit(4096));
        EXPECT_EQ(table.GetStoredRecordCount(), 3);
        EXPECT_FALSE(table.IsDirty());
        EXPECT_EQ(file.writes, 1);
        EXPECT_TRUE(table.Close());
        EXPECT_EQ(file.writes, 1);  // clean after the commit
    }
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    EXPECT_EQ(Codes(table), (std::vector<std::string>{"", "changed", "new"}));
    ASSERT_TRUE(table.Position(2));
    EXPECT_EQ(TextOf(table, 1), "9");
    EXPECT_EQ(TextOf(table, 3), "2.5");
}

TEST(FlatFile, CursorEdges) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    // A row prepared by AddNew and not stored is given up by moving on.
    ASSERT_TRUE(table.AddNew(false));
    ASSERT_TRUE(table.SetValue(0, "dropped"));
    ASSERT_TRUE(table.MoveNext(-1));
    ASSERT_TRUE(table.Update());  // stores the row under the cursor, appends nothing
    EXPECT_EQ(table.GetStoredRecordCount(), 3);
    // Deleting the last row of the selection leaves the cursor at the end.
    ASSERT_TRUE(table.Position(2));
    ASSERT_TRUE(table.Delete());
    // No row follows number 2, so there is nothing to move on to, and Edit and Update must refuse
    // until the cursor is placed again.
    EXPECT_TRUE(table.IsEOF());
    EXPECT_EQ(Error(table), "Is EOF");
    EXPECT_FALSE(table.Edit());
    EXPECT_EQ(Error(table), "Cursor not positioned on a record");
    EXPECT_FALSE(table.Update());
    // Every row deleted: MoveFirst finds none and the cursor stays at the end.
    ASSERT_TRUE(table.Position(0));
    ASSERT_TRUE(table.Delete());
    // The first Delete moved the cursor from row 0 to row 1, so this one removes row 1. Row 2 is
    // already gone.
    ASSERT_TRUE(table.Delete());
    EXPECT_TRUE(table.MoveFirst(-1));
    EXPECT_TRUE(table.IsEOF());
    EXPECT_FALSE(table.IsEmpty());  // the rows stay selected until the commit
}

TEST(FlatFile, FilterNarrowsTheRowsTheCursorVisits) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    ASSERT_TRUE(table.Filter("Code = 'xyz'")) << Error(table);
    EXPECT_EQ(Codes(table), std::vector<std::string>{"xyz"});
    ASSERT_TRUE(table.Filter("Price > 2")) << Error(table);
    // Of the prices 1.5, 2.25 and -4 only the second passes. The count is that of the selection,
    // but the position remains the stored row number, 1.
    EXPECT_EQ(table.GetRecordCount(), 1);
    EXPECT_EQ(table.GetAbsolutePosition(), 1);
    // Row 0 exists and is not deleted, but the filter leaves it out, which has its own message.
    EXPECT_FALSE(table.Position(0));
    EXPECT_EQ(Error(table), "Invalid position(0)");
    // Changes through a filtered cursor reach the table: delete the row shown.
    ASSERT_TRUE(table.Delete());
    EXPECT_TRUE(table.IsEOF());
    // An empty filter selects all rows again, apart from the deleted one.
    ASSERT_TRUE(table.Filter(""));
    EXPECT_EQ(Codes(table), (std::vector<std::string>{"ab", "xyz"}));
    EXPECT_FALSE(table.Filter("Nothing = 1 AND"));
    EXPECT_FALSE(Error(table).empty());
}

TEST(FlatFile, ChangesAfterASortReachTheRowShown) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    ASSERT_TRUE(table.Sort("Code DESC", 1)) << Error(table);
    EXPECT_EQ(Codes(table), (std::vector<std::string>{"xyz", "ab", ""}));
    // After a sort, positions count in sorted order: 0 is "xyz", 1 is "ab" and 2 is the empty
    // code. In stored order "ab" is row 0 and the empty code row 1, so a change sent to the shown
    // number would hit the wrong row.
    ASSERT_TRUE(table.Position(1));
    ASSERT_TRUE(table.Edit());
    ASSERT_TRUE(table.SetValue(0, "ab2"));
    ASSERT_TRUE(table.Update());
    ASSERT_TRUE(table.Position(2));
    ASSERT_TRUE(table.Delete());  // the empty code, stored first
    ASSERT_TRUE(table.Close());
    ASSERT_TRUE(table.Open(&file, "", ""));
    // The rows come back in stored order, so the sort arranged the cursor's view and not the file.
    EXPECT_EQ(Codes(table), (std::vector<std::string>{"ab2", "xyz"}));
}

TEST(FlatFile, FieldsAddedToATable) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    EXPECT_EQ(table.AddField("", "CODE", "CODE", 2, 0, false), 0);  // existing name, any case
    // The request for type 2 was ignored: the existing column is returned with its own type, and
    // the table does not become dirty.
    EXPECT_EQ(table.GetFieldType(0), 0);
    EXPECT_FALSE(table.IsDirty());
    EXPECT_EQ(table.AddField("", "Bad", "Bad", 12, 0, false), -1);
    EXPECT_EQ(table.AddField("", "Note", "Note", 0, 5, true), 4);  // text: no companion
    // The number takes 5 and its companion 6, so the next column lands on 7.
    EXPECT_EQ(table.AddField("", "Stock", "Stock", 2, 0, true), 5);
    EXPECT_STREQ(table.GetFieldName(6), "#IsNullStock");
    EXPECT_EQ(table.BindField("", "Kind", "Kind", 0, 0, false, "retail"), 7);
    EXPECT_TRUE(table.IsFieldNullable(5));
    EXPECT_FALSE(table.IsFieldNullable(6));
    EXPECT_TRUE(table.IsDirty());
    ASSERT_TRUE(table.Close());

    // The rows that were there got the new columns' empty or default values.
    ASSERT_TRUE(table.Open(&file, "", "")) << Error(table);
    EXPECT_EQ(table.GetFieldCount(), 8);
    ASSERT_TRUE(table.Position(1));
    // Being a nullable text without companion, the column still reads back as null and not as an
    // empty text.
    EXPECT_TRUE(IsNull(table, 4));
    EXPECT_TRUE(IsNull(table, 5));
    EXPECT_EQ(TextOf(table, 7), "retail");
    table.RemoveField(5);  // and its companion
    // Two columns go, 8 down to 6, and Kind moves from 7 to 5. Indexes held from before a removal
    // are no longer valid.
    EXPECT_EQ(table.GetFieldCount(), 6);
    EXPECT_STREQ(table.GetFieldName(5), "Kind");
}

TEST(FlatFile, TablesThatAreNeverWritten) {
    // Without a file: open and updatable, but the commit has nowhere to go.
    CFlatFile noFile;
    ASSERT_TRUE(noFile.Open(nullptr, "", ""));
    EXPECT_EQ(noFile.GetFieldCount(), 0);
    EXPECT_FALSE(noFile.AddNew(false));
    EXPECT_EQ(Error(noFile), "Table contains no fields");
    // With a field present the table can change, so the commit now gets as far as looking for its
    // file.
    noFile.AddField("", "A", "A", 2, 0, false);
    EXPECT_FALSE(noFile.Commit(4096));
    EXPECT_EQ(Error(noFile), "Commit has No File");

    // A changed table whose commit is not allowed is left as it was.
    TestFile file(MakeTable(kRows));
    const std::string before = file.content;
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    // Open leaves the cursor on row 0, so a row can be deleted without positioning first.
    ASSERT_TRUE(table.Delete());
    table.SetCommitAllowed(false);
    // A commit that is not allowed counts as success, unlike one without a file, and Close
    // succeeds in the same way.
    EXPECT_TRUE(table.Commit(4096));
    EXPECT_TRUE(table.Close());
    EXPECT_EQ(file.content, before);
    EXPECT_EQ(file.writes, 0);

    // A closed table refuses changes.
    EXPECT_FALSE(table.AddNew(false));
    EXPECT_EQ(Error(table), "Table not open");
    EXPECT_FALSE(table.Close());
}

TEST(FlatFile, ReopeningCommitsThePreviousTable) {
    // Both files are declared before the table, so they are destroyed after it and stay valid for
    // whatever the table does on its way out.
    TestFile first(MakeTable(kRows));
    TestFile second(MakeTable({{"q", 1, 1}}));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&first, "", ""));
    AddRow(table, {"added", 1, 1});
    ASSERT_TRUE(table.Open(&second, "", ""));
    EXPECT_EQ(first.writes, 1);
    EXPECT_EQ(Codes(table), std::vector<std::string>{"q"});
}

TEST(FlatFile, PersistentPropertiesTravelInTheFile) {
    TestFile file(MakeTable(kRows));
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    VARIANT rev;
    VariantInit(&rev);
    rev.vt = VT_I4;
    rev.lVal = 7;
    ASSERT_TRUE(table.SetProperty("Rev", &rev, true));
    EXPECT_TRUE(table.IsDirty());
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = VT_BSTR;
    // The text contains the line with a single dot that ends the header. Written as it is, it
    // would cut the header short for the next reader.
    bad.bstrVal = SysAllocString(u"a\r\n.\r\n");
    EXPECT_FALSE(table.SetProperty("Evil", &bad, true));  // would end the header early
    VariantClear(&bad);
    ASSERT_TRUE(table.Close());
    // The property is a header line of name, value and type, placed after the columns and just
    // before the end line.
    EXPECT_THAT(file.content, HasSubstr("Rev,7,VT_I4\r\n.\r\n"));

    ASSERT_TRUE(table.Open(&file, "", ""));
    VARIANT read;
    VariantInit(&read);
    ASSERT_TRUE(table.GetProperty("Rev", &read));
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 7);
}

TEST(FlatFile, UnreadableFilesAreRefusedAndNeverWritten) {
    const std::string good = MakeTable(kRows);
    const size_t dot = good.find(".\r\n");
    std::string badOffset = good;  // Code's second row starts far outside its body
    // The first 3 skips the end line and the 4 skips the first row's offset, so the four bytes
    // replaced are the second row's start. Their length is given explicitly so that exactly four
    // are put in.
    badOffset.replace(dot + 3 + 4, 4, std::string("\xff\xff\xff\x0f", 4));
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"not a table file", std::string("hello world\r\n") + std::string(100, 'x')},
        {"header without end line", good.substr(0, dot)},
        {"sections cut short", good.substr(0, dot + 3 + 20)},
        {"field count beyond the lines", "9,0\r\nA,2,4\r\n.\r\n"},
        {"unknown type code", "1,0\r\nA,12,4\r\n.\r\n"},
        {"blank line in the header", "1,0\r\n\r\nA,2,4\r\n.\r\n"},
        {"row outside its column", badOffset},
    };
    for (const Case& c : cases) {
        // The three filters take the three ways of opening: the whole table, the header only, and
        // selected rows. Each has to detect the damage by itself.
        for (const char* filter : {"", "Join", "Code = 'xyz'"}) {
            // A header-only open does not look at row offsets, so it has no reason to refuse this
            // file. The filter is made a string first, because comparing the pointers would
            // compare addresses.
            if (c.content == badOffset && std::string(filter) == "Join") continue;  // the header itself is sound
            TestFile file(c.content);
            CFlatFile table;
            EXPECT_FALSE(table.Open(&file, filter, "")) << c.what;
            EXPECT_THAT(Error(table), StartsWith("Table(Data\\Orders) Open Failed Error(")) << c.what;
            EXPECT_FALSE(table.IsOpen());
            EXPECT_FALSE(table.AddNew(false));
            // A refused open leaves the table closed, so there is nothing to close and nothing to
            // write back.
            EXPECT_FALSE(table.Close());
            EXPECT_EQ(file.writes, 0) << c.what;
            EXPECT_EQ(file.content, c.content);
        }
    }
}

// A table of 120 columns whose header is far longer than 2048 bytes.
std::string WideTable(int rows) {
    TestFile file;
    CFlatFile table;
    EXPECT_TRUE(table.Open(&file, "", ""));
    for (int c = 0; c < 120; ++c) {
        const std::string name = "AFairlyLongColumnName" + std::to_string(c);
        // Every second column is nullable and brings a companion: 120 columns and 60 companions
        // make 180 fields. Column 119 is odd, has none and is therefore the last field.
        table.AddField("", name.c_str(), name.c_str(), 2, 0, c % 2 == 0);
    }
    for (int r = 0; r < rows; ++r) {
        table.AddNew(false);
        // Column 0 holds the row number, which lets a filter on it pick known rows.
        table.SetValue(0, static_cast<LONG>(r));
        table.Update();
    }
    EXPECT_TRUE(table.Close());
    return file.content;
}

TEST(FlatFile, HeaderOnlyOpenReadsAWideHeaderWholeAndNoRows) {
    TestFile file(WideTable(2000));
    ASSERT_GT(file.content.find(".\r\n"), 2048u);
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "join", "")) << Error(table);
    EXPECT_TRUE(table.IsOpen());
    EXPECT_EQ(table.GetFieldCount(), 180);
    EXPECT_STREQ(table.GetFieldName(179), "AFairlyLongColumnName119");
    EXPECT_EQ(table.GetStoredRecordCount(), 2000);
    // The row count is known from the header, but no row is loaded, so the cursor has no position
    // and is at the end from the start.
    EXPECT_EQ(table.GetAbsolutePosition(), -1);
    EXPECT_TRUE(table.IsEOF());
    EXPECT_FALSE(table.IsUpdatable());
    EXPECT_LT(file.bytesRead, 20000);  // the header and a few section ends, no rows
    EXPECT_FALSE(table.AddNew(false));
    EXPECT_EQ(Error(table), "Table is read only");
    EXPECT_FALSE(table.Delete());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 1;
    ASSERT_TRUE(table.SetProperty("Seen", &v, true));  // kept, but not for the file
    EXPECT_FALSE(table.IsDirty());
    EXPECT_TRUE(table.Close());
    EXPECT_EQ(file.writes, 0);
}

TEST(FlatFile, FilteredOpenOfAWideTableReadsTheHeaderWholeThenOnlyWhatItNeeds) {
    TestFile file(WideTable(2000));
    CFlatFile table;
    // The third argument names the columns to keep. Rows 0 to 1999 exist, so the condition matches
    // exactly 1998 and 1999.
    ASSERT_TRUE(table.Open(&file, "AFairlyLongColumnName0 >= 1998", "AFairlyLongColumnName0, AFairlyLongColumnName119"))
        << Error(table);
    EXPECT_FALSE(table.IsUpdatable());
    EXPECT_EQ(table.GetFieldCount(), 3);  // the first column keeps its companion
    EXPECT_EQ(table.GetRecordCount(), 2);
    EXPECT_EQ(TextOf(table, 0), "1998");
    ASSERT_TRUE(table.MoveNext(-1));
    EXPECT_EQ(TextOf(table, 0), "1999");
    EXPECT_LT(file.bytesRead, static_cast<long long>(file.content.size()) / 4);
    EXPECT_FALSE(table.AddNew(false));
    EXPECT_EQ(Error(table), "Table is read only");
    EXPECT_TRUE(table.Close());
    EXPECT_EQ(file.writes, 0);
}

// A failed write-back at Close is raised once and closes the table: nothing is
// left for the destructor to write again (it once did, through a file object
// its owner had already freed).
TEST(FlatFile, AFailedWriteBackIsRaisedOnceAndKeepsTheFile) {
    // The two rounds fail at different stages, once when the file is opened for writing and once
    // when it is closed, and both must leave the table in the same state.
    for (bool failOpen : {true, false}) {
        TestFile file(MakeTable(kRows));
        const std::string before = file.content;
        // Held by pointer so that the test can destroy the table while the file is still there to
        // show whether it was touched.
        auto table = std::make_unique<CFlatFile>();
        ASSERT_TRUE(table->Open(&file, "", ""));
        AddRow(*table, {"lost?", 1, 1});
        file.failOpenWrite = failOpen;
        file.failWrite = !failOpen;
        const std::string thrown = Testing::ThrownMessage([&] { table->Close(); });
        EXPECT_THAT(thrown,
                    HasSubstr(failOpen ? "Open File(Data\\Orders) For Write Failed(disk full)"
                                       : "Write File(Data\\Orders) Failed(disk full)"));
        EXPECT_FALSE(table->IsOpen());
        EXPECT_FALSE(table->IsDirty());
        EXPECT_EQ(file.content, before);
        table.reset();
        EXPECT_EQ(file.writes, 1) << "the destructor tried the write-back again";
        EXPECT_EQ(file.content, before);
    }
}

TEST(FlatFile, ManyRowsRoundTripWithDeletes) {
    TestFile file;
    {
        CFlatFile table;
        ASSERT_TRUE(table.Open(&file, "", ""));
        table.AddField("", "N", "N", 2, 0, false);
        table.AddField("", "T", "T", 0, 0, true);
        for (LONG r = 0; r < 5000; ++r) {
            table.AddNew(false);
            table.SetValue(0, r);
            // Rows divisible by 3 keep the null that AddNew gave them, so nulls and texts of
            // different lengths are mixed throughout.
            if (r % 3 != 0) table.SetValue(1, std::to_string(r).c_str());
            ASSERT_TRUE(table.Update());
        }
        // Delete every row whose number ends in 7.
        for (table.MoveFirst(-1); !table.IsEOF();) {
            CSimpleString n;
            table.GetValue(0, n);
            if (n.c_str()[n.GetLength() - 1] == '7')
                table.Delete();
            else
                table.MoveNext(-1);
        }
        ASSERT_TRUE(table.Close());
    }
    CFlatFile table;
    ASSERT_TRUE(table.Open(&file, "", ""));
    // One number in ten ends in 7, so 500 of the 5000 rows are gone.
    EXPECT_EQ(table.GetRecordCount(), 4500);
    LONG expected = 0;
    for (table.MoveFirst(-1); !table.IsEOF(); table.MoveNext(-1), ++expected) {
        // Jumps over the number that was deleted: after row 6 the counter reaches 7 and is raised
        // to 8, the next row present. The last row, 4999, then leaves it at 5000.
        if (expected % 10 == 7) ++expected;
        ASSERT_EQ(TextOf(table, 0), std::to_string(expected));
        if (expected % 3 == 0)
            ASSERT_TRUE(IsNull(table, 1));
        else
            ASSERT_EQ(TextOf(table, 1), std::to_string(expected));
    }
    EXPECT_EQ(expected, 5000);
}

}  // namespace
}  // namespace Brenmoor::CWCache
