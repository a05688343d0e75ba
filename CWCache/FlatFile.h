// CFlatFile: one open table of the table store.
//
// Holds the columns of one table file in memory as field objects (owned, in
// column order; a null companion sits right after its column), a cursor over
// a selection of rows (a span list, normally all rows), an optional sort
// order through which the cursor reads, the table properties and a mark for
// every row deleted since the open. The owner drives it through the table
// interface and the operations below; the table is read from a file object
// when it is opened (whole, or only its header for a filtered open, the rows
// then being read on demand), changed only in memory and written back whole
// by Commit.
//
// A file whose header cannot be read is refused: Open fails with the reason
// in the error text and the file is never written. The file object is not
// owned; the owner keeps it alive while the table is open. Operations report
// an ordinary failure by returning false with a text in the last error text;
// exceptions raised inside (columns, file, run time) leave wrapped by the
// operation's activity frame. A table belongs to one thread at a time and
// takes no lock: cross-process safety comes from the file object, which the
// table asks before its first change to keep other writers out until the
// commit (CVirtualFile::BeginChange).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CWCache/BitField.h"
#include "CWCache/ConditionTree.h"
#include "CWCache/Field.h"
#include "CWCache/FilterParser.h"
#include "CWCache/KeyIndex.h"
#include "CWCache/MemBuffer.h"
#include "CWCache/PropertyBag.h"
#include "CWCache/SimpleString.h"
#include "CWCache/SortList.h"
#include "CWCache/SpanList.h"
#include "CWCache/StepYield.h"
#include "CWCache/TableFormat.h"
#include "CWCache/VirtualFile.h"
#include "CWCache/VirtualTable.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/OleAuto.h"

namespace Brenmoor::CWCache {

class CFlatFile : public CVirtualTable {
public:
    CFlatFile();
    // Runs CleanUp; a commit that fails here is reported, never thrown.
    ~CFlatFile() override;

    // ---- Table interface ----
    // Writes a changed table back (Commit) and closes it; false when it was not
    // open. A commit that throws closes the table all the same, its changes
    // dropped and the file as it was, and the failure passes on: it is
    // reported once, never tried again.
    bool Close() override;
    LONG AddField(const char* qualifier, const char* sourceName, const char* name, LONG typeCode, LONG width,
                  bool nullable) override;
    LONG GetFieldIndex(const char* qualifier, const char* sourceName) override;
    LONG GetFieldIndex(const char* name) override;
    const char* GetFieldName(LONG index) override;
    LONG GetFieldType(LONG index) override;
    bool GetValue(LONG index, CSimpleString& value) override;
    bool GetValue(LONG index, VARIANT* value) override;
    using CVirtualTable::SetValue;
    bool SetValue(LONG index, bool value) override;
    bool SetValue(LONG index, BYTE value) override;
    bool SetValue(LONG index, double value) override;
    bool SetValue(LONG index, float value) override;
    bool SetValue(LONG index, LONG value) override;
    bool SetValue(LONG index, const char* value) override;
    bool SetValue(LONG index, const WCHAR* value) override;
    bool SetValue(LONG index, const VARIANT& value) override;
    bool SetValue(LONG index, const void* data, LONG length) override;
    bool Update() override;
    bool Edit() override;
    bool Delete() override;
    bool AddNew(bool keepValues) override;
    bool IsOpen() override;
    bool IsEmpty() override;
    bool IsEOF() override;
    bool MoveFirst(LONG column) override;
    bool MoveNext(LONG column) override;
    LONG GetAbsolutePosition() override { return m_position; }
    bool Position(LONG position) override;
    LONG GetRecordCount() override { return m_selection.GetTotal(); }
    bool Sort(const char* sortList, LONG direction) override;

    // ---- Open, commit, columns ----
    // Opens the table held by `file` (null: a new table without a file). A
    // non-empty filter or select list makes a filtered, read-only open; the
    // filter "Join" (any case) loads only the header and applies nothing.
    bool Open(CVirtualFile* file, const char* filter, const char* selectList);
    // Writes the table back whole when it is changed and may be committed.
    // Throws when the file cannot be written; the table then stays dirty.
    bool Commit(LONG minimumSize);
    void SetCommitAllowed(bool allowed) { m_commitAllowed = allowed; }
    LONG BindField(const char* qualifier, const char* sourceName, const char* name, LONG typeCode, LONG width,
                   bool nullable, const char* defaultValue);
    LONG GetFieldWidth(LONG index);
    bool IsFieldNullable(LONG index);
    bool SetFieldIdentity(LONG index, bool identity);
    // Deletes the column and its null companion.
    void RemoveField(LONG index);
    // Gives a column new names (the name it answers to, its qualifier and its source name).
    bool SetFieldNames(LONG index, const char* name, const char* qualifier, const char* sourceName);
    // The column object (owned by the table), or null for a bad index.
    CVirtualField* GetField(LONG index) const;

    // Selection reset to all rows, the filter applied, the cursor on the first row.
    bool Filter(const char* filter);
    bool SetProperty(const char* name, const VARIANT* value, bool persist);
    bool GetProperty(const char* name, VARIANT* value);

    // Removes the listed rows (ascending stored row numbers) from every column.
    bool BulkDelete(const std::vector<LONG>& rows);

    // The name the owner opened the table under; it qualifies the columns.
    // Set before Open, it names the table opened (Close forgets it).
    void SetTableName(const char* name);
    const char* GetTableName() const { return Text(m_tableName); }
    bool IsUpdatable() const { return m_updatable; }
    bool IsDirty() const { return m_dirty; }
    bool IsFiltered() const { return m_filtered; }
    LONG GetRowsAffected() const { return m_rowsAffected; }
    // Rows stored in memory (deleted marks included), whatever the selection.
    LONG GetStoredRecordCount() const { return m_recordCount; }

    // -- search --
    // `useKeyIndexes`: the selection holds every stored row (no sort order), so a key
    // lookup may narrow it before the scans.
    bool ApplyFilters(const char* filter, bool useKeyIndexes = false);
    bool Search(LONG column, const char* value, const char* second, LONG operation, LONG combine);
    // `list` and `listCount` carry the other table's column of operation 8 (join).
    bool SearchAND(CSpanList& spans, LONG column, const char* value, const char* second, LONG operation,
                   CVirtualField* list = nullptr, LONG listCount = 0);
    bool SearchOR(CSpanList& spans, LONG column, const char* value, const char* second, LONG operation,
                  CVirtualField* list = nullptr, LONG listCount = 0);
    bool CreateSpans(CVirtualField& column, CVirtualFile* file, LONG first, LONG count, const char* value,
                     const char* second, LONG operation, CSpanList& result, CVirtualField* list = nullptr,
                     LONG listCount = 0);
    bool SelectEqual(LONG column, const char* value);
    bool SelectCurrentValue(LONG column);
    bool Insert(const char* text);
    bool Update(const char* setList, const char* clause);
    bool Delete(const char* condition);
    // An open without filter and select list reads the whole table, which it may change.
    static bool ReadsWhole(const char* filter, const char* selectList) {
        return IsBlank(filter) && IsBlank(selectList);
    }
    // Reads the select list (kept for ExtractTable) and gives each aliased column its alias.
    bool TranslateFieldNames(const char* selectList);
    bool ExtractTable();

    // One item of a select list.
    struct SelectItem {
        CSimpleString whole;  // the item without its alias
        CSimpleString qualifier;
        CSimpleString name;  // the item without qualifier and alias
        CSimpleString alias;
    };

private:
    // One value, or a parenthesised list of values (any may match), against a column.
    bool SearchValue(LONG column, const char* value, const char* second, LONG operation, LONG combine);
    bool SearchList(LONG column, const char* list, const char* second, LONG operation, LONG combine);
    // Makes the column hold stored rows first .. first + count - 1 (reading them from `file`).
    bool LoadRows(CVirtualField& column, CVirtualFile* file, LONG first, LONG count);
    // The selection becomes the rows equal to the column's current value; cursor to the first.
    bool SelectMatching(LONG column);
    // Applies the set list to the row at the cursor; `items` are (column, value) pairs.
    bool SetRowValues(const std::vector<std::pair<LONG, CSimpleString>>& items);
    bool AddComputedColumn(const CSimpleString& item, const CSimpleString& alias);
    // Removes every column but those listed and their null companions.
    void KeepColumns(const std::vector<const CVirtualField*>& kept);
    // Splits text[begin, end) at commas outside quotes and parentheses; items
    // trimmed, quotes kept (values are unquoted once, later, by their reader).
    static void SplitList(const CSimpleString& text, int begin, int end, std::vector<CSimpleString>& items);
    // Reads the parenthesised list that starts at the first "(" from `from`
    // (outside quotes); returns the position after its ")", or -1 without a list.
    static int ReadList(const CSimpleString& text, int from, std::vector<CSimpleString>& items);

public:
    // -- end search --

    // -- sorting, join, distinct --
    // Sorts stored-order entries first..last of `order` by one key.
    bool Sort(LONG column, LONG mode, LONG* order, LONG first, LONG last, const char* value);
    // Sorts positions first..end-1 of `order` by the sort list's keys from `key` on.
    void SortRange(LONG* order, LONG first, LONG end, LONG key);
    bool JoinField(CFlatFile& other, LONG otherColumn, const char* columnName, const char* filter);
    bool JoinRecords(CFlatFile& other, LONG column, LONG otherColumn, LONG pairCount, const LONG* otherColumns,
                     const LONG* columns, bool keepUnmatched);
    void Distinct();
    bool CopyFieldValue(LONG column, CFlatFile& other, LONG otherColumn);

private:
    // Adds one sort key to the sort being prepared (CRowSorter, RowSorter.h);
    // false when the key names no column.
    bool AddSortKey(class CRowSorter& sorter, LONG column, LONG mode, const char* value);
    // The score of a stored row under the scoring key in the sort working state.
    LONG SortScore(LONG mode, LONG row);
    // The rows of the selection (positions read through `order`), as one flag per stored row.
    std::vector<char> SelectedRows(const LONG* order) const;
    // Gives each stored row of `column` the other column's value at the row's
    // first match (firstMatch[row], -1 for none: the value stays).
    void CopyJoinedColumn(LONG column, CFlatFile& other, LONG otherColumn, const std::vector<LONG>& firstMatch);

public:
    // -- end sorting, join, distinct --

private:
    void CleanUp();
    // Back to the closed state without committing (the properties stay).
    void Reset();
    bool RefuseOpen(const std::string& reason);
    bool AbandonOpen();
    bool ReadFile();
    bool ReadHeader(CVirtualFile& source);
    [[noreturn]] void ThrowCommitFailure(const std::string& text);
    // AddField without filling the rows; the index of the column of that name.
    LONG CreateColumn(const char* qualifier, const char* sourceName, const char* name, LONG typeCode, LONG width,
                      bool nullable);
    // Gives every row the column's current value.
    bool FillColumn(CVirtualField& column);
    // True for a null companion (stored, fetched and cleared through its column).
    bool IsCompanion(LONG index) const;
    template <typename Value>
    bool SetColumnValue(LONG index, const char* typeName, Value value);
    bool Fetch(LONG column);
    // Nullable columns take null, the others their empty value: the empty
    // text (numbers read it as 0, byte arrays as no bytes). False, with the
    // column's reason in the error text, when the column refuses it.
    bool SetEmptyValue(CVirtualField& column);
    // Every column to its empty value (SetEmptyValue); false at the first refusal.
    bool Clear();
    bool IsDeleted();
    void ResetDeletedMarks(LONG count);
    // The stored row the cursor is on (through the sort order when one exists), -1 on none.
    LONG CurrentRecord() const;
    // Open, updatable and ready for a change (BeginChange).
    bool CheckChangeable();
    // Before anything changes: the file's write lock is taken at the first
    // change and held until the owner releases the file. False, with the table
    // closed and nothing written, when the file was replaced since it was read.
    bool BeginChange();
    bool CheckIndex(LONG index);
    void SelectAll();
    // The selection after `rows` (ascending) left the table.
    void RemapSelection(const std::vector<LONG>& rows);
    // Moves the selection's cursor to `record` or the first selected row after it.
    LONG SeekAtOrAfter(LONG record);
    void RemoveSortOrder() { m_sortOrder.SetSize(0); }

    bool m_updatable = true;
    LONG m_rowsAffected = 0;
    FieldList m_columns;  // m_fieldCount mirrors its length
    CFilterParser m_filterParser;
    CSortList m_sortList;
    CPropertyBag m_properties;
    CSpanList m_selection;
    LONG m_position = -1;
    LONG m_recordCount = 0;
    bool m_open = false;
    bool m_dirty = false;
    bool m_commitAllowed = false;
    bool m_adding = false;
    bool m_filtered = false;
    CSimpleString m_tableName;
    CVirtualFile* m_file = nullptr;
    std::vector<SelectItem> m_selectItems;  // the select list's items, read once at the open
    TableHeader m_header;
    std::vector<SeekPair> m_seekList;

    // Sort working state: the value of a scoring key, the matcher of a
    // CONTAINS key, text buffers, the key's column.
    const char* m_sortValue = nullptr;
    std::unique_ptr<CConditionTree> m_sortCondition;
    CSimpleString m_scoreText{256};
    CVirtualField* m_sortColumn = nullptr;
    CSimpleString m_rowText{256};
    // Empty when rows show in stored order; else entry 0 holds 0 and entry
    // p + 1 is the stored row shown at position p.
    CMemBuffer m_sortOrder{4096};

    CStepYield m_steps;  // the yields of the loop at hand (filters, list items, columns)

    CBitField m_deleted;  // one bit per stored row while any is marked; never written
    LONG m_deletedCount = 0;

    // Keyed lookup for equality filters; dropped whenever rows move or columns change.
    CKeyIndexSet m_keyIndexes;
};

}  // namespace Brenmoor::CWCache
