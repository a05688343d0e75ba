// Fuzz target: a table file image opened, changed, committed and reopened (CFlatFile,
// the table file format).
//
// The input is the whole file. Checked: a file that does not open is refused with a
// reason and never written; a table that opens reads every row, takes an edit of its
// first row and a new row, commits, and the committed file reopens with the same
// columns, the same rows and the new one.
#include <cstdint>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/testing/ImageFile.h"
#include "fuzz/FuzzErrors.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::CWCache;
using Brenmoor::CWCache::Testing::ImageFile;

namespace {

// Rows beyond this many are counted, not compared: a file may declare many rows of
// columns that take no bytes.
constexpr LONG kRowsCompared = 200;

struct Snapshot {
    std::vector<std::string> columns;  // name, type, declared width, nullable
    std::vector<std::string> rows;     // the values of the rows compared
    LONG count = 0;
};

std::string Value(CFlatFile& table, LONG column) {
    VARIANT v;
    VariantInit(&v);
    table.GetValue(column, &v);
    const bool null = v.vt == VT_NULL || v.vt == VT_EMPTY;
    VariantClear(&v);
    CSimpleString text;
    table.GetValue(column, text);
    return null ? "<null>" : std::string(Text(text));
}

// The width a column's kind takes from its declaration; the width of texts, byte
// arrays and bits follows from what they hold.
LONG DeclaredWidth(CFlatFile& table, LONG column) {
    const LONG code = table.GetFieldType(column);
    return code == 0 || code == 7 || code == 9 || code == 13 ? 0 : table.GetFieldWidth(column);
}

Snapshot Take(CFlatFile& table) {
    Snapshot s;
    for (LONG c = 0; c < table.GetFieldCount(); ++c)
        s.columns.push_back(std::string(table.GetFieldName(c)) + "," +
                            std::to_string(table.GetFieldType(c)) + "," +
                            std::to_string(DeclaredWidth(table, c)) + "," +
                            (table.IsFieldNullable(c) ? "null" : "not null"));
    s.count = table.GetRecordCount();
    for (LONG r = 0; r < s.count && r < kRowsCompared; ++r) {
        FUZZ_CHECK(table.Position(r), "every row can be reached");
        std::string row;
        for (LONG c = 0; c < table.GetFieldCount(); ++c) row += Value(table, c) + "|";
        s.rows.push_back(row);
    }
    return s;
}

std::string Image(const ImageFile& file) {
    return std::string(file.Bytes().begin(), file.Bytes().end());
}

// Edits the first row (values unchanged) and adds one; answers whether one was added.
// A new row may be refused with the table store's own error (a counter column that
// has run out of values), which leaves the table as it was.
bool Change(CFlatFile& table) {
    if (table.GetRecordCount() > 0 && table.Position(0) && table.Edit()) table.Update();
    try {
        return table.AddNew(false) && table.Update();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        return false;
    }
}

void Run(const std::string& input) {
    ImageFile file;
    file.SetPath("Data\\Fuzz");
    LONG written = 0;
    file.Open("", "wb");
    file.Write(input.data(), static_cast<LONG>(input.size()), &written);
    file.Close();

    Snapshot before;
    bool added = false;
    {
        CFlatFile table;
        if (!table.Open(&file, "", "")) {
            FUZZ_CHECK(table.GetLastError().Length() > 0, "a refused file says why");
            FUZZ_CHECK(Image(file) == input, "a refused file is never written");
            return;
        }
        before = Take(table);
        // A table without columns has no rows to add.
        added = Change(table) && table.GetFieldCount() > 0;
        FUZZ_CHECK(table.Commit(4096), "a table that opened commits");
    }
    CFlatFile table;
    if (!table.Open(&file, "", "")) {
        const std::u16string reason(table.GetLastError().c_str() ? table.GetLastError().c_str()
                                                                 : u"");
        std::fprintf(stderr, "%s\n", Brenmoor::Platform::WideToUtf8(reason).c_str());
        FUZZ_CHECK(false, "a committed table reopens");
    }
    Snapshot after = Take(table);
    FUZZ_CHECK(after.columns == before.columns, "the columns survive a commit");
    FUZZ_CHECK(after.count == before.count + (added ? 1 : 0),
               "a commit keeps every row and adds the new one");
    after.rows.resize(before.rows.size());
    FUZZ_CHECK(after.rows == before.rows, "the rows survive a commit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Open refuses a bad file by its answer; past it nothing may fail.
    try {
        Run(std::string(Brenmoor::Fuzz::Bytes(data, size)));
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::Report(e);
        FUZZ_CHECK(false, "a table that opened is read, changed and committed without failing");
    }
    return 0;
}
