/*
 * Checks the table format by writing columns to a memory file and comparing bytes, and by reading
 * images typed by hand, so no disk is involved. Image and ReadImage carry bytes out of and into
 * such a file, and Insert stores the value last set on a column. Most tests run ReadTableHeader
 * and then ReadTableData, the order the reader needs. The expected images spell out offsets, body
 * lengths and marks, so a change of the format shows up here first.
 */
#include "CWCache/TableFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "CWCache/CounterField.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/Testing.h"

namespace Brenmoor::CWCache {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// The length is passed explicitly because an image is full of zero bytes, at which a C string
// would end.
std::string Image(CMemoryFile& file) {
    LONG length = 0;
    file.GetLength(&length);
    return std::string(reinterpret_cast<const char*>(file.GetData()), static_cast<size_t>(length));
}

// SetValue must come first; Update then stores that value as the given row. A failed assertion
// leaves only this helper, and the calling test goes on.
void Insert(CVirtualField& column, LONG row) { ASSERT_TRUE(column.Update(true, row, row + 1)) << column.GetErrorText(); }

TEST(TableFormat, WritesTheWorkedExampleByteForByte) {
    FieldList columns;
    CVirtualField* code = AddColumn(columns, "Code", 0, 0, false);
    // Nullable and of a fixed width, so this call adds two entries, Qty and #IsNullQty.
    CVirtualField* qty = AddColumn(columns, "Qty", 5, 0, true);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(qty, nullptr);
    code->SetValue("ab");
    Insert(*code, 0);
    qty->SetValue(static_cast<SHORT>(7));
    Insert(*qty, 0);
    code->SetValue(static_cast<const char*>(nullptr));  // not nullable: stored as length 0 all the same
    Insert(*code, 1);
    qty->SetValue("");
    ASSERT_TRUE(qty->SetNull(true));
    Insert(*qty, 1);
    CPropertyBag properties;
    VARIANT rev;
    VariantInit(&rev);
    rev.vt = VT_I4;
    rev.lVal = 7;
    properties.Set("Rev", &rev, true);

    CMemoryFile file;
    ASSERT_TRUE(WriteTableFile(file, columns, 2, properties, 4096));
    // The first line counts the companion as a column. Code was added with width 0 but is written
    // with 3, the length of its body "ab" with the closing zero.
    std::string expected = "3,2\r\nCode,0,3\r\nQty,5,2,Nullable\r\n#IsNullQty,13,1\r\nRev,7,VT_I4\r\n.\r\n";
    // The lines take 5 + 10 + 18 + 17 + 13 + 3 bytes.
    ASSERT_EQ(expected.size(), 66u);
    // Row 0 starts at 0 and row 1 at 3. As 3 is also the body length, row 1 has no bytes at all.
    expected += std::string("\x00\x00\x00\x00\x03\x00\x00\x00", 8);  // Code's offsets
    expected += std::string("\x03\x00\x00\x00", 4);                  // its body length
    expected += std::string("ab\x00", 3);                            // its body
    expected += std::string("\x07\x00\x00\x00", 4);                  // Qty
    // Row 0 is the lowest bit, so 2 says that row 1 is null.
    expected += std::string("\x02", 1);                              // #IsNullQty
    expected += std::string(4096 - expected.size(), '\0');
    EXPECT_EQ(Image(file), expected);

    FieldList back;
    CPropertyBag backProperties;
    const TableHeader header = ReadTableHeader("Example", file, back, backProperties);
    EXPECT_EQ(header.recordCount, 2);
    EXPECT_EQ(header.headerLength, 66);
    ReadTableData("Example", file, back, header);
    ASSERT_EQ(back.size(), 3u);
    CSimpleString text;
    back[0]->Fetch(0);
    back[0]->GetValue(text);
    EXPECT_STREQ(text.c_str(), "ab");
    back[0]->Fetch(1);
    // The column has no companion and is not nullable; the empty entry alone makes the row read as
    // null.
    EXPECT_TRUE(back[0]->IsNull());
    back[1]->Fetch(0);
    SHORT value = 0;
    back[1]->GetValue(&value);
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(back[1]->IsNull());
    back[1]->Fetch(1);
    EXPECT_TRUE(back[1]->IsNull());
}

TEST(TableFormat, ReadsFilesWhoseOffsetsDoNotStartAtZeroAndOtherLineEnds) {
    // A column declared with width 2 starts its body with 2 unused bytes.
    const std::string data = std::string("\x02\x00\x00\x00", 4) + std::string("\x05\x00\x00\x00", 4) +
                             std::string("\x00\x00xy\x00", 5);
    // "\n\r" has to pass as one line end, as a second one would be refused as a blank line.
    for (const char* eol : {"\r\n", "\n", "\n\r"}) {
        // The 5 is the length of the body, its 2 unused bytes included, and the offset 2 in the
        // data skips them.
        const std::string text = std::string("1,1") + eol + "T,0,5" + eol + "." + eol + data;
        CMemoryFile file;
        LONG written = 0;
        file.Write(text.data(), static_cast<LONG>(text.size()), &written);
        FieldList columns;
        CPropertyBag properties;
        const TableHeader header = ReadTableHeader("T", file, columns, properties);
        ReadTableData("T", file, columns, header);
        CSimpleString value;
        columns[0]->Fetch(0);
        columns[0]->GetValue(value);
        EXPECT_STREQ(value.c_str(), "xy") << eol;
    }
}

TEST(TableFormat, ReadsAHeaderLongerThanTheFirstWindow) {
    FieldList columns;
    for (int i = 0; i < 120; ++i) AddColumn(columns, ("Column_with_a_long_name_" + std::to_string(i)).c_str(), 2, 0, true);
    CMemoryFile file;
    ASSERT_TRUE(WriteTableFile(file, columns, 0, CPropertyBag(), 4096));
    FieldList back;
    CPropertyBag properties;
    const TableHeader header = ReadTableHeader("Wide", file, back, properties);
    EXPECT_GT(header.headerLength, 2048);
    // Exactly 120 columns and their companions: an attempt with a shorter window must leave
    // nothing behind.
    EXPECT_EQ(back.size(), 240u);
}

TEST(TableFormat, RefusesMalformedFilesWithAnErrorNamingTheTable) {
    const std::string pad(64, '\0');
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Each image breaks one rule, and `reason` is a piece of the message expected for it. The
    // truncated section needs 100 rows of 4 bytes but has only 64 bytes, and the body past the end
    // claims 255 bytes where none follow. The quoted name is built with its length of 19, because
    // its zero byte would end the literal early.
    const Case cases[] = {
        {"first line", "x\r\n.\r\n", "first line"},
        {"code 12", "1,0\r\nA,12,4\r\n.\r\n", "unknown field type code 12"},
        {"code 17", "1,0\r\nA,17,4\r\n.\r\n", "unknown field type code 17"},
        {"more fields than lines", "3,0\r\nA,2,4\r\n", "no end line"},
        {"blank line", "2,0\r\nA,2,4\r\n\r\nB,2,4\r\n.\r\n", "blank line"},
        {"duplicate", "2,0\r\nA,2,4\r\na,2,4\r\n.\r\n", "duplicate column name"},
        {"companion missing", "2,0\r\nA,2,4,Nullable\r\nB,2,4\r\n.\r\n", "missing null companion"},
        {"no end line", "1,0\r\nA,2,4\r\nP,1\r\n", "no end line"},
        {"truncated section", "1,100\r\nA,2,4\r\n.\r\n" + pad, "runs past the end"},
        {"body past the end", "1,1\r\nA,0,9\r\n.\r\n" + std::string("\x00\x00\x00\x00\xFF\x00\x00\x00", 8), "runs past the end"},
        {"descending offsets",
         "1,2\r\nA,0,4\r\n.\r\n" + std::string("\x03\x00\x00\x00\x01\x00\x00\x00\x04\x00\x00\x00", 12) + "abcd",
         "Corrupt offsets"},
        {"negative width", "1,0\r\nA,1,-4\r\n.\r\n", "invalid width"},
        {"zero byte in a quoted name", std::string("1,0\r\n\"A\0B\",2,4\r\n.\r\n", 19),
         "zero byte"},
    };
    for (const Case& c : cases) {
        CMemoryFile file;
        LONG written = 0;
        file.Write(c.text.data(), static_cast<LONG>(c.text.size()), &written);
        // Both calls run inside the lambda, since the descending offsets 3 and 1 pass the header
        // checks and are noticed only when the column is loaded.
        const std::string message = Testing::ThrownMessage([&] {
            FieldList columns;
            CPropertyBag properties;
            const TableHeader header = ReadTableHeader("Orders", file, columns, properties);
            ReadTableData("Orders", file, columns, header);
        });
        EXPECT_THAT(message, HasSubstr("Table file 'Orders'")) << c.name;
        EXPECT_THAT(message, HasSubstr(c.reason)) << c.name;
        // Located by the module's file, never by a path of the machine that built it.
        EXPECT_THAT(message, EndsWith(" of file CWCache/TableFormat.cc\r\n")) << c.name;
    }
}

// Truncated and corrupted copies of a valid file: the reader answers with a
// clean error or a table, never a crash or a read out of bounds.
TEST(TableFormat, SurvivesTruncatedAndCorruptedFiles) {
    // Six calls give eight entries. Name is nullable but variable and gets no companion; Qty and
    // Flag do. The indexes are therefore 0 Name, 1 Wide, 2 Blob, 3 Qty, 5 Flag and 7 Code.
    FieldList columns;
    AddColumn(columns, "Name", 0, 0, true);
    AddColumn(columns, "Wide", 7, 0, false);
    AddColumn(columns, "Blob", 9, 0, false);
    AddColumn(columns, "Qty", 2, 0, true);
    AddColumn(columns, "Flag", 13, 0, true);
    AddColumn(columns, "Code", 1, 6, false);
    for (LONG row = 0; row < 12; ++row) {
        columns[0]->SetValue(row % 3 == 0 ? static_cast<const char*>(nullptr) : "text");
        columns[1]->SetValue(u"wide");
        // The blobs are 0, 1 and 2 bytes long in turn, so empty entries are among them.
        columns[2]->SetBytes("\x01\x02", row % 3);
        columns[3]->SetValue(row);
        columns[5]->SetValue(row % 2 == 0);
        columns[7]->SetValue("abcdefgh");
        for (auto& column : columns)  // companions are fed by their columns
            if (std::strncmp(column->GetName(), "#IsNull", 7) != 0) column->Update(true, row, row + 1);
    }
    CMemoryFile original;
    // Minimum size 0 leaves out the padding, so that cuts and changed bytes hit the header or the
    // sections and not filler.
    ASSERT_TRUE(WriteTableFile(original, columns, 12, CPropertyBag(), 0));
    const std::string image = Image(original);
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = image;
        // Every third round cuts the file to a random shorter length, which may be 0; the others
        // overwrite one to four bytes.
        if (round % 3 == 0) {
            bytes.resize(rng() % bytes.size());
        } else {
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
                bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
        }
        CMemoryFile file;
        LONG written = 0;
        file.Write(bytes.data(), static_cast<LONG>(bytes.size()), &written);
        try {
            FieldList back;
            CPropertyBag properties;
            const TableHeader header = ReadTableHeader("Fuzz", file, back, properties);
            ReadTableData("Fuzz", file, back, header);
            CSimpleString text;
            // A damaged file may still be accepted, so every cell is fetched as well. Only
            // XAbcBase counts as a clean refusal; any other exception fails the test.
            for (LONG row = 0; row < header.recordCount; ++row)
                for (auto& column : back) {
                    column->Fetch(row);
                    text.Empty();
                    column->GetValue(text);
                }
        } catch (const Brenmoor::CoreLibrary::XAbcBase&) {
        }
    }
}

// Reads a hand-made table file image.
TableHeader ReadImage(const std::string& text, FieldList& columns, CPropertyBag& properties,
                      CMemoryFile& file) {
    // Runs both reading steps, so the columns hold their records on return. The caller supplies
    // the file and with it decides how long it lives.
    LONG written = 0;
    file.Write(text.data(), static_cast<LONG>(text.size()), &written);
    const TableHeader header = ReadTableHeader("T", file, columns, properties);
    ReadTableData("T", file, columns, header);
    return header;
}

// The unused lead of a variable column's body reaches the file as zeros, never
// as whatever the heap held before (here: a freed block full of 0xA5 bytes).
TEST(TableFormat, LeadBytesOfVariableColumnsAreWrittenAsZeros) {
    for (LONG code : {0, 7, 9}) {
        for (LONG width : {5, 64, 200}) {
            void* dirty = std::malloc(16384);
            std::memset(dirty, 0xA5, 16384);
            std::free(dirty);
            // The columns are made right after the block was freed, so that their buffers may be
            // given that same memory.
            FieldList columns;
            CVirtualField* column = AddColumn(columns, "V", code, width, false);
            column->SetValue("x");
            Insert(*column, 0);
            CMemoryFile file;
            ASSERT_TRUE(WriteTableFile(file, columns, 1, CPropertyBag(), 0));
            const std::string image = Image(file);
            // No earlier header line contains a dot, so the first match is the end line. Behind it
            // come 3 bytes of that line, 4 of the only offset and 4 of the body length.
            const size_t body =
                image.find(".\r\n") + 3 + 8;  // after one offset and the body length
            // Without this check a body that is too short would make `substr` return fewer bytes
            // and blur the reason for the failure.
            ASSERT_LE(body + width, image.size());
            EXPECT_EQ(image.substr(body, static_cast<size_t>(width)),
                      std::string(static_cast<size_t>(width), '\0'))
                << "code " << code << " width " << width;
        }
    }
}

// A table without rows keeps its variable column's declared lead: the first
// insert after reopening lands where it would have before.
TEST(TableFormat, ReopenedEmptyTableKeepsTheDeclaredLeadOfVariableColumns) {
    FieldList columns;
    CPropertyBag properties;
    CMemoryFile original;
    // With no rows the 5 is not a body length but the number of unused bytes the body is to start
    // with.
    ReadImage("1,0\r\nTxt,0,5\r\n.\r\n" + std::string(64, '\0'), columns, properties, original);
    columns[0]->SetValue("x");
    Insert(*columns[0], 0);
    CMemoryFile file;
    ASSERT_TRUE(WriteTableFile(file, columns, 1, properties, 0));
    // The value goes in at offset 5 behind the lead, and "x" with its closing zero brings the
    // body, and so the written width, to 7.
    const std::string expected = "1,1\r\nTxt,0,7\r\n.\r\n" +
                                 std::string("\x05\x00\x00\x00\x07\x00\x00\x00", 8) +
                                 std::string("\x00\x00\x00\x00\x00x\x00", 7);
    EXPECT_EQ(Image(file), expected);
}

// Only a line exactly as this code writes a counter mark is one; every other
// line, one that merely starts with "#LastCounter" included, is a property
// that survives a rewrite.
TEST(TableFormat, ForeignLastCounterLinesAreOrdinaryProperties) {
    // Three of the four lines fail as marks: the X line has two fields, the Name line names a
    // column that is no counter, and the first Id line has no type. Only "#LastCounterId,3,VT_I4"
    // is one.
    const std::string text =
        "2,0\r\nId,14,4\r\nName,0,0\r\n#LastCounterX,abc\r\n#LastCounterName,7,VT_I4\r\n#"
        "LastCounterId,9\r\n"
        "#LastCounterId,3,VT_I4\r\n.\r\n";
    FieldList columns;
    CPropertyBag properties;
    CMemoryFile original;
    ReadImage(text, columns, properties, original);
    CSimpleString value;
    ASSERT_TRUE(properties.GetText("#LastCounterX", value));
    EXPECT_STREQ(value.c_str(), "abc");
    ASSERT_TRUE(properties.GetText("#LastCounterName", value));
    EXPECT_STREQ(value.c_str(), "7");
    // The value 9 also shows that the real mark, which comes later under the same name, did not
    // reach the properties.
    ASSERT_TRUE(properties.GetText("#LastCounterId", value));
    EXPECT_STREQ(value.c_str(), "9");
    // Setting 0 asks the counter for its next number.
    columns[0]->SetValue(static_cast<LONG>(0));
    Insert(*columns[0], 0);
    columns[1]->SetValue("n");
    Insert(*columns[1], 0);
    LONG id = 0;
    columns[0]->Fetch(0);
    columns[0]->GetValue(&id);
    EXPECT_EQ(id, 4);  // after the mark 3, not after the property 9
    CMemoryFile rewritten;
    ASSERT_TRUE(WriteTableFile(rewritten, columns, 1, properties, 0));
    const std::string image = Image(rewritten);
    // The insert raised the mark from 3 to 4, while the property of the same name keeps its 9. The
    // line ends around each text make sure that whole lines are matched.
    for (const char* line : {"\r\n#LastCounterX,abc\r\n", "\r\n#LastCounterName,7,VT_I4\r\n",
                             "\r\n#LastCounterId,9\r\n", "\r\n#LastCounterId,4,VT_I4\r\n"})
        EXPECT_THAT(image, HasSubstr(line));
}

TEST(TableFormat, CountersKeepTheirHighWaterMarkAcrossAFile) {
    FieldList columns;
    // The cast holds because code 14 creates a CCounterField.
    auto* id = static_cast<CCounterField*>(AddColumn(columns, "Id", 14, 0, false));
    // The rows get the numbers 1, 2 and 3.
    for (LONG row = 0; row < 3; ++row) {
        id->SetValue(static_cast<LONG>(0));
        Insert(*id, row);
    }
    // The range is rows 2 up to but not including 3, so two rows remain while the high-water mark
    // stays at 3.
    id->Delete(2, 3);  // number 3 is gone
    CMemoryFile file;
    ASSERT_TRUE(WriteTableFile(file, columns, 2, CPropertyBag(), 4096));
    FieldList back;
    CPropertyBag properties;
    const TableHeader header = ReadTableHeader("Ids", file, back, properties);
    ReadTableData("Ids", file, back, header);
    CSimpleString mark;
    EXPECT_FALSE(properties.GetText("#LastCounterId", mark));  // not a table property
    back[0]->SetValue(static_cast<LONG>(0));
    // The new row is stored behind the two that were read back. Their highest number is 2, so only
    // the mark from the header can lead to 4.
    Insert(*back[0], 2);
    back[0]->Fetch(2);
    LONG value = 0;
    back[0]->GetValue(&value);
    EXPECT_EQ(value, 4);  // 3 was given before and is not given again
}

}  // namespace
}  // namespace Brenmoor::CWCache
