/*
 * Runs table statements and cursor calls against one engine table and translates between wide COM
 * types and the engine's narrow text. A script is cut into statements, each is dispatched on its
 * leading keyword, and text without a known keyword is taken as a table name to open. Opening and
 * creating go through the shared table file first, since its lock and path must be settled before
 * the engine reads it. Cursor calls then work on whatever table the last statement left open.
 * Internal steps return false with the reason in the shared error text, and the public methods
 * turn that into a raised error.
 */
#include "CWCache/CWCacheInterface.h"

#include <cstring>
#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/LockedPathFile.h"
#include "CWCache/SortList.h"
#include "CWCache/StatementFrame.h"
#include "CWCache/StatementText.h"
#include "CWCache/VarTypeNames.h"

namespace Brenmoor::CWCache {

using Brenmoor::CoreLibrary::CBstr;
using Statement::BeginsWith;
using Statement::TrimmedPart;

namespace {

// A CBstr can hold a null pointer. The result goes to %s formats and to XError, so null is
// replaced by an empty literal here.
const WCHAR* Wide(const CBstr& text) { return text.c_str() == nullptr ? u"" : text.c_str(); }

}  // namespace

// Constructor and destructor are defined in this source because the header only forward-declares
// CLockedPathFile and CFlatFile, and unique_ptr needs the complete types to destroy them.
CCWCacheInterface::CCWCacheInterface()
    : m_file(std::make_unique<CLockedPathFile>()), m_table(std::make_unique<CFlatFile>()) {}

CCWCacheInterface::~CCWCacheInterface() {
    CWCI_FRAME("~CCWCacheInterface");
    // A destructor must not throw: a write-back that fails is reported, the
    // table file keeps its previous content.
    try {
        // Closing explicitly, while the buffers, the file and the table are all still alive, lets
        // a failed write-back surface as an exception that the handlers below can report.
        Close();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        e.ReportError();
    } catch (...) {
        Brenmoor::CoreLibrary::ReportCaught(main, kInterfaceSourceFile, __LINE__);
    }
}

void CCWCacheInterface::SetErrorText(const char* text) { m_errorText = CBstr(ToWide(text).c_str()); }

// Stores the text before throwing, so GetErrorText and the exception agree. Code whose helper has
// already filled m_errorText, such as Create and ExecuteSQL, calls RaiseErrorText directly
// instead.
void CCWCacheInterface::RaiseError(LONG number, const CBstr& text, int line) {
    m_errorText = text;
    RaiseErrorText(number, line);
}

void CCWCacheInterface::RaiseErrorText(LONG number, int line) {
    throw Brenmoor::CoreLibrary::XError(number, Wide(m_errorText), kInterfaceSourceFile, line);
}

// Returns a reference to the engine's own text, not a copy. Take a copy before calling the engine
// again if the reason is still needed, as privateOpen does before it closes the table.
const CBstr& CCWCacheInterface::EngineError() const { return m_table->GetLastError(); }

// Signed and unsigned types of one width share a code, so signedness is not kept: VT_I4 and VT_UI4
// both give 2. A type without a case, such as VT_I8, gives 0, which AddField hands on to BindField
// unchanged.
LONG CCWCacheInterface::FieldTypeCode(VARTYPE type) {
    switch (type) {
    case VT_I2:
    case VT_UI2:
        return 5;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return 2;
    case VT_R4:
        return 3;
    case VT_R8:
        return 4;
    case VT_CY:
        return 8;
    case VT_DATE:
        return 10;
    case VT_BSTR:
        return 7;
    case VT_BOOL:
        return 13;
    case VT_I1:
    case VT_UI1:
        return 6;
    default:
        return 0;
    }
}

// ---- containers, opening and creating ----

HRESULT CCWCacheInterface::OpenContainer(const WCHAR* container) {
    CWCI_FRAME("OpenContainer");
    try {
        if (container == nullptr || *container == 0) return E_INVALIDARG;
        const std::string name = ToNarrow(container);
        CPathString location;
        // The location is read only to learn whether the name is registered; the path itself is
        // dropped. S_OK is returned either way, so the result does not tell the caller whether the
        // default container changed.
        if (ReadContainerLocation(name.c_str(), location)) m_file->SetDefaultContainer(name.c_str());
        return S_OK;
    }
    CWCI_CATCH(main, kTableError)
}

HRESULT CCWCacheInterface::Create(const WCHAR* table) {
    CWCI_FRAME("Create");
    const CBufferPool::Scope statement(m_buffers);
    try {
        if (table == nullptr || *table == 0) return E_INVALIDARG;
        const std::string name = ToNarrow(table);
        // A table that already exists is opened rather than replaced, and S_OK means that m_table
        // is now open on it.
        if (!privateCreate(*m_table, name.c_str())) RaiseErrorText(kTableError, __LINE__);
        return S_OK;
    }
    CWCI_CATCH(main, kTableError)
}

bool CCWCacheInterface::privateOpen(CFlatFile& table, const char* name, const char* filter,
                                    const char* selectList, bool forChange) {
    CWCI_FRAME("privateOpen");
    try {
        // Both flags describe this attempt only. privateOpenByName and ExecuteSQL read them
        // afterwards, so a value left from an earlier open would turn a real failure into a
        // missing table.
        m_tableMissing = false;
        m_fileNotFound = false;
        // The file object is shared, so the previous table must be written back and its lock given
        // up before SetPath points the file at another name. The old table is therefore closed
        // even if the new name turns out to be bad.
        privateClose(table);
        if (name == nullptr) name = "";
        // This is also where unrecognised statement text ends up. "Items\nselect x" is one
        // statement, because keywords are matched in upper case, and it fails here as "Invalid
        // Table Name(Items select x)". m_tableMissing stays false, so privateOpenByName reports
        // the failure.
        if (std::strchr(name, ' ') != nullptr) {
            m_errorText.Format(u"Invalid Table Name(%hs)", name);
            return false;
        }
        CBstr reason;
        if (*name == 0) {
            // A table without a file: computed columns only.
            if (table.Open(nullptr, filter, selectList)) return true;
            reason = EngineError();
        } else {
            main.SetAction("Open File");
            m_file->SetPath(name);
            // Whether the whole file is needed depends on the filter and select list, and the file
            // object has to know it before it is opened on the next line.
            m_file->SetWholeRead(CFlatFile::ReadsWhole(filter, selectList));
            if (!(forChange ? m_file->OpenForChange() : m_file->OpenRead())) {
                reason = privateOpenFailure(name);
            } else {
                main.SetAction("Open Table");
                table.SetTableName(name);
                if (table.Open(m_file.get(), filter, selectList)) return true;
                reason = EngineError();
            }
        }
        // A table that did not open is never written.
        table.SetCommitAllowed(false);
        // The reason was copied beforehand, so closing the table cannot disturb the message built
        // next.
        privateClose(table);
        m_errorText.Format(u"Table(%hs) Open Failed Error(%s)", name, Wide(reason));
        return false;
    }
    CWCI_CATCH(main, kStatementError)
}

CBstr CCWCacheInterface::privateOpenFailure(const char* name) {
    if (m_file->GetFile() != nullptr) {
        // The name resolved to a file in a registered container: the file is
        // not there (yet), or cannot be read.
        m_tableMissing = true;
        // Must be read before the file is released. Only the two "not found" codes set
        // m_fileNotFound; another error, such as denied access, still sets m_tableMissing but
        // keeps the general statement error number.
        const DWORD error = m_file->GetFile()->GetLastErrorCode();
        m_fileNotFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return CBstr(ToWide(m_file->GetLastErrorText()).c_str());
    }
    const char* colon = std::strchr(name, ':');
    // The text before the first colon names the container, otherwise the default applies:
    // "other:Items" gives "other", while "Items" gives the default, which is empty when none was
    // set and then reads "Container() not registered".
    const std::string container = colon != nullptr ? std::string(name, colon) : m_file->GetDefaultContainer();
    CPathString location;
    CBstr reason;
    if (ReadContainerLocation(container.c_str(), location))
        reason = u"Invalid path";  // it would leave its container
    else
        reason.Format(u"Container(%hs) not registered", container.c_str());
    return reason;
}

bool CCWCacheInterface::privateCreate(CFlatFile& table, const char* name) {
    CWCI_FRAME("privateCreate");
    try {
        privateClose(table);
        main.SetAction("Attempt open");
        m_file->SetPath(name);
        // The table is opened below without a filter or select list, so all of its content is
        // wanted.
        m_file->SetWholeRead(true);
        if (!m_file->OpenRead()) {
            main.SetAction("Create file");
            // Under the write lock the table is looked for again: another process
            // may have created it while the read hold was given up for the wait.
            if (!m_file->OpenForChange() && !m_file->OpenWrite()) {
                main.SetAction("Build error message");
                const CBstr reason = privateOpenFailure(name);
                // Released only after privateOpenFailure has run, because that method takes its
                // reason from the file object's state.
                m_file->Release();
                m_errorText.Format(u"Table(%hs) Create Failed Error(%s)", name, Wide(reason));
                return false;
            }
        }
        if (table.Open(m_file.get(), nullptr, nullptr)) return true;
        m_errorText.Format(u"Table(%hs) Create Failed Error(%s)", name, Wide(EngineError()));
        m_file->Release();
        return false;
    }
    CWCI_CATCH(main, kTableError)
}

// ---- scripts ----

HRESULT CCWCacheInterface::ExecuteSQL(const WCHAR* script) {
    CWCI_FRAME("ExecuteSQL");
    const CBufferPool::Scope statement(m_buffers);
    try {
        // Stands as the error text until a failing step puts its own there, so a text from an
        // earlier script is never mistaken for this one's.
        m_errorText = u"Unhandled Error";
        m_rowsAffected = 0;
        if (script == nullptr || *script == 0) return E_INVALIDARG;
        const CSimpleString text(script);
        bool succeeded = false;
        try {
            succeeded = privateExecuteSQL(text);
        } catch (...) {
            // The count is published on the exception path too, then the exception goes on to the
            // outer handler. After a failed script RowsAffected thus holds this script's count,
            // not that of the one before.
            PublishRowsAffected();
            throw;
        }
        PublishRowsAffected();
        if (!succeeded)
            RaiseErrorText(m_fileNotFound ? kTableFileMissing : kStatementError, __LINE__);
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

void CCWCacheInterface::PublishRowsAffected() {
    VARIANT count;
    VariantInit(&count);
    count.vt = VT_I4;
    count.lVal = m_rowsAffected;
    m_table->SetProperty("RowsAffected", &count, false);
}

// Looks one line ahead: a statement is run only when the next one's first line is found, and the
// last one runs as the tail. In "INSERT A\nINSERT B" the line end is at 8, so pos becomes 9; the
// next pass runs characters 0 to 8 and sets start to 9, and the text from 9 on is the tail.
bool CCWCacheInterface::privateExecuteSQL(const CSimpleString& script) {
    CWCI_FRAME("privateExecuteSQL");
    try {
        const char* text = Text(script);
        const int length = script.GetLength();
        int pos = 0;
        int start = 0;
        CQuoteScan scan;
        // Only a line end outside quotes can end a statement, so a quoted value
        // never starts one, whatever lines it holds.
        for (;;) {
            main.SetAction("Find new line");
            // The same scan object is carried through all passes, so a quote opened on one line is
            // still open on the next. The search comes before the keyword test, which uses the old
            // pos.
            const int end = Statement::FindLineEndOutsideQuotes(text, length, pos, scan);
            // The first line has no statement before it to run. When the script starts with blank
            // lines, the first keyword is met at a later pos, and the blank text before it runs as
            // an empty statement.
            if (pos != 0) {
                main.SetAction("Get line");
                const char* line = text + pos;
                if (BeginsWith(line, "SELECT") || BeginsWith(line, "INSERT") || BeginsWith(line, "UPDATE") ||
                    BeginsWith(line, "DELETE")) {
                    main.SetAction("privateExecuteStatement");
                    if (!privateExecuteStatement(text + start, pos - start)) return false;
                    start = pos;
                }
            }
            main.SetAction("Skip white space");
            pos = end + 1;
            while (pos < length && IsWhiteSpace(static_cast<unsigned char>(text[pos]))) ++pos;
            if (pos >= length) break;
        }
        main.SetAction("Tail");
        const CSimpleString tail = TrimmedPart(script, start);
        if (tail.IsEmpty()) return true;
        main.SetAction("privateExecuteStatement");
        return privateExecuteStatement(tail.c_str(), tail.GetLength());
    }
    CWCI_CATCH(main, kStatementError)
}

bool CCWCacheInterface::privateExecuteStatement(const char* text, int length) {
    CWCI_FRAME("privateExecuteStatement");
    try {
        // A statement can fail before it opens a table, so the flag must not carry over from the
        // previous statement.
        m_fileNotFound = false;
        main.SetAction("Replace white space");
        CSimpleString statement;
        statement.Assign(text, length);
        Statement::NormaliseStatement(statement);
        main.SetAction("Execute");
        if (BeginsWith(statement, "SELECT")) return privateExecuteSelect(statement);
        // The tests here are narrower than those that cut the script: a line starting with
        // "INSERT" begins a new statement, but without "INTO" it falls through to being opened as
        // a table name.
        if (BeginsWith(statement, "INSERT INTO")) return privateExecuteInsert(statement);
        if (BeginsWith(statement, "UPDATE ")) return privateExecuteUpdate(statement);
        if (BeginsWith(statement, "DELETE")) return privateExecuteDelete(statement);
        return privateOpenByName(statement);
    }
    CWCI_CATCH(main, kStatementError)
}

// The flag has to be tested after the open, which clears it and sets it again; the left-to-right
// order of || ensures that.
bool CCWCacheInterface::privateOpenByName(const CSimpleString& name) {
    // A table file that does not exist yet (or cannot be read) leaves the
    // table closed and is no failure: the caller finds no rows. A bad name,
    // an unknown container or a failed lock is.
    return privateOpen(*m_table, Text(name), nullptr, nullptr) || m_tableMissing;
}

// ---- cursor and fields ----

HRESULT CCWCacheInterface::GetColN(LONG index, VARIANT* value) {
    CWCI_FRAME("GetColN");
    try {
        if (value == nullptr) return E_INVALIDARG;
        // A closed table, a cursor at the end and a failed read all take the same path to the
        // raised error; only the engine's text tells them apart.
        if (m_table->IsOpen() && !m_table->IsEOF() && m_table->GetValue(index, value)) return S_OK;
        CBstr text;
        text.Format(u"GetColN(%i) Failed Error: %s", static_cast<int>(index), Wide(EngineError()));
        RaiseError(kStatementError, text, __LINE__);
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::SetColN(LONG index, VARIANT* value) {
    CWCI_FRAME("SetColN");
    try {
        if (value == nullptr) return E_INVALIDARG;
        if (m_table->IsOpen() && m_table->SetValue(index, *value)) return S_OK;
        main.SetAction("Error Message");
        // The message names the value's type and size, never the value itself:
        // failure texts reach the log files, and values may be passwords.
        const char* typeName = VarTypeName(value->vt);
        int size = 0;
        // Counts UTF-16 units. A null BSTR or a type other than VT_BSTR reports 0, so setting "b"
        // in column 99 reads "SetColN(99,VT_BSTR:<1 chars>)".
        if (value->vt == VT_BSTR && value->bstrVal != nullptr) size = static_cast<int>(SysStringLen(value->bstrVal));
        CBstr text;
        text.Format(u"SetColN(%i,%hs:<%i chars>) Failed Error: %s", static_cast<int>(index),
                    typeName == nullptr ? "" : typeName, size, Wide(EngineError()));
        RaiseError(kStatementError, text, __LINE__);
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::GetColName(LONG index, BSTR* name) {
    // The index is checked first, and a closed table has no fields, so it normally answers
    // E_INVALIDARG rather than E_FAIL.
    if (name == nullptr || index < 0 || index >= m_table->GetFieldCount()) return E_INVALIDARG;
    if (!m_table->IsOpen()) return E_FAIL;
    const char* field = m_table->GetFieldName(index);
    *name = SysAllocString(ToWide(field).c_str());
    return S_OK;
}

HRESULT CCWCacheInterface::GetColNum(const WCHAR* name, LONG* index) {
    CWCI_FRAME("GetColNum");
    try {
        // The output is set to -1 before the lookup, so it holds a defined value even if the
        // lookup throws. An unknown name is no failure: S_OK with -1.
        if (index == nullptr) return E_INVALIDARG;
        *index = -1;
        *index = m_table->GetFieldIndex(ToNarrow(name).c_str());
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::GetColCount(LONG* count) {
    CWCI_FRAME("GetColCount");
    try {
        // A null pointer is accepted here and still gives S_OK, unlike in the neighbouring
        // methods.
        if (count != nullptr) *count = m_table->GetFieldCount();
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::MoveNext() {
    CWCI_FRAME("MoveNext");
    try {
        if (m_table->IsOpen() && m_table->MoveNext(-1)) return S_OK;
        CBstr text;
        text.Format(u"MoveNext Failed Error(%s)", Wide(EngineError()));
        RaiseError(kStatementError, text, __LINE__);
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::get_EOF(VARIANT_BOOL* eof) {
    CWCI_FRAME("get_EOF");
    try {
        if (eof == nullptr) return E_INVALIDARG;
        *eof = m_table->IsEOF() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::GetAbsolutePosition(LONG* position) {
    CWCI_FRAME("GetAbsolutePosition");
    try {
        if (position == nullptr) return E_INVALIDARG;
        if (!m_table->IsOpen()) return E_FAIL;
        *position = m_table->GetAbsolutePosition();
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::IsOpen(VARIANT_BOOL* open) {
    CWCI_FRAME("IsOpen");
    try {
        if (open == nullptr) return E_INVALIDARG;
        *open = m_table->IsOpen() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::GetRows(LONG start, LONG count, VARIANT* rows) {
    CWCI_FRAME("GetRows");
    try {
        if (rows == nullptr) return E_INVALIDARG;
        // Answered before the output is touched, so at the end of the table the caller's VARIANT
        // keeps its value. Further down, a failed read clears it, so callers must pass an
        // initialised VARIANT.
        if (m_table->IsEOF()) return E_FAIL;
        if (m_table->GetRecords(start, count, rows)) return S_OK;
        VariantClear(rows);
        CBstr text;
        text.Format(u"GetRows(%i,%i) Failed Error %s", static_cast<int>(start), static_cast<int>(count),
                    Wide(EngineError()));
        RaiseError(kStatementError, text, __LINE__);
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::Sort(const WCHAR* list) {
    CWCI_FRAME("Sort");
    try {
        const std::string text = ToNarrow(list);
        // The direction passed goes along with the list and does not override it: "Price DESC"
        // still sorts downwards.
        if (m_table->IsOpen() && m_table->Sort(text.c_str(), kSortAscending)) return S_OK;
        CBstr message;
        message.Format(u"Sort(%hs) Failed Error: %s", text.c_str(), Wide(EngineError()));
        RaiseError(kStatementError, message, __LINE__);
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::Filter(const WCHAR* expression) {
    CWCI_FRAME("Filter");
    try {
        // Surrounding blanks are removed before the engine parses the expression. The failure text
        // leaves the expression out, whereas Sort repeats its list.
        const CSimpleString text = TrimmedPart(CSimpleString(ToNarrow(expression).c_str()), 0);
        if (m_table->IsOpen() && m_table->Filter(Text(text))) return S_OK;
        // The interface's error text stays as it was.
        CBstr message;
        message.Format(u"Filter Failed Error: %s", Wide(EngineError()));
        throw Brenmoor::CoreLibrary::XError(kStatementError, message, kInterfaceSourceFile, __LINE__);
    }
    CWCI_CATCH(main, kStatementError)
}

namespace {

// The four record changes share one shape: forward, or raise the engine's reason.
template <typename Change>
HRESULT ForwardChange(CFlatFile& table, Change&& change, const WCHAR* format, CBstr& errorText, int line) {
    // The change runs only on an open table. `format` must hold exactly one %s, for the engine's
    // reason. The error text comes in by reference because this function is not a member.
    if (table.IsOpen() && change()) return S_OK;
    errorText.Format(format, Wide(table.GetLastError()));
    throw Brenmoor::CoreLibrary::XError(CCWCacheInterface::kTableError, Wide(errorText), kInterfaceSourceFile, line);
}

}  // namespace

// Starts a new record that SetColN fills and Update stores in the table. The file itself is
// written when the table is closed.
HRESULT CCWCacheInterface::AddNew() {
    CWCI_FRAME("AddNew");
    try {
        return ForwardChange(
            *m_table, [this] { return m_table->AddNew(false); }, u"AddNew Failed Error: %s", m_errorText, __LINE__);
    }
    CWCI_CATCH(main, kTableError)
}

HRESULT CCWCacheInterface::Edit() {
    CWCI_FRAME("Edit");
    try {
        return ForwardChange(
            *m_table, [this] { return m_table->Edit(); }, u"Edit Failed Error: %s", m_errorText, __LINE__);
    }
    CWCI_CATCH(main, kTableError)
}

HRESULT CCWCacheInterface::Update() {
    CWCI_FRAME("Update");
    try {
        return ForwardChange(
            *m_table, [this] { return m_table->Update(); }, u"Update Failed Error: %s", m_errorText, __LINE__);
    }
    CWCI_CATCH(main, kTableError)
}

HRESULT CCWCacheInterface::Delete() {
    CWCI_FRAME("Delete");
    try {
        return ForwardChange(
            *m_table, [this] { return m_table->Delete(); }, u"Delete Failed Error: %s", m_errorText, __LINE__);
    }
    CWCI_CATCH(main, kTableError)
}

HRESULT CCWCacheInterface::AddField(const WCHAR* name, VARTYPE type, LONG width, VARIANT_BOOL nullable,
                                    LONG* index) {
    CWCI_FRAME("AddField");
    try {
        if (name == nullptr || index == nullptr) return E_INVALIDARG;
        if (*name == 0) {
            *index = -1;
            return S_OK;
        }
        const std::string field = ToNarrow(name);
        const LONG existing = m_table->GetFieldIndex(field.c_str());
        // An existing field wins whatever type or width was asked for: AddField("PRICE", VT_BSTR)
        // on a table with a numeric Price just answers that column's index. For a new field, only
        // VARIANT_TRUE (-1) counts as nullable; a value of 1 does not.
        if (existing >= 0) {
            *index = existing;
            return S_OK;
        }
        *index = m_table->BindField(m_table->GetTableName(), field.c_str(), field.c_str(), FieldTypeCode(type), width,
                                    nullable == VARIANT_TRUE, nullptr);
        if (*index >= 0) return S_OK;
        CBstr text;
        text.Format(u"AddField(%s) Failed Error: %s", name, Wide(EngineError()));
        RaiseError(kTableError, text, __LINE__);
    }
    CWCI_CATCH(main, kTableError)
}

HRESULT CCWCacheInterface::Close() {
    CWCI_FRAME("Close");
    const CBufferPool::Scope statement(m_buffers);
    try {
        // Closing a table that is already closed succeeds, so callers may close any number of
        // times.
        privateClose(*m_table);
        return S_OK;
    }
    CWCI_CATCH(main, kTableError)
}

void CCWCacheInterface::privateClose(CFlatFile& table) {
    try {
        // The write-back goes through the file and relies on its lock, so the table must be closed
        // before the file is released.
        table.Close();
    } catch (...) {
        // The write lock must not outlive the failed write-back.
        m_file->Release();
        throw;
    }
    m_file->Release();
}

HRESULT CCWCacheInterface::GetProperty(const WCHAR* name, VARIANT* value) {
    CWCI_FRAME("GetProperty");
    try {
        if (value == nullptr || name == nullptr || *name == 0) return E_INVALIDARG;
        // The engine's answer is not turned into a failure. A property that was never set still
        // gives S_OK, so callers have to look at the VARIANT's type: RowsAffected reads as
        // VT_EMPTY before any script has run.
        m_table->GetProperty(ToNarrow(name).c_str(), value);
        return S_OK;
    }
    CWCI_CATCH(main, kStatementError)
}

HRESULT CCWCacheInterface::SetProperty(const WCHAR* name, VARIANT* value) {
    CWCI_FRAME("SetProperty");
    try {
        if (value == nullptr || name == nullptr || *name == 0) return E_INVALIDARG;
        // The last argument makes the property persistent, so it is there again after closing and
        // reopening the table; PublishRowsAffected passes false. Because it changes the table,
        // this call needs the write lock and can be refused.
        if (m_table->SetProperty(ToNarrow(name).c_str(), value, true)) return S_OK;
        CBstr text;
        text.Format(u"SetProperty(%s) Failed Error: %s", name, Wide(EngineError()));
        RaiseError(kTableError, text, __LINE__);
    }
    CWCI_CATCH(main, kTableError)
}

}  // namespace Brenmoor::CWCache
