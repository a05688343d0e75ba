// Errors raised deep inside the columns, buffers and files reach the caller wrapped
// in the frame of every operation they cross, innermost first, each with the step
// it was at.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CWCache/BitField.h"
#include "CWCache/CodePage.h"
#include "CWCache/CounterField.h"
#include "CWCache/Failure.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/NumericFields.h"
#include "CWCache/VariableFields.h"
#include "CWCache/testing/StubTable.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::CWCache {
namespace {

// One expected frame; the test builds an Activity element from the two texts and looks for it in
// the error description.
struct Frame {
    const char* name;
    const char* action;  // "" when the frame had no step yet
};

// A memory file `size` bytes long.
void Fill(CMemoryFile& file, LONG size) {
    const std::string bytes(static_cast<size_t>(size), '\x01');
    LONG written = 0;
    file.Write(bytes.data(), size, &written);
}

// A file whose reads fail with an exception of the family.
class ThrowingFile : public CVirtualFile {
public:
    bool Open(const char*, const char*) override { return true; }
    bool Close() override { return true; }
    bool Seek(LONG) override { return true; }
    // The only member that throws. Opening, seeking and a length of 10 succeed, so a copy gets as
    // far as reading.
    bool Read(void*, LONG, LONG*) override { CWC_THROW("disk gone"); }
    bool Write(const void*, LONG, LONG*) override { return false; }
    bool GetLength(LONG* length) override {
        *length = 10;
        return true;
    }
    const char* GetLastErrorText() override { return ""; }
};

// A one-column, one-row table whose values cannot be read.
class ThrowingTable : public StubTable {
public:
    ThrowingTable() { m_fieldCount = 1; }
    // The one field, the one record and the working Position exist to bring GetRecords as far as
    // this call.
    bool GetValue(LONG, VARIANT*) override { CWC_THROW("value gone"); }
    using StubTable::GetValue;
    bool IsEOF() override { return false; }
    bool Position(LONG) override { return true; }
    LONG GetRecordCount() override { return 1; }
};

// Each case runs one failing operation, and the exception it throws is checked twice: its root
// description must begin with the given text, and its full description must contain the expected
// frames in order. A case that throws nothing leaves both strings empty and fails the root check,
// since no expected root is empty.
TEST(ErrorFrames, ErrorsCarryTheFramesTheyCrossed) {
    struct Case {
        const char* label;
        std::function<void()> fail;
        const char* root;  // start of the root description
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"fetch past the records",
         [] {
             // Stores a single row at index 0, so fetching row 3 asks for a position past the end.
             CStringField text;
             text.SetSize(0);
             text.SetValue("a");
             text.Update(true, 0, 1);
             text.Fetch(3);
         },
         "Overrun",
         {{"CVariableField::Fetch", "Get position"}}},
        {"buffer copy of a negative length",
         [] {
             // The expected root text shows that the -1 reaches the allocation request itself.
             CMemBuffer buffer;
             buffer.Copy("x", -1);
         },
         "realloc(-1) returned NULL",
         {{"CMemBuffer::Copy", "Set Size"}}},
        {"extraction past the end of the file",
         [] {
             // The data offset of 100 lies beyond the file's 50 bytes, so the seek fails before
             // anything is read. The file's frame comes first because the column calls into the
             // file.
             CMemoryFile file;
             Fill(file, 50);
             CLongField numbers;
             numbers.SetDataOffset(100);
             CSpanList spans;
             spans.Add(0, 2);
             std::vector<SeekPair> seekList;
             numbers.ExtractField(spans, 2, file, seekList);
         },
         "Seek Failed",
         {{"CVirtualFile::BulkSeekRead", "Seek"}, {"CFixedField::ExtractField", "Bulk Seek Read"}}},
        {"short read of a variable column's offsets",
         [] {
             // Six bytes are too few for the offsets of two rows, so the failure comes in the
             // header, before any text is read.
             CMemoryFile file;
             Fill(file, 6);
             CStringField text;
             text.SetDataOffset(0);
             text.ReadField(file, 0, 2, 2);
         },
         "Read Error",
         {{"CVariableField::ReadField", "Read Header"}}},
        {"short read of a bit column",
         [] {
             // Even packed eight to a byte, twenty rows need three bytes, and the file holds one.
             CMemoryFile file;
             Fill(file, 1);
             CBitField bits;
             bits.SetDataOffset(0);
             bits.ReadField(file, 0, 20, 20);
         },
         "Read Error",
         {{"CBitFieldBase::ReadField", "Read"}}},
        {"counter rewritten with another number",
         [] {
             // The insert stores 1 in row 0. The rewrite then offers 5, which Update refuses
             // because the identity flag is on by default. The expected action is empty because
             // Update passes no step to its catch.
             CCounterField ids;
             ids.SetValue(static_cast<LONG>(1));
             ids.Update(true, 0, 1);
             ids.SetValue(static_cast<LONG>(5));
             ids.Update(false, 0, 1);
         },
         "Counter Field Update Value Mismatch",
         {{"CCounterField::Update", ""}}},
        {"image copied from a failing file",
         [] {
             ThrowingFile source;
             CMemoryFile image;
             image.Copy(&source, nullptr);
         },
         "disk gone",
         {{"CMemoryFile::Copy", ""}}},
        {"record array of a table whose values fail",
         [] {
             ThrowingTable table;
             VARIANT rows;
             // Puts the output variant in a defined empty state before it is handed over.
             VariantInit(&rows);
             table.GetRecords(0, 1, &rows);
         },
         "value gone",
         {{"CVirtualTable::GetRecords", ""}}},
    };
    for (const Case& c : cases) {
        // Adds the label to failure messages, as all cases share the same checks.
        SCOPED_TRACE(c.label);
        std::string description, root;
        try {
            c.fail();
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            description = ToNarrow(e.GetSingleStringDescription().c_str());
            root = ToNarrow(e.GetRootErrorDescription().c_str());
        }
        // rfind from position 0 is a prefix test, so the root text may go on after the expected
        // start.
        EXPECT_EQ(root.rfind(c.root, 0), 0u) << root;
        size_t at = 0;
        for (const Frame& frame : c.frames) {
            // The action is part of the searched text, so the right operation with a wrong step
            // does not match.
            const std::string line = std::string("<Activity name=\"") + frame.name +
                                     "\" action=\"" + frame.action + "\" />";
            const size_t found = description.find(line, at);
            // Stops the test, leaving later cases unrun, because the position below would be
            // meaningless without a match.
            ASSERT_NE(found, std::string::npos) << line << "\nin\n" << description;
            // Searching on from behind the match enforces the order, while other text may stand
            // between frames.
            at = found + line.size();
        }
    }
}

}  // namespace
}  // namespace Brenmoor::CWCache
