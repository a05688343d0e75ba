/*
 * Keeps a table in memory as column objects, moves a cursor over a selection of its rows, and
 * writes the table back to its file as a whole. Open reads the header and, unless the open is
 * filtered, the column data. The cursor methods turn a position into a record and fetch it into
 * the columns' current values, which the value methods read and set. Update stores those values,
 * Delete just marks a row, and Commit removes marked rows before writing. What reaches the file
 * depends on m_updatable, m_dirty and m_commitAllowed, which is lowered while the columns may
 * disagree.
 */
#include "CWCache/FlatFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "CWCache/ChangedAfterRead.h"
#include "CWCache/CodePage.h"
#include "CWCache/Failure.h"
#include "Platform/Base/Log.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

using Brenmoor::CoreLibrary::CActivity;
using Brenmoor::CoreLibrary::XAbcBase;

namespace {

// The attribute needs a declaration of its own, since GCC does not accept it after the parameter
// list of a definition. It lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Longer text is cut to 511 characters plus the terminator, because vsnprintf stops at the
    // size it is given. A message with a long name or path may therefore end early.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Passing null to strcmp, std::string or a %s conversion is undefined behaviour, so optional names
// go through here first; a null then compares and prints as empty text.
const char* Text(const char* s) { return s == nullptr ? "" : s; }

// The column interface keeps a column's qualifier and source name without
// handing them out; the engine matches on them.
struct ColumnNames : CVirtualField {
    // Naming the inherited member through ColumnNames satisfies the access rule, yet the resulting
    // pointer is a plain CVirtualField member pointer and applies to a column without a cast. The
    // returned text belongs to the column and must not be used after SetNames.
    static const char* Qualifier(const CVirtualField& f) {
        return (f.*(&ColumnNames::m_qualifier)).c_str();
    }
    static const char* Source(const CVirtualField& f) {
        return (f.*(&ColumnNames::m_sourceName)).c_str();
    }
};

}  // namespace

CFlatFile::CFlatFile() = default;

// Goes through CleanUp and Close, so changes still pending in an open table are committed here. An
// exception must not leave a destructor, or the program terminates.
CFlatFile::~CFlatFile() {
    CActivity activity("CFlatFile::~CFlatFile");
    try {
        CleanUp();
    } catch (...) {
        // Destruction must go on; the failed commit is reported, the table dropped.
        Brenmoor::CoreLibrary::ReportCaught(activity, __FILE__, __LINE__);
    }
    // CleanUp clears the properties too, but not when Close throws before it gets there; this call
    // covers that path.
    m_properties.Clear();
}

// ---- Columns ----

bool CFlatFile::CheckIndex(LONG index) {
    if (index >= 0 && index < static_cast<LONG>(m_columns.size())) return true;
    SetLastError(Format("Field(%i) not found", index).c_str());
    return false;
}

// Returns null for an index out of range and, unlike CheckIndex, records no error, so the lookups
// built on it answer -1 or false without a message. The pointer is good until the column is
// removed or the table is reset.
CVirtualField* CFlatFile::GetField(LONG index) const {
    return index >= 0 && index < static_cast<LONG>(m_columns.size()) ? m_columns[index].get() : nullptr;
}

// A companion stands directly after its column, so asking the left neighbour is enough and column
// 0 cannot be one. The upper bound is not checked: index must be below the column count.
bool CFlatFile::IsCompanion(LONG index) const {
    return index > 0 && m_columns[index - 1]->GetNullField() == m_columns[index].get();
}

LONG CFlatFile::AddField(const char* qualifier, const char* sourceName, const char* name, LONG typeCode, LONG width,
                         bool nullable) {
    CActivity activity("CFlatFile::AddField");
    CActivity main("main", &activity);
    try {
        const LONG oldCount = m_fieldCount;
        // CreateColumn returns the existing index when the name is taken. With three columns
        // before the call, 0 to 2 is an old column whose rows must be left alone, and 3 is the new
        // one, nullable or not.
        const LONG index = CreateColumn(qualifier, sourceName, name, typeCode, width, nullable);
        // Rows already in the table get the empty value in the new column, so
        // every column keeps one value per row.
        if (index >= oldCount && m_recordCount > 0) {
            main.SetAction("Fill Records");
            CVirtualField& column = *m_columns[index];
            if (!SetEmptyValue(column) || !FillColumn(column)) return -1;
        }
        return index;
    }
    CW_CATCH_INNER(main)
}

LONG CFlatFile::CreateColumn(const char* qualifier, const char* sourceName, const char* name, LONG typeCode,
                             LONG width, bool nullable) {
    // Names are matched without regard to case, and a column already present is returned
    // unchanged, even if the type, width or nullability asked for differs.
    for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i)
        if (CompareNoCaseText(m_columns[i]->GetName(), Text(name)) == 0) return i;
    CActivity activity("CFlatFile::CreateField");
    CActivity main("main", &activity);
    try {
        main.SetAction("Create Field");
        m_keyIndexes.Clear();
        CVirtualField* column = AddColumn(m_columns, Text(name), typeCode, width, nullable);
        if (column == nullptr) {
            SetLastError(Format("Field(%s) Invalid Type(%i)", Text(name), typeCode).c_str());
            return -1;
        }
        column->SetNames(Text(name), qualifier, sourceName);
        // The companion is an entry of m_columns in its own right and needs a name too: a column
        // called Price gets the companion #IsNullPrice.
        if (CVirtualField* companion = column->GetNullField()) {
            main.SetAction("Append IsNull Field");
            const std::string companionName = std::string("#IsNull") + Text(name);
            companion->SetNames(companionName.c_str(), GetTableName(), companionName.c_str());
        }
        m_fieldCount = static_cast<LONG>(m_columns.size());
        m_dirty = true;
        // A nullable column adds two entries, itself and then its companion. Growing from 3 to 5
        // entries puts the column at 5 - 2 = 3; without a companion the count goes from 3 to 4 and
        // the column is at 4 - 1 = 3.
        return column->GetNullField() != nullptr ? m_fieldCount - 2 : m_fieldCount - 1;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::SetEmptyValue(CVirtualField& column) {
    // The cast selects the const char overload; a bare nullptr would be ambiguous between the
    // pointer overloads. A column that is not nullable receives an empty text instead and turns it
    // into its own type.
    const bool set =
        column.IsNullable() ? column.SetValue(static_cast<const char*>(nullptr)) : column.SetValue("");
    if (set) return true;
    SetLastError(Format("Field(%s) Set Empty Value Failed Error [%s]", column.GetName(),
                        column.GetErrorText().c_str())
                     .c_str());
    return false;
}

bool CFlatFile::FillColumn(CVirtualField& column) {
    // A half-filled column would misalign the file: nothing is written until it is whole.
    const bool allowed = m_commitAllowed;
    // Update inserts the column's current value for all existing records. If that fails the flag
    // stays false, and Commit then returns without writing, so the file keeps its former content.
    m_commitAllowed = false;
    if (!column.Update(true, 0, m_recordCount)) {
        SetLastError(Format("Field(%s) Update Failed Error [%s]", column.GetName(), column.GetErrorText().c_str()).c_str());
        return false;
    }
    m_commitAllowed = allowed;
    return true;
}

// Unlike AddField, this first asks BeginChange whether the file still matches what was read, and
// it can fill existing rows with a default instead of the empty value. A name already present is
// returned as it is, without applying the default.
LONG CFlatFile::BindField(const char* qualifier, const char* sourceName, const char* name, LONG typeCode, LONG width,
                          bool nullable, const char* defaultValue) {
    if (!BeginChange()) return -1;
    CActivity activity("CFlatFile::BindField");
    CActivity main("main", &activity);
    try {
        const LONG oldCount = m_fieldCount;
        const LONG index = CreateColumn(qualifier, sourceName, name, typeCode, width, nullable);
        if (index < oldCount) return index;
        main.SetAction("Set Default");
        CVirtualField& column = *m_columns[index];
        if (defaultValue != nullptr)
            column.SetValue(defaultValue);
        else if (!SetEmptyValue(column))
            return -1;
        return FillColumn(column) ? index : -1;
    }
    CW_CATCH_INNER(main)
}

void CFlatFile::RemoveField(LONG index) {
    if (index < 0 || index >= static_cast<LONG>(m_columns.size())) return;
    m_keyIndexes.Clear();
    // The companion lies behind its column, so erasing it first leaves index valid. In the other
    // order the owner of the companion pointer would be gone and the entries behind it shifted.
    if (CVirtualField* companion = m_columns[index]->GetNullField()) {
        for (LONG i = index + 1; i < static_cast<LONG>(m_columns.size()); ++i)
            if (m_columns[i].get() == companion) {
                m_columns.erase(m_columns.begin() + i);
                break;
            }
    }
    m_columns.erase(m_columns.begin() + index);
    m_fieldCount = static_cast<LONG>(m_columns.size());
}

// A null qualifier accepts a column of any source table, and the first match in column order wins.
LONG CFlatFile::GetFieldIndex(const char* qualifier, const char* sourceName) {
    for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i) {
        const CVirtualField& column = *m_columns[i];
        if ((qualifier == nullptr ||
             CompareNoCaseText(ColumnNames::Qualifier(column), qualifier) == 0) &&
            CompareNoCaseText(ColumnNames::Source(column), Text(sourceName)) == 0)
            return i;
    }
    SetLastError(Format("Field([%s].%s) not found", Text(qualifier), Text(sourceName)).c_str());
    return -1;
}

LONG CFlatFile::GetFieldIndex(const char* name) {
    // An exact match is preferred to one that differs in case. With columns ID and Id, asking for
    // Id finds the second, where the caseless pass alone would stop at the first.
    for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i)
        if (std::strcmp(m_columns[i]->GetName(), Text(name)) == 0) return i;
    for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i)
        if (CompareNoCaseText(m_columns[i]->GetName(), Text(name)) == 0) return i;
    SetLastError(Format("Field(%s) not found", Text(name)).c_str());
    return -1;
}

const char* CFlatFile::GetFieldName(LONG index) { return CheckIndex(index) ? m_columns[index]->GetName() : nullptr; }

LONG CFlatFile::GetFieldType(LONG index) { return GetField(index) ? m_columns[index]->GetTypeCode() : -1; }

LONG CFlatFile::GetFieldWidth(LONG index) { return GetField(index) ? m_columns[index]->GetWidth() : -1; }

bool CFlatFile::IsFieldNullable(LONG index) { return GetField(index) && m_columns[index]->IsNullable(); }

bool CFlatFile::SetFieldIdentity(LONG index, bool identity) {
    return GetField(index) && m_columns[index]->SetIdentity(identity);
}

bool CFlatFile::SetFieldNames(LONG index, const char* name, const char* qualifier, const char* sourceName) {
    if (!CheckIndex(index)) return false;
    m_columns[index]->SetNames(name, qualifier, sourceName);
    return true;
}

void CFlatFile::SetTableName(const char* name) {
    // A copy is needed because the assignment below replaces the text that the qualifiers are
    // compared with.
    const std::string old = GetTableName();
    m_tableName = name;
    // Columns qualified by the old name now answer to the new one.
    for (auto& column : m_columns) {
        const char* qualifier = ColumnNames::Qualifier(*column);
        if (*qualifier == 0 || old == qualifier) {
            // Both texts are copied because SetNames replaces the strings they come from. Columns
            // qualified by another table are skipped; the comparison with the old name is
            // case-sensitive.
            const std::string columnName = column->GetName();
            const std::string source = ColumnNames::Source(*column);
            column->SetNames(columnName.c_str(), GetTableName(), source.c_str());
        }
    }
}

// ---- Values ----

bool CFlatFile::GetValue(LONG index, CSimpleString& value) {
    if (!CheckIndex(index)) return false;
    m_columns[index]->GetValue(value);
    return true;
}

bool CFlatFile::GetValue(LONG index, VARIANT* value) {
    if (!CheckIndex(index)) return false;
    CVirtualField& column = *m_columns[index];
    if (column.GetValue(value)) return true;
    SetLastError(Format("Field(%i:%s) Get Value Failed Error [%s]", index, column.GetName(),
                        column.GetErrorText().c_str()).c_str());
    return false;
}

// Shared body of the typed overloads; typeName serves the error text alone. The value goes into
// the column's current value and reaches a record when Update stores it, so a fetch of that column
// before then replaces it.
template <typename Value>
bool CFlatFile::SetColumnValue(LONG index, const char* typeName, Value value) {
    if (!CheckIndex(index)) return false;
    CVirtualField& column = *m_columns[index];
    if (column.SetValue(value)) return true;
    SetLastError(Format("Field(%i) SetValue(%s) Failed Error [%s]", index, typeName, column.GetErrorText().c_str()).c_str());
    return false;
}

bool CFlatFile::SetValue(LONG index, bool value) { return SetColumnValue(index, "BOOL", value); }
bool CFlatFile::SetValue(LONG index, BYTE value) { return SetColumnValue(index, "BYTE", value); }
bool CFlatFile::SetValue(LONG index, double value) { return SetColumnValue(index, "double", value); }
bool CFlatFile::SetValue(LONG index, float value) { return SetColumnValue(index, "float", value); }
bool CFlatFile::SetValue(LONG index, LONG value) { return SetColumnValue(index, "long", value); }
bool CFlatFile::SetValue(LONG index, const char* value) { return SetColumnValue(index, "const char *", value); }
bool CFlatFile::SetValue(LONG index, const WCHAR* value) { return SetColumnValue(index, "const wchar_t *", value); }
bool CFlatFile::SetValue(LONG index, const VARIANT& value) { return SetColumnValue(index, "VARIANT", value); }

bool CFlatFile::SetValue(LONG index, const void* data, LONG length) {
    if (!CheckIndex(index)) return false;
    CVirtualField& column = *m_columns[index];
    if (column.SetBytes(data, length)) return true;
    SetLastError(Format("Field(%i) SetValue(void) Failed Error [%s]", index, column.GetErrorText().c_str()).c_str());
    return false;
}

bool CFlatFile::SetProperty(const char* name, const VARIANT* value, bool persist) {
    // Asking for persistence on a table that is not updatable is no error: the property is set as
    // a non-persistent one, and the dirty flag stays as it was.
    const bool persistent = persist && m_updatable;
    if (persistent && !BeginChange()) return false;
    try {
        m_properties.Set(name, value, persistent);
    } catch (const XAbcBase& e) {
        SetLastError(ToNarrow(e.GetRootErrorDescription().c_str()).c_str());
        return false;
    }
    if (persistent) m_dirty = true;
    return true;
}

bool CFlatFile::GetProperty(const char* name, VARIANT* value) { return m_properties.Get(name, value); }

// ---- State ----

bool CFlatFile::IsOpen() {
    if (!m_open) SetLastError("Table not open");
    return m_open;
}

bool CFlatFile::IsEmpty() { return !m_open || m_selection.GetTotal() == 0; }

bool CFlatFile::IsEOF() {
    // A closed table counts as being at its end but records no message, while an open one without
    // a current row reports Is EOF.
    if (!m_open) return true;
    if (m_position != -1) return false;
    SetLastError("Is EOF");
    return true;
}

bool CFlatFile::CheckChangeable() {
    if (!IsOpen()) return false;
    // The read-only test has to come first: BeginChange answers true for a table that is not
    // updatable, so on its own it would let a filtered table be changed.
    if (m_updatable) return BeginChange();
    SetLastError("Table is read only");
    return false;
}

bool CFlatFile::BeginChange() {
    if (!m_open || !m_updatable || m_file == nullptr || m_file->BeginChange()) return true;
    // Rows read before another writer's commit must not be written back over
    // it, nor decide what this change does (a row found missing may exist now).
    const std::string text =
        Format("Table(%s) %s: open it again", GetTableName(), kChangedAfterRead);
    // The message is built before this call because Reset empties the table name it quotes.
    // Afterwards the table is closed and has no file: unsaved changes are gone and have to be made
    // again after a new open.
    Reset();
    m_file = nullptr;
    SetLastError(text.c_str());
    return false;
}

LONG CFlatFile::CurrentRecord() const {
    if (m_position < 0) return -1;
    // Entry 0 of the sort order is not read here: position p is found at entry p + 1, so the
    // buffer must hold at least p + 2 entries. With entries x, 7, 2, 5, position 0 is record 7 and
    // position 2 is record 5. Without a long enough order, position and record are the same
    // number.
    if (m_sortOrder.GetSize() >= static_cast<int>((m_position + 2) * sizeof(LONG)))
        return reinterpret_cast<const LONG*>(m_sortOrder.GetData())[m_position + 1];
    return m_position;
}

void CFlatFile::SelectAll() {
    m_selection.Clear();
    if (m_recordCount > 0) m_selection.Add(0, m_recordCount);
}

void CFlatFile::ResetDeletedMarks(LONG count) {
    // Emptying the column first makes the insert start at record 0 instead of adding to old marks.
    // A count of 0 leaves no marks; Delete passes the record count to get one false mark per row.
    m_deleted.SetRecordCount(0);
    m_deleted.SetValue(false);
    m_deleted.Update(true, 0, count);
    m_deletedCount = 0;
}

bool CFlatFile::IsDeleted() {
    // The marks exist only while some row is marked.
    if (!m_updatable || m_position == -1 || m_deletedCount == 0) return false;
    const LONG record = CurrentRecord();
    if (record < 0 || record >= m_deleted.GetRecordCount()) return false;
    // Marks are kept by record, not by position, so a sort order does not disturb them. The fetch
    // overwrites the current value of m_deleted, so a caller that wants to store a mark must set
    // the value after this call, as Delete does.
    m_deleted.Fetch(record);
    bool deleted = false;
    m_deleted.GetValue(&deleted);
    return deleted;
}

// ---- Cursor ----

bool CFlatFile::Fetch(LONG column) {
    if (m_position == -1) return false;
    CActivity activity("CFlatFile::Fetch");
    CActivity main("main", &activity);
    try {
        main.SetAction("Fetch Field");
        const LONG record = CurrentRecord();
        if (column == -1) {
            for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i)
                if (!IsCompanion(i)) m_columns[i]->Fetch(record);
        } else if (CheckIndex(column)) {
            m_columns[column]->Fetch(record);
        }
        // Loading a stored row replaces the values prepared by AddNew, so the pending insert is
        // cancelled.
        m_adding = false;
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::MoveFirst(LONG column) {
    if (!IsOpen()) return false;
    CActivity activity("CFlatFile::MoveFirst");
    CActivity main("main", &activity);
    try {
        m_adding = false;
        m_position = m_selection.MoveFirst();
        if (m_position == -1) return false;
        // A marked first row passes the search on to MoveNext, which returns true even when it
        // runs off the end. A true result therefore does not promise a row; IsEOF tells.
        if (IsDeleted()) return MoveNext(column);
        return Fetch(column);
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::MoveNext(LONG column) {
    if (m_position == -1) return false;
    CActivity activity("CFlatFile::MoveNext");
    CActivity main("main", &activity);
    try {
        // A row prepared by AddNew and not stored is given up.
        m_adding = false;
        do {
            main.SetAction("Span List Move Next Position");
            m_position = m_selection.MoveNext();
            // Reaching the end is a successful move that leaves the position at -1; the next call
            // returns false. With rows 0 to 3 and row 1 marked, calls starting from row 0 give 2,
            // 3, then -1 with true, then false.
            if (m_position == -1) return true;
        } while (IsDeleted());
        main.SetAction("Fetch");
        Fetch(column);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::Position(LONG position) {
    if (!IsOpen()) return false;
    CActivity activity("CFlatFile::Position");
    CActivity main("main", &activity);
    try {
        if (position < 0 || position >= m_recordCount) {
            SetLastError(Format("Position(%i) out of range records(%i)", position, m_recordCount).c_str());
            return false;
        }
        // The selection has its own cursor, from which MoveNext goes on, so it must be moved along
        // with m_position. The seek fails for a row that exists but is not selected.
        if (!m_selection.Seek(position)) {
            SetLastError(Format("Invalid position(%i)", position).c_str());
            return false;
        }
        // Nothing is fetched when the cursor is already there, so values set but not yet stored
        // survive.
        if (position == m_position) return true;
        m_position = position;
        Fetch(-1);
        // A marked row is still fetched and stays current; the false result reports the mark, and
        // MoveNext continues from here.
        if (!IsDeleted()) return true;
        SetLastError(Format("Position(%i) is deleted", position).c_str());
        return false;
    }
    CW_CATCH_INNER(main)
}

// ---- Changes ----

bool CFlatFile::Clear() {
    CActivity activity("CFlatFile::Clear");
    CActivity main("main", &activity);
    try {
        for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i) {
            if (IsCompanion(i)) continue;
            main.SetAction(m_columns[i]->IsNullable() ? "Set NULL Value" : "Set Empty Value");
            // A column left with the value it had would copy the row the cursor was on.
            if (!SetEmptyValue(*m_columns[i])) return false;
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::AddNew(bool keepValues) {
    if (!CheckChangeable()) return false;
    if (m_columns.empty()) {
        SetLastError("Table contains no fields");
        return false;
    }
    // No row is appended yet: the values wait in the columns until Update stores them. With
    // keepValues the new row starts from whatever the columns hold now.
    if (!keepValues && !Clear()) return false;
    m_adding = true;
    return true;
}

bool CFlatFile::Edit() {
    if (!CheckChangeable()) return false;
    // No mode is set, because Update writes to the current record unless AddNew came before it.
    if (m_position != -1) return true;
    SetLastError("Cursor not positioned on a record");
    return false;
}

bool CFlatFile::Update() {
    if (!CheckChangeable()) return false;
    CActivity activity("CFlatFile::Update");
    CActivity main("main", &activity);
    try {
        if (!m_adding && m_position == -1) {
            SetLastError("Cursor not positioned on a record");
            return false;
        }
        m_dirty = true;
        LONG record = CurrentRecord();
        if (m_adding) {
            // With five rows the new record is number 5 and the count becomes 6. The count must
            // grow before SelectAll, or the selection would end at record 4 and the seek would
            // miss the new row. The sort order has no entry for the row and is dropped, after
            // which position and record agree.
            record = m_recordCount++;
            RemoveSortOrder();
            SelectAll();
            if (m_selection.Seek(record))
                m_position = record;
            else
                OutputDebugStringA("AddNew SetAbsolutePosition failed");
        }
        // Columns changed before a failure would disagree with the rest: the
        // table may not be written until the update is whole.
        const bool allowed = m_commitAllowed;
        m_commitAllowed = false;
        main.SetAction("Update Fields");
        for (LONG i = 0; i < static_cast<LONG>(m_columns.size()); ++i) {
            if (IsCompanion(i)) continue;  // stored by its column
            CVirtualField& column = *m_columns[i];
            // When a row is added, the count passed already includes it, so record equals
            // m_recordCount - 1.
            if (!column.Update(m_adding, record, m_recordCount)) {
                SetLastError(Format("Field(%s) Update Failed Error [%s]", column.GetName(), column.GetErrorText().c_str())
                                 .c_str());
                // The record may now mix old and new values. The commit flag stays false on this
                // path, so a later Commit returns without writing.
                m_adding = false;
                m_keyIndexes.Clear();
                return false;
            }
        }
        m_keyIndexes.Stored(*this, record);
        // Once marks exist they must grow with the table, since Commit removes marked rows only
        // when there is one mark per record. A mark count equal to record means the earlier rows
        // are covered and the new mark belongs right behind them.
        if (m_adding && m_deletedCount > 0 && m_deleted.GetRecordCount() == record) {
            main.SetAction("Update IsDel");
            m_deleted.SetValue(false);
            m_deleted.Update(true, record, m_recordCount);
        }
        m_commitAllowed = allowed;
        m_adding = false;
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::Delete() {
    if (!CheckChangeable()) return false;
    CActivity activity("CFlatFile::Delete");
    CActivity main("main", &activity);
    try {
        if (m_position == -1) {
            SetLastError("Cursor not positioned on a record");
            return false;
        }
        // The first deletion creates the marks. The row's data stay in the columns until Commit
        // removes them, so record numbers do not shift while the caller walks the table.
        if (m_deletedCount == 0) ResetDeletedMarks(m_recordCount);
        if (!IsDeleted()) {
            m_deleted.SetValue(true);
            m_deleted.Update(false, CurrentRecord(), m_recordCount);
            ++m_deletedCount;
        }
        m_dirty = true;
        MoveNext(-1);
        return true;
    }
    CW_CATCH_INNER(main)
}

// Renumbers the selection after rows were removed; rows must be ascending and distinct. With
// records 0 to 4 selected and rows 1 and 3 removed, the surviving pieces are 0, 2 and 4. They move
// down by 0, 1 and 2 and become 0, 1 and 2.
void CFlatFile::RemapSelection(const std::vector<LONG>& rows) {
    CSpanList remapped;
    size_t k = 0;  // rows[0..k) lie before the piece being added
    const Span* spans = m_selection.GetSpans();
    for (LONG s = 0; s < m_selection.GetSpanCount(); ++s) {
        LONG start = spans[s].first;
        const LONG end = spans[s].first + spans[s].length;
        if (spans[s].length <= 0) continue;
        while (k < rows.size() && rows[k] < start) ++k;
        while (k < rows.size() && rows[k] < end) {
            // Exactly k removed rows lie before this piece, so both its ends move down by k. A
            // removed row at the start of a piece leaves nothing in front of it to add.
            if (rows[k] > start) remapped.Add(start - static_cast<LONG>(k), rows[k] - static_cast<LONG>(k));
            start = rows[k] + 1;
            ++k;
        }
        if (end > start) remapped.Add(start - static_cast<LONG>(k), end - static_cast<LONG>(k));
    }
    m_selection.Swap(remapped);
}

// Removes the rows from the columns at once, unlike Delete. The list must be ascending, for the
// binary search and RemapSelection, and free of duplicates, because its size is subtracted from
// the record count.
bool CFlatFile::BulkDelete(const std::vector<LONG>& rows) {
    if (!CheckChangeable()) return false;
    if (rows.empty()) return true;
    CActivity activity("CFlatFile::BulkDelete");
    CActivity main("main", &activity);
    try {
        const bool allowed = m_commitAllowed;
        // Until all columns have lost the same rows their lengths differ. A return in between
        // leaves the flag false, so the uneven table is not written.
        m_commitAllowed = false;
        m_keyIndexes.Clear();
        const LONG newCount = m_recordCount - static_cast<LONG>(rows.size());
        main.SetAction("Delete Fields");
        for (auto& column : m_columns) {
            if (!column->BulkDelete(rows, m_recordCount)) {
                SetLastError(Format("Field(%s) Delete Failed Error [%s]", column->GetName(), column->GetErrorText().c_str())
                                 .c_str());
                return false;
            }
            column->SetRecordCount(newCount);
        }
        // The marks are shifted like a column, so that each one stays with its row.
        if (m_deleted.GetRecordCount() == m_recordCount) {
            m_deleted.BulkDelete(rows, m_recordCount);
            m_deleted.SetRecordCount(newCount);
        }
        main.SetAction("Delete Positions");
        // The cursor stays on its row, or moves to the row after it when that went.
        LONG record = CurrentRecord();
        // The record moves down by the number of removed rows before it. With rows 1 and 3
        // removed, record 5 becomes 5 - 2 = 3. Record 3 itself becomes 3 - 1 = 2, the new number
        // of old row 4.
        if (record >= 0) record -= static_cast<LONG>(std::lower_bound(rows.begin(), rows.end(), record) - rows.begin());
        // Must be set before SelectAll, which takes its range from it, and after the calls above
        // that still need the old count.
        m_recordCount = newCount;
        // With a sort order the selection holds positions, not rows: it starts over.
        if (m_sortOrder.GetSize() > 0)
            SelectAll();
        else
            RemapSelection(rows);
        RemoveSortOrder();
        // The sort order is gone by now, so the record number serves as the position. If the last
        // row was removed there is no row after it, and the cursor ends at -1.
        m_position = record >= 0 && record < newCount ? SeekAtOrAfter(record) : -1;
        m_commitAllowed = allowed;
        main.SetAction("Fetch");
        Fetch(-1);
        m_dirty = true;
        return true;
    }
    CW_CATCH_INNER(main)
}

LONG CFlatFile::SeekAtOrAfter(LONG record) {
    if (m_selection.Seek(record)) return record;
    const Span* spans = m_selection.GetSpans();
    // When record itself is not selected, the start of the first non-empty span beyond it is
    // taken. With spans covering 0 to 2 and 6 to 8, record 4 leads to 6 and record 9 to -1.
    for (LONG s = 0; s < m_selection.GetSpanCount(); ++s)
        if (spans[s].length > 0 && spans[s].first > record && m_selection.Seek(spans[s].first)) return spans[s].first;
    return -1;
}

// ---- Open, read, commit, close ----

void CFlatFile::Reset() {
    m_keyIndexes.Clear();
    m_columns.clear();
    m_fieldCount = 0;
    m_selection.Clear();
    m_position = -1;
    m_recordCount = 0;
    RemoveSortOrder();
    m_sortCondition.reset();
    m_sortColumn = nullptr;
    m_sortValue = nullptr;
    m_tableName.Empty();
    m_header = TableHeader{};
    m_seekList.clear();
    ResetDeletedMarks(0);
    m_open = m_dirty = m_adding = false;
}

bool CFlatFile::Close() {
    CActivity activity("CFlatFile::Close");
    CActivity main("main", &activity);
    try {
        if (!m_open) return false;
        if (m_dirty) {
            main.SetAction("Commit");
            try {
                Commit(4096);
            } catch (...) {
                // The file keeps what it held; the changes that could not be
                // written go with the table, so no later close (the
                // destructor's) tries them again.
                Reset();
                throw;
            }
        }
        Reset();
        return true;
    }
    CW_CATCH_INNER(main)
}

void CFlatFile::CleanUp() {
    CActivity activity("CFlatFile::CleanUp");
    CActivity main("main", &activity);
    try {
        // Close returns false for a table that is not open, which may still hold a name or
        // columns; these are dropped here.
        if (!Close()) Reset();
        m_selectItems.clear();
        m_sortList.Clear();
        m_filterParser.Clear();
        m_properties.Clear();
        m_filtered = false;
        m_deletedCount = 0;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::Open(CVirtualFile* file, const char* filter, const char* selectList) {
    CActivity activity("CFlatFile::Open");
    CActivity main("main", &activity);
    try {
        main.SetAction("CleanUp");
        const CSimpleString name(GetTableName());  // a name set before the open names this table
        CleanUp();
        m_tableName = name;

        main.SetAction("Initialise");
        m_updatable = m_commitAllowed = false;
        const CSimpleString filterText = Trimmed(CSimpleString(Text(filter)));
        const bool filtered = !ReadsWhole(filter, selectList);
        // The filter word Join, in any case, skips the search and the extraction and leaves the
        // table open with no current row.
        const bool join = CompareNoCaseText(Text(filterText), "Join") == 0;
        m_filtered = filtered;

        // Replaced after CleanUp, which may still have to commit the former table to its former
        // file. With a null file the length stays 0 and nothing is read.
        m_file = file;
        LONG length = 0;
        if (file != nullptr) {
            const bool readable = file->IsOpen() || file->OpenRead();
            // A file that opens but cannot be measured is not taken for an empty table.
            if (readable && !file->GetLength(&length))
                return RefuseOpen(Format("cannot measure the file (%s)", file->GetLastErrorText()));
        }
        // A file that cannot be read, or whose rows cannot be searched or
        // extracted, is refused: the table stays closed and nothing is written.
        try {
            if (length > 0) {
                main.SetAction("Load File");
                ReadFile();
            }
            main.SetAction("Translate Field Names");
            TranslateFieldNames(selectList);
            main.SetAction("Filter");
            SelectAll();
            if (filtered && !join) {
                main.SetAction("ApplyFilters");
                if (!ApplyFilters(Text(filterText))) return AbandonOpen();
                main.SetAction("ExtractTable");
                if (!ExtractTable()) return AbandonOpen();
                // The selection made by the filter refers to rows as they stood before the
                // extraction, so it starts over on the extracted table.
                SelectAll();
            }
        } catch (const XAbcBase& e) {
            return RefuseOpen(ToNarrow(e.GetRootErrorDescription().c_str()));
        }
        m_open = true;
        // A filtered table may hold just part of the rows, and Commit writes the table as a whole.
        // It is therefore read-only, or the extract would replace the full content of the file.
        m_updatable = m_commitAllowed = !filtered;
        m_dirty = false;
        ResetDeletedMarks(0);
        if (join) {
            m_position = -1;
        } else {
            main.SetAction("MoveFirst");
            MoveFirst(-1);
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::RefuseOpen(const std::string& reason) {
    // Copied while m_file is still set, because the message below quotes the path after the
    // pointer has been cleared.
    const std::string path = m_file != nullptr ? Text(m_file->GetPath()) : "";
    Reset();
    m_file = nullptr;
    SetLastError(Format("Table(%s) Open Failed Error(%s)", path.c_str(), reason.c_str()).c_str());
    return false;
}

// Serves the steps that have already recorded why they failed. The reason is copied before the
// reset and set again after it, so the caller sees that text without the wrapping RefuseOpen adds.
bool CFlatFile::AbandonOpen() {
    const std::string reason = ToNarrow(GetLastError().c_str());
    Reset();
    m_file = nullptr;
    SetLastError(reason.c_str());
    return false;
}

bool CFlatFile::ReadFile() {
    CActivity activity("CFlatFile::ReadFile");
    CActivity main("main", &activity);
    try {
        m_open = false;
        const char* table = *GetTableName() != 0 ? GetTableName() : Text(m_file->GetPath());
        // The header is read whole, however long. A filtered open stops there:
        // rows are read from the file when a search or the extraction needs them.
        main.SetAction("ReadHeader");
        ReadHeader(*m_file);
        if (m_filtered) return true;
        // Each column reads its section straight into its own buffers: a few
        // bulk reads per column and no second image of the file.
        main.SetAction("Iterate Fields");
        ReadTableData(table, *m_file, m_columns, m_header);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::ReadHeader(CVirtualFile& source) {
    CActivity activity("CFlatFile::ReadHeader");
    CActivity main("main", &activity);
    try {
        const char* table = *GetTableName() != 0 ? GetTableName() : Text(m_file->GetPath());
        m_header = ReadTableHeader(table, source, m_columns, m_properties);
        m_fieldCount = static_cast<LONG>(m_columns.size());
        for (auto& column : m_columns) {
            // Each column becomes its own source, qualified by the table name, which is the pair
            // the two-argument GetFieldIndex matches. The name is copied because SetNames replaces
            // it.
            const std::string name = column->GetName();
            column->SetNames(name.c_str(), GetTableName(), name.c_str());
        }
        m_recordCount = m_header.recordCount;
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::Commit(LONG minimumSize) {
    CActivity activity("CFlatFile::Commit");
    CActivity main("main", &activity);
    try {
        // True also covers the case where writing is blocked, by a filtered open or by a change
        // that failed midway, so it does not prove that the file was updated.
        if (!m_commitAllowed || !m_dirty) return true;
        if (!m_updatable) {
            SetLastError("Commit of Updated Table that Can Not be Updated");
            return false;
        }
        if (m_file == nullptr) {
            SetLastError("Commit has No File");
            return false;
        }
        // Asked here as well because a table can become dirty without passing BeginChange, for
        // example through AddField.
        if (!BeginChange()) CWC_THROW(ToNarrow(GetLastError().c_str()).c_str());
        main.SetAction("Remove Deleted Records");
        if (m_deletedCount > 0 && m_deleted.GetRecordCount() == m_recordCount) {
            CSpanList marked;
            // True is the value searched for. Marks false, true, true, false, true give the rows
            // 1, 2 and 4, ascending and distinct as BulkDelete requires.
            m_deleted.SetValue(true);
            m_deleted.AddSpansEqual(marked, 0, 0, m_recordCount);
            std::vector<LONG> rows;
            rows.reserve(static_cast<size_t>(marked.GetTotal()));
            for (LONG s = 0; s < marked.GetSpanCount(); ++s)
                for (LONG r = 0; r < marked.GetSpans()[s].length; ++r) rows.push_back(marked.GetSpans()[s].first + r);
            if (!BulkDelete(rows)) return false;
        }
        // BulkDelete does not lower m_deletedCount, so marks and count are cleared together once
        // the rows are gone.
        ResetDeletedMarks(0);

        // The image goes to the new file as it is built, each column's section
        // straight from the column; a failure drops the new file, so a column
        // that cannot be written leaves the table as it was.
        main.SetAction("Write To File");
        const char* path = Text(m_file->GetPath());
        if (!m_file->OpenWrite())
            ThrowCommitFailure(Format("Open File(%s) For Write Failed(%s)", path, m_file->GetLastErrorText()));
        bool wrote = false;
        try {
            wrote = WriteTableFile(*m_file, m_columns, m_recordCount, m_properties, minimumSize);
        } catch (...) {
            m_file->Discard();
            throw;
        }
        if (!wrote) m_file->Discard();
        if (!wrote || !m_file->Close())
            ThrowCommitFailure(Format("Write File(%s) Failed(%s)", path, m_file->GetLastErrorText()));
        // Cleared after the file has closed successfully. On the failing paths the table stays
        // dirty, so Commit can be called again.
        m_dirty = false;
        return true;
    }
    CW_CATCH_INNER(main)
}

void CFlatFile::ThrowCommitFailure(const std::string& text) {
    // The text is both recorded and thrown, so it reaches callers that ask for the last error as
    // well as those that catch.
    SetLastError(text.c_str());
    CWC_THROW(text.c_str());
}

bool CFlatFile::Filter(const char* filter) {
    CActivity activity("CFlatFile::Filter");
    CActivity main("main", &activity);
    try {
        // Starting from all rows makes a new filter replace the previous one instead of narrowing
        // it. The cursor is then moved whether or not the filter could be applied, and the result
        // returned is that of the filter.
        SelectAll();
        main.SetAction("ApplyFilters");
        const bool applied = ApplyFilters(filter, m_sortOrder.GetSize() == 0);
        main.SetAction("MoveFirst");
        MoveFirst(-1);
        return applied;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::CWCache
