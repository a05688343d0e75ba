/*
 * Turns a list of columns into a table file image and back. Writing formats the header in memory
 * and then lets each column append its own section. Reading takes two calls in a fixed order:
 * ReadTableHeader parses the text, creates the columns through AddColumn and gives each its data
 * offset, and ReadTableData then loads the records from there. Both directions rely on a null
 * companion standing directly after its column. Malformed input ends in Refuse, which throws,
 * while a failed write is reported as false.
 */
#include "CWCache/TableFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CWCache/BitField.h"
#include "CWCache/CharField.h"
#include "CWCache/CodePage.h"
#include "CWCache/CounterField.h"
#include "CWCache/CsvList.h"
#include "CWCache/DateTimeField.h"
#include "CWCache/Failure.h"
#include "CWCache/GuidFields.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/NumericFields.h"
#include "CWCache/VarTypeNames.h"
#include "CWCache/VariableFields.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::CWCache {

namespace {

// This must stay an array: `sizeof` minus one is used as the length of the prefix, which a pointer
// would not give.
constexpr char kCounterPrefix[] = "#LastCounter";
constexpr char kCompanionPrefix[] = "#IsNull";

// The section of these kinds is one 4-byte offset per row, a 4-byte body length and the body. The
// size of other sections follows from the width or the bit count alone.
bool IsVariable(LONG code) { return code == 0 || code == 7 || code == 9; }
bool TakesCompanion(LONG code) { return !IsVariable(code); }

// For kinds of a set size the declared width is ignored, so a file that states another width for a
// long still gets 4. A negative declared width becomes 0.
LONG FixedWidth(LONG code, LONG declared) {
    switch (code) {
        case 2: case 3: case 14: return 4;
        case 4: case 8: case 10: case 11: return 8;
        case 5: return 2;
        case 6: return 1;
        case 15: case 16: return 16;
        case 13: return 0;
        default: return declared < 0 ? 0 : declared;
    }
}

// Companions are searched too, so a column cannot take the name of an existing one. The list keeps
// ownership of the result.
CVirtualField* FindColumn(const FieldList& columns, const char* name) {
    for (const auto& column : columns)
        if (CompareNoCaseText(column->GetName(), name) == 0) return column.get();
    return nullptr;
}

// ReadTableData looks for the opening words of this text to tell whether an error already names
// the table, so both places must change together.
[[noreturn]] void Refuse(const char* table, const std::string& reason) {
    const std::string text = std::string("Table file '") + (table ? table : "") + "' is not a valid table file: " + reason;
    CWC_THROW(text.c_str());
}

// Accepts whole numbers that fit in 32 bits, so callers may cast the result to LONG. A number too
// long for `strtoll` comes back as its largest or smallest value and fails the range test as well:
// 2147483647 passes, 2147483648 does not. `value` may have been written even when the result is
// false.
bool ReadNumber(std::string_view text, long long* value) {
    if (text.empty() || !IsIntegerText(text.data(), static_cast<int>(text.size()))) return false;
    const std::string terminated(text);  // a number's text fits in the string itself
    *value = std::strtoll(terminated.c_str(), nullptr, 10);
    return *value >= -2147483648LL && *value <= 2147483647LL;
}

// A field's text as far as a C string of it reads: up to a zero byte.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// One pass over the header text; false when the text ends before the "." line
// (more of the file is needed). Throws for a malformed header.
class HeaderParser {
public:
    // The parser keeps references and the bare text pointer, so the text, the columns and the
    // properties must outlive it.
    HeaderParser(const char* table, const char* text, int length, long long fileLength, FieldList& columns,
                 CPropertyBag& properties)
        : m_table(table), m_text(text), m_length(length), m_fileLength(fileLength), m_columns(columns),
          m_properties(properties) {}

    bool Parse(TableHeader& header);

private:
    // Moves to the next complete line; false when the text ran out.
    bool NextLine(bool first);
    CSimpleString Field(int index) const {
        CSimpleString out;
        m_reader.GetField(index, out);
        return out;
    }
    void ReadFieldLine(CVirtualField*& expectCompanionOf);
    bool ReadCounterMark(const CSimpleString& name, const CSimpleString& value,
                         const CSimpleString& type);
    void ReadPropertyLine();

    const char* m_table;
    const char* m_text;
    int m_length;
    // The length of the whole file, not of the part in `m_text`; it bounds the declared widths.
    long long m_fileLength;
    long long m_recordCount = 0;
    FieldList& m_columns;
    CPropertyBag& m_properties;
    CCsvList m_reader;
    // Marks are collected here and handed to the counters once the end line has been found.
    std::vector<std::pair<std::string, LONG>> m_counters;
};

bool HeaderParser::NextLine(bool first) {
    if (first) {
        m_reader.Init(m_text, m_length);
    } else if (!m_reader.NextLine()) {
        return false;
    }
    // A line counts only when its line end lies inside the text. Otherwise a width of 12 cut after
    // its first digit would be read as 1.
    const int end = m_reader.CurrentPosition();
    if (end == 0 || (m_text[end - 1] != '\r' && m_text[end - 1] != '\n')) return false;  // cut off
    if (m_reader.LineWasEmpty()) Refuse(m_table, "blank line in the header");
    return true;
}

// Reads one of two things: a new column, or, when `expectCompanionOf` is set, the companion line
// which must follow that column. "Qty,5,2,Nullable" sets it, and "#IsNullQty,13,1" is then only
// checked and clears it.
void HeaderParser::ReadFieldLine(CVirtualField*& expectCompanionOf) {
    if (m_reader.GetCount() < 3) Refuse(m_table, "field line without code and width");
    const std::string name(m_reader.FieldText(0));
    long long code = 0, width = 0;
    if (!ReadNumber(m_reader.FieldText(1), &code) || !ReadNumber(m_reader.FieldText(2), &width))
        Refuse(m_table, std::string("field line of '") + name.c_str() + "' has no numbers");
    const bool nullable = UpToZero(m_reader.FieldText(3)) == "Nullable";
    if (expectCompanionOf != nullptr) {
        const std::string companion = std::string(kCompanionPrefix) + expectCompanionOf->GetName();
        if (CompareNoCaseText(name.c_str(), companion.c_str()) != 0 || code != 13 || nullable)
            Refuse(m_table, "missing null companion of '" + std::string(expectCompanionOf->GetName()) + "'");
        expectCompanionOf = nullptr;
        return;  // the companion was created with its column
    }
    if (name.empty()) Refuse(m_table, "field line without a name");
    // A zero byte inside quotes would cut the name short when it is written back,
    // leaving a line that no longer reads as a field line.
    if (name.find('\0') != std::string::npos) Refuse(m_table, "zero byte in the name of a column");
    // A variable column of a table with rows takes its body length from its
    // section; without rows the width is the unused lead of its body, as when
    // the column was added. (An unknown code is neither, so it is named below.)
    const bool sized = code == 1 || (IsVariable(static_cast<LONG>(code)) && m_recordCount == 0);
    // The width is bounded before a column is made from it. A file of 4096 bytes may declare up to
    // 65536, one of 100000 bytes up to 100000.
    if (sized && (width < 0 || width > std::max<long long>(m_fileLength, 65536)))
        Refuse(m_table, "invalid width of '" + name + "'");
    // AddColumn returns null both for a used name and for an unknown code. Testing the name first
    // leaves the code as the reason for a null below.
    if (FindColumn(m_columns, name.c_str()) != nullptr)
        Refuse(m_table, "duplicate column name '" + name + "'");
    const LONG declared =
        IsVariable(static_cast<LONG>(code)) && m_recordCount > 0 ? 0 : static_cast<LONG>(width);
    CVirtualField* column = AddColumn(m_columns, name.c_str(), static_cast<LONG>(code), declared, nullable);
    if (column == nullptr) Refuse(m_table, "unknown field type code " + std::to_string(code));
    if (nullable && TakesCompanion(static_cast<LONG>(code))) expectCompanionOf = column;
}

// A counter's high-water mark exactly as this code writes it:
// "#LastCounter<counter column>,<number>,VT_I4".
bool HeaderParser::ReadCounterMark(const CSimpleString& name, const CSimpleString& value,
                                   const CSimpleString& type) {
    // Each condition that fails returns false, which makes the line a property instead of an
    // error.
    if (name.c_str() == nullptr ||
        std::strncmp(name.c_str(), kCounterPrefix, sizeof kCounterPrefix - 1) != 0 ||
        m_reader.GetCount() != 3 || type.Compare("VT_I4") != 0)
        return false;
    const char* counter = name.c_str() + sizeof kCounterPrefix - 1;
    long long mark = 0;
    // FindColumn gives null for a missing column and `dynamic_cast` gives null for a column that
    // is no counter, so one test covers both. The prefix is matched with regard to case, the
    // column name without.
    if (dynamic_cast<CCounterField*>(FindColumn(m_columns, counter)) == nullptr ||
        !ReadNumber(std::string_view(Text(value), value.GetLength()), &mark))
        return false;
    m_counters.emplace_back(counter, static_cast<LONG>(mark));
    return true;
}

void HeaderParser::ReadPropertyLine() {
    const CSimpleString name = Field(0);
    // A line with a single field serves as its own value, and a line with fewer than three fields
    // passes a null type.
    const CSimpleString value = m_reader.GetCount() >= 2 ? Field(1) : name;
    const CSimpleString type = Field(2);
    // Any other line, "#LastCounter..." ones included, is a table property.
    if (ReadCounterMark(name, value, type)) return;
    m_properties.ReadLine(name, value, m_reader.GetCount() >= 3 ? type.c_str() : nullptr);
}

bool HeaderParser::Parse(TableHeader& header) {
    // ReadTableHeader parses again from the start with a longer text, so whatever a shorter
    // attempt left behind has to go first.
    m_columns.clear();
    m_properties.Clear();
    if (!NextLine(true)) return false;
    long long fieldCount = 0, recordCount = 0;
    if (m_reader.GetCount() != 2 || !ReadNumber(m_reader.FieldText(0), &fieldCount) ||
        !ReadNumber(m_reader.FieldText(1), &recordCount) || fieldCount < 0 || recordCount < 0)
        Refuse(m_table, "the first line is not a field count and a record count");
    // Must be set before the field lines are read, since the meaning of a variable column's width
    // depends on whether there are rows.
    m_recordCount = recordCount;
    CVirtualField* expectCompanionOf = nullptr;
    // The count covers companion lines too: "3,2" stands for Code, Qty and #IsNullQty. A count far
    // above the real number of lines does no more than run out of text.
    for (long long i = 0; i < fieldCount; ++i) {
        if (!NextLine(false)) return false;
        ReadFieldLine(expectCompanionOf);
    }
    // Catches a nullable column on the last field line, where no further line was there to be
    // checked.
    if (expectCompanionOf != nullptr) Refuse(m_table, "missing null companion");
    if (static_cast<long long>(m_columns.size()) != fieldCount) Refuse(m_table, "field count does not match");
    for (;;) {
        if (!NextLine(false)) return false;
        if (m_reader.GetCount() == 1 && m_reader.FieldText(0).starts_with('.')) break;
        ReadPropertyLine();
    }
    // All columns exist by now.
    for (const auto& [name, mark] : m_counters)
        if (auto* counter = dynamic_cast<CCounterField*>(FindColumn(m_columns, name.c_str()))) counter->SetHighWater(mark);
    header.recordCount = static_cast<LONG>(recordCount);
    // The position just behind the end line is where the first section starts.
    header.headerLength = m_reader.CurrentPosition();
    return true;
}

// Reads from the start of the file and refuses a short read. Size 0 gives an empty text without
// touching the file.
std::string ReadHead(const char* table, CVirtualFile& file, LONG size) {
    std::string head(static_cast<size_t>(size), '\0');
    LONG got = 0;
    if (size > 0 && (!file.Seek(0) || !file.Read(head.data(), size, &got) || got != size))
        Refuse(table, "the file cannot be read");
    return head;
}

// Sets every column's data offset, checking that the sections fit the file.
void PlaceSections(const char* table, CVirtualFile& file, FieldList& columns, const TableHeader& header,
                   long long fileLength) {
    // The sums are done in 64 bits, because a row count from the file times a width can exceed 32.
    // In a file with a 66-byte header and 2 rows, a text column with a 3-byte body takes 8 + 4 + 3
    // = 15 bytes, a short column 4 and its companion 1, so they start at 66, 81 and 85.
    const long long n = header.recordCount;
    long long offset = header.headerLength;
    for (auto& column : columns) {
        column->SetDataOffset(offset);
        if (n == 0) continue;  // no sections at all
        long long size = 0;
        if (IsVariable(column->GetTypeCode())) {
            std::uint32_t body = 0;
            LONG got = 0;
            // The body length stands behind the n offsets. It is tested against the file length
            // before the seek, which also makes the cast to LONG lossless.
            const long long at = offset + 4 * n;
            if (at + 4 > fileLength || !file.Seek(static_cast<LONG>(at)) || !file.Read(&body, 4, &got) || got != 4)
                Refuse(table, "column '" + std::string(column->GetName()) + "' runs past the end of the file");
            size = 4 * n + 4 + body;
        } else if (column->GetTypeCode() == 13) {
            // One bit per row, rounded up to whole bytes: 8 rows take 1 byte, 9 rows take 2.
            size = (n + 7) / 8;
        } else {
            size = static_cast<long long>(column->GetWidth()) * n;
        }
        if (offset + size > fileLength)
            Refuse(table, "column '" + std::string(column->GetName()) + "' runs past the end of the file");
        offset += size;
    }
}

}  // namespace

// The caller owns the result. Only codes 1 to 6, 8 and 13 have a separate not-null class; the
// other kinds ignore `nullable` here and learn it from SetNullField in AddColumn.
CVirtualField* CreateField(LONG code, bool nullable) {
    switch (code) {
        case 0: return new CStringField();
        case 1: return nullable ? new CCharFieldBase() : new CCharField();
        case 2: return nullable ? static_cast<CVirtualField*>(new CLongFieldBase()) : new CLongField();
        case 3: return nullable ? static_cast<CVirtualField*>(new CFloatFieldBase()) : new CFloatField();
        case 4: return nullable ? static_cast<CVirtualField*>(new CDoubleFieldBase()) : new CDoubleField();
        case 5: return nullable ? static_cast<CVirtualField*>(new CShortFieldBase()) : new CShortField();
        case 6: return nullable ? static_cast<CVirtualField*>(new CByteFieldBase()) : new CByteField();
        case 7: return new CBSTRField();
        case 8: return nullable ? static_cast<CVirtualField*>(new CCurrencyFieldBase()) : new CCurrencyField();
        case 9: return new CVariableField();
        case 10: case 11: return new CDateTimeFieldBase(code);
        case 13: return nullable ? new CBitFieldBase() : new CBitField();
        case 14: return new CCounterField();
        case 15: return new CGUIDFieldBase();
        case 16: return new CGUIDCounter();
        default: return nullptr;
    }
}

CVirtualField* AddColumn(FieldList& columns, const char* name, LONG code, LONG width, bool nullable) {
    if (name == nullptr || FindColumn(columns, name) != nullptr) return nullptr;
    std::unique_ptr<CVirtualField> column(CreateField(code, nullable));
    if (!column) return nullptr;
    column->SetNames(name, nullptr, name);
    column->SetTypeCode(code);
    column->SetSize(FixedWidth(code, width));
    // The pointer stays good after the move, and when the vector grows, because only the owning
    // pointers move and not the field.
    CVirtualField* added = column.get();
    columns.push_back(std::move(column));
    if (nullable && TakesCompanion(code)) {
        const std::string companionName = std::string(kCompanionPrefix) + name;
        // The companion goes directly behind its column, the order which ReadFieldLine demands. It
        // gets no type code or size here, so those it is written with come from CBitField itself.
        std::unique_ptr<CVirtualField> companion(new CBitField());
        companion->SetNames(companionName.c_str(), nullptr, companionName.c_str());
        added->SetNullField(companion.get(), true);
        columns.push_back(std::move(companion));
    } else {
        // A variable column has no companion but still has to know whether it is nullable, since
        // that is what the header writes.
        added->SetNullField(nullptr, nullable);
    }
    return added;
}

namespace {

// The header, from the counts line to the "." line, into `header`.
bool BuildHeader(CMemoryFile& header, const FieldList& columns, LONG recordCount,
                 const CPropertyBag& properties) {
    char line[64];
    LONG written = 0;
    std::snprintf(line, sizeof line, "%i,%i\r\n", static_cast<int>(columns.size()), recordCount);
    bool ok = header.Write(line, static_cast<LONG>(std::strlen(line)), &written);
    for (const auto& column : columns) {
        // The name goes into a growing string and only the numbers into `line`, so a long name
        // cannot be cut by the 64 bytes.
        CSimpleString fieldLine(256);
        fieldLine = column->GetName();
        std::snprintf(line, sizeof line, ",%i,%i%s\r\n", column->GetTypeCode(), column->GetWidth(),
                      column->IsNullable() ? ",Nullable" : "");
        fieldLine.Append(line);
        ok = ok && header.Write(fieldLine.c_str(), fieldLine.GetLength(), &written);
    }
    ok = ok && properties.Write(header);
    for (const auto& column : columns) {
        const auto* counter = dynamic_cast<const CCounterField*>(column.get());
        // A counter that has given no number yet gets no mark line.
        if (counter == nullptr || counter->GetHighWater() <= 0) continue;
        CSimpleString mark(kCounterPrefix);
        std::snprintf(line, sizeof line, ",%i,VT_I4\r\n", counter->GetHighWater());
        mark.Append(column->GetName());
        mark.Append(line);
        ok = ok && header.Write(mark.c_str(), mark.GetLength(), &written);
    }
    return ok && header.Write(".\r\n", 3, &written);
}

}  // namespace

bool WriteTableFile(CVirtualFile& file, const FieldList& columns, LONG recordCount, const CPropertyBag& properties,
                    LONG minimumSize) {
    CMemoryFile header(1024);
    LONG length = 0, written = 0;
    bool ok = BuildHeader(header, columns, recordCount, properties) && header.GetLength(&length) &&
              file.Write(header.GetData(), length, &written) && written == length;
    // Counts what the sections should take, to find the padding. It matters only while `ok` holds,
    // as a failed write also stops the padding.
    long long total = length;
    if (recordCount > 0) {
        for (const auto& column : columns) {
            ok = ok && column->WriteData(file, recordCount);
            total += column->GetStorageSize(recordCount);
        }
    }
    static const char zeros[4096] = {};
    // An image of 86 bytes with a minimum of 4096 gets 4010 zeros in one write. An image already
    // past the minimum gets none.
    for (long long left = minimumSize - total; ok && left > 0; left -= sizeof zeros) {
        const LONG n = static_cast<LONG>(std::min<long long>(left, sizeof zeros));
        ok = file.Write(zeros, n, &written) && written == n;
    }
    return ok;
}

TableHeader ReadTableHeader(const char* tableName, CVirtualFile& file, FieldList& columns, CPropertyBag& properties) {
    LONG fileLength = 0;
    if (!file.GetLength(&fileLength)) Refuse(tableName, "the file cannot be measured");
    TableHeader header;
    // The header has no length limit: read more of the file until its end line.
    for (LONG size = std::min<LONG>(fileLength, 2048);; size = std::min<LONG>(fileLength, size * 4)) {
        // Each pass reads the head again, 2048 bytes first, then 8192 and so on up to the file
        // length. The parser points into `head`, so both are made anew in each pass.
        const std::string head = ReadHead(tableName, file, size);
        HeaderParser parser(tableName, head.data(), static_cast<int>(head.size()), fileLength, columns, properties);
        if (parser.Parse(header)) break;
        // The whole file has been seen, so more reading cannot bring an end line.
        if (size >= fileLength) Refuse(tableName, "the header has no end line");
    }
    PlaceSections(tableName, file, columns, header, fileLength);
    return header;
}

void ReadTableData(const char* tableName, CVirtualFile& file, FieldList& columns, const TableHeader& header) {
    if (header.recordCount == 0) return;
    for (auto& column : columns) {
        try {
            // This Refuse is thrown inside the `try` and lands in the handler below, which must
            // let it through unchanged.
            if (!column->ReadField(file, 0, header.recordCount, header.recordCount))
                Refuse(tableName, "column '" + std::string(column->GetName()) + "': " + column->GetErrorText());
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            const std::string cause = ToNarrow(e.GetRootErrorDescription().c_str());
            // An error that already names the table goes on as it is; any other is wrapped with
            // the table and the column. Columns loaded before the failing one keep their records.
            if (cause.find("Table file '") != std::string::npos) throw;
            Refuse(tableName, "column '" + std::string(column->GetName()) + "': " + cause);
        }
    }
}

}  // namespace Brenmoor::CWCache
