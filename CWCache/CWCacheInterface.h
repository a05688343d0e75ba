// CCWCacheInterface: the table store's statement and cursor interface over one
// table.
//
// Chooses the container in which table names resolve (OpenContainer, through
// the registry map HKLM\SOFTWARE\Brenmoor Solutions\Marlo5\DCServer), creates
// and opens tables by name, runs statement scripts (SELECT, INSERT, UPDATE,
// DELETE, or a bare table name that opens the table) and forwards the cursor,
// field, property and filter operations to its engine table. It speaks
// BSTR/VARIANT/HRESULT outside and narrow ANSI text to the engine.
//
// Results: S_OK, E_INVALIDARG for a null argument, E_FAIL where an operation
// says so; every other failure raises an XError carrying the failure text,
// which is also kept as the error text (GetErrorText). Statement failures are
// numbered kStatementError (kTableFileMissing when the table's file is not there),
// table and change failures kTableError.
//
// Statement text is parsed so that quoted text is always data: line ends,
// keywords and quotes inside a quoted value never start, end or change a
// statement. A failed statement commits nothing.
//
// Ownership: owns one engine table (CFlatFile) and one table file
// (CLockedPathFile, which holds the cross-process table lock of the open table
// file); both live as long as the interface. A table opened by name is read
// under the read lock; its first change through the cursor (AddNew, Edit,
// Update, Delete, AddField, SetProperty) takes the write lock, held until the
// table is closed. When another writer committed the table in between, that
// change fails (kTableError) and the table is closed with nothing written:
// open it again and repeat the change (opened again by name, it is read under
// the write lock, so the repeat is not refused again). It also owns the pool of large
// buffers (CBufferPool) that its statements reuse, so that reading and writing
// a table costs no fresh memory per statement; the pool keeps only blocks that
// statements keep using and goes with the interface. Close writes back a
// changed updatable table; when that fails it raises the failure (kTableError)
// and the table is closed all the same, its file as it was. The destructor
// closes the table too; it never throws (a failure is logged). Used by one
// thread at a time.
#pragma once

#include <memory>

#include "CWCache/BufferPool.h"
#include "CWCache/SimpleString.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::CWCache {

class CFlatFile;
class CLockedPathFile;

class CCWCacheInterface {
public:
    // Error numbers of the table store's range that this interface raises.
    static constexpr LONG kTableError = 0x2300;      // opening, creating, changing
    static constexpr LONG kStatementError = 0x2311;  // statements, cursor and reads
    // A statement on a table whose file is not there (in a folder, a compound file or a
    // volume): callers that take a missing table for an empty one tell it from other
    // failures by it.
    static constexpr LONG kTableFileMissing = 0x2301;

    CCWCacheInterface();
    virtual ~CCWCacheInterface();
    CCWCacheInterface(const CCWCacheInterface&) = delete;
    CCWCacheInterface& operator=(const CCWCacheInterface&) = delete;

    // A registered name becomes the default container; an unregistered one
    // keeps the previous default. E_INVALIDARG for an empty or null name.
    HRESULT OpenContainer(const WCHAR* container);
    HRESULT Create(const WCHAR* table);
    // Runs a statement script; publishes "RowsAffected" (not persisted) whatever
    // the outcome, except for an empty script (E_INVALIDARG).
    HRESULT ExecuteSQL(const WCHAR* script);

    HRESULT GetColN(LONG index, VARIANT* value);
    HRESULT SetColN(LONG index, VARIANT* value);
    // `name` receives a new BSTR that the caller frees.
    HRESULT GetColName(LONG index, BSTR* name);
    HRESULT GetColNum(const WCHAR* name, LONG* index);
    HRESULT GetColCount(LONG* count);
    HRESULT MoveNext();
    HRESULT get_EOF(VARIANT_BOOL* eof);
    HRESULT GetAbsolutePosition(LONG* position);
    HRESULT IsOpen(VARIANT_BOOL* open);
    HRESULT GetRows(LONG start, LONG count, VARIANT* rows);
    HRESULT Sort(const WCHAR* list);
    HRESULT Filter(const WCHAR* expression);
    HRESULT AddNew();
    HRESULT Edit();
    HRESULT Update();
    HRESULT Delete();
    HRESULT AddField(const WCHAR* name, VARTYPE type, LONG width, VARIANT_BOOL nullable, LONG* index);
    HRESULT Close();
    HRESULT GetProperty(const WCHAR* name, VARIANT* value);
    HRESULT SetProperty(const WCHAR* name, VARIANT* value);

    // The text of the last failure ("Unhandled Error" while a script runs).
    const Brenmoor::CoreLibrary::CBstr& GetErrorText() const { return m_errorText; }

    // The field type code of the table file format that AddField uses for a VARTYPE.
    static LONG FieldTypeCode(VARTYPE type);

private:
    // Opens `name` into `table` with the filter and select list (either may be
    // null). An empty name opens a table without a file. `forChange` opens it
    // under the write lock, held until the file is released.
    bool privateOpen(CFlatFile& table, const char* name, const char* filter, const char* selectList,
                     bool forChange = false);
    // Why the table file of `name` did not open (or could not be created);
    // sets m_tableMissing when the name resolved and only the file itself is
    // missing or unreadable.
    Brenmoor::CoreLibrary::CBstr privateOpenFailure(const char* name);
    bool privateCreate(CFlatFile& table, const char* name);
    bool privateExecuteSQL(const CSimpleString& script);
    bool privateExecuteStatement(const char* text, int length);
    bool privateExecuteSelect(const CSimpleString& statement);
    bool privateExecuteInsert(const CSimpleString& statement);
    bool privateExecuteUpdate(const CSimpleString& statement);
    bool privateExecuteDelete(const CSimpleString& statement);
    // Opens `table` for a change statement, runs the set-based change and
    // commits it; on failure (or an exception) nothing is written. Leaves the
    // table closed and its file released.
    template <typename Change>
    bool privateRunChange(const CSimpleString& table, const WCHAR* failureFormat, Change&& change);

    // Closes `table` (writing back a changed one) and releases the file, also
    // when the write-back fails; the failure then passes on.
    void privateClose(CFlatFile& table);

    // The bare-table-name statement.
    bool privateOpenByName(const CSimpleString& name);
    // Sets "RowsAffected" (not persisted) on the table.
    void PublishRowsAffected();

    void SetErrorText(const char* text);
    void SetErrorText(const Brenmoor::CoreLibrary::CBstr& text) { m_errorText = text; }
    // Keeps `text` as the error text and raises it with `number`.
    [[noreturn]] void RaiseError(LONG number, const Brenmoor::CoreLibrary::CBstr& text, int line);
    // Raises the kept error text.
    [[noreturn]] void RaiseErrorText(LONG number, int line);
    // The engine's last error text.
    const Brenmoor::CoreLibrary::CBstr& EngineError() const;

    // -- joins --
    // A SELECT whose FROM text holds " JOIN ": builds the result in the table.
    bool privateExecuteJoin(const char* selectList, const char* fromText, const char* where, const char* orderBy,
                            bool distinct);
    // Adds one joined table's columns to `result` (type 0 INNER, 1 LEFT).
    bool privateJoin(CFlatFile& result, const char* joinTable, const char* filter, const char* sourceKeyField,
                     const char* joinKeyField, const char* joinSelect, const char* sourceQualifier, LONG type);
    // Appends to `output` the conditions of `where` that belong to table A,
    // rewritten to A's name.
    bool privateSplitWhere(const char* nameA, const char* nameB, const char* where, CSimpleString& output,
                           bool includeUnqualified);
    // -- end of joins --

    // First, so that it goes last: the table's buffers go back to the heap.
    CBufferPool m_buffers;
    Brenmoor::CoreLibrary::CBstr m_errorText;
    // Before the table, so that it goes after it: the table uses its file
    // until it is gone.
    std::unique_ptr<CLockedPathFile> m_file;
    std::unique_ptr<CFlatFile> m_table;
    // Set by privateOpen when it failed only because the table file does not exist.
    bool m_tableMissing = false;
    // Set with it when the system said that there is no such file: the number of the
    // statement's failure is then kTableFileMissing. Cleared for each statement.
    bool m_fileNotFound = false;
    // Records affected by the last change statement of the script; a failed
    // statement changed nothing.
    LONG m_rowsAffected = 0;
};

}  // namespace Brenmoor::CWCache
