/*
 * Runs table names and SQL text through one engine object. Open and Command both lead to Execute,
 * which opens the container, runs the text and resets what depends on the result: field count,
 * field index cache and row position. Open checks the name first; Command first closes the table
 * and fills in the parameter values. The other methods work on whatever the engine then has open,
 * and many turn its failure results into exceptions. The constructor makes the engine and the
 * destructor drops it, so the methods in between use it without a null check.
 */
#include "Plugins/Tabula/CWCTable.h"

#include <utility>

#include "CWCache/CWCacheInterface.h"
#include "Plinth/CBstrEx.h"
#include "Plinth/CVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::Tabula {

using Brenmoor::CoreLibrary::CActivity;
using Brenmoor::CoreLibrary::CBstrEx;
using Brenmoor::CoreLibrary::CVariant;
using Brenmoor::CoreLibrary::XError;
using Brenmoor::CWCache::CCWCacheInterface;

namespace {

bool IsEmptyText(const WCHAR* text) { return text == nullptr || *text == 0; }

// How a value shows in a failure text: its type and size, never its content, since
// rows hold passwords and messages reach the log files.
CBstr ValueDescription(const VARIANT* value) {
    // A missing variant, VT_EMPTY and VT_NULL all show as null.
    if (value == nullptr || value->vt == VT_EMPTY || value->vt == VT_NULL) return CBstr(u"null");
    CBstr text;
    if (value->vt == VT_BSTR) {
        // The text "Ann" shows as <VT_BSTR, 3 chars>; a VT_I4 number shows as <VARTYPE 3> through
        // the other branch.
        text.Format(u"<VT_BSTR, %i chars>", static_cast<int>(SysStringLen(value->bstrVal)));
    } else {
        text.Format(u"<VARTYPE %i>", static_cast<int>(value->vt));
    }
    return text;
}

}  // namespace

// Constructor and destructor are defined here because engine_ points to a class that the header
// merely declares, and deleting it needs the full type.
CCWCTable::CCWCTable() { Initialise(); }

// Destructors are noexcept by default, so without noexcept(false) a failed write at closing would
// end the process instead of reaching the owner.
CCWCTable::~CCWCTable() noexcept(false) { Release(); }

void CCWCTable::Initialise() {
    CActivity activity("CCWCTable::Initialise");
    CActivity main("main", &activity);
    try {
        if (!engine_) engine_ = std::make_unique<CCWCacheInterface>();
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::Release() {
    CActivity activity("CCWCTable::Release");
    CActivity main("main", &activity);
    try {
        // Deleting the interface closes the table, which writes a changed file back.
        engine_.reset();
    }
    CW_CATCH_INNER(main)
}

bool CCWCTable::Create(const WCHAR* container, const WCHAR* table) {
    CActivity activity("CCWCTable::Create()");
    CActivity main("main", &activity);
    try {
        // A null or empty container name skips this step, and the engine gets the table name as it
        // stands.
        if (!IsEmptyText(container)) {
            main.SetAction("Open Container");
            engine_->OpenContainer(container);
        }
        main.SetAction("Create");
        if (FAILED(engine_->Create(table)))
            throw XError(CCWCacheInterface::kTableError, CBstr(u"Failed:") + table);
        position_ = 0;
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCWCTable::Open(const WCHAR* container, const WCHAR* table) {
    const CBstr containerName(container), tableName(table);
    // Returning here leaves the cursor where it was, even at the end of the rows. A caller that
    // wants the first row again must call Close before Open.
    if (IsOpen() && containerName == container_ && tableName == table_) return true;
    // The name runs as a statement; without white space it can only be a table name
    // (key values inside revision table names cannot turn it into a script).
    if (CBstrEx(tableName).FindWhiteSpace() >= 0) {
        CBstr message;
        message.Format(u"Invalid Table Name(%s)", tableName.c_str());
        throw XError(CCWCacheInterface::kTableError, message);
    }
    container_ = containerName;
    table_ = tableName;
    LONG rows = 0;
    return Execute(container, table, &rows);
}

bool CCWCTable::Execute(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) {
    CActivity activity("CCWCTable::Execute()");
    CActivity main("main", &activity);
    try {
        // Cleared before anything can fail, so a failed statement leaves a field count of 0 and
        // not that of the previous result.
        fieldCount_ = 0;
        // Indexes of an earlier table must not answer for this one's columns.
        fieldIndexes_.clear();
        if (!IsEmptyText(container)) {
            main.SetAction("Open Container");
            engine_->OpenContainer(container);
        }
        main.SetAction("Execute SQL");
        if (FAILED(engine_->ExecuteSQL(statement))) {
            throw XError(CCWCacheInterface::kStatementError, CBstr(u"Failed:") + statement);
        }
        main.SetAction("Get Rows Affected");
        // Callers that don't need the count may pass null.
        if (rowsAffected != nullptr) {
            *rowsAffected = 0;
            CVariant count, number;
            engine_->GetProperty(u"RowsAffected", count);
            // The property is converted to a LONG whatever type the engine gives it; if that
            // fails, the caller keeps the 0 set above.
            if (SUCCEEDED(VariantChangeType(number, std::as_const(count), 0, VT_I4)))
                *rowsAffected = static_cast<LONG>(std::as_const(number));
        }
        // GetFieldCount answers from this stored number and does not ask the engine.
        engine_->GetColCount(&fieldCount_);
        position_ = 0;
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCWCTable::Command(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) {
    CActivity activity("CCWCTable::Command()");
    CActivity main("main", &activity);
    try {
        // Closing comes first, so when a parameter cannot be placed the table is left closed and
        // no statement has run.
        Close();
        main.SetAction("Copy Statement");
        // With the value O'Brien, "WHERE Name=?" becomes "WHERE Name='O''Brien'"; a null parameter
        // puts null in place of the marker.
        const CBstr text = SubstituteParameters(statement, Substitution::QuotedValues, main);
        main.SetAction("Execute Statement");
        return Execute(container, text.c_str(), rowsAffected);
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::Close() {
    CActivity activity("CCWCTable::Close");
    CActivity main("main", &activity);
    try {
        engine_->Close();
        container_ = CBstr();
        table_ = CBstr();
        fieldIndexes_.clear();
    }
    CW_CATCH_INNER(main)
}

bool CCWCTable::IsOpen() {
    CActivity activity("CCWCTable::IsOpen()");
    CActivity main("main", &activity);
    try {
        // Starts as false, so the answer is "not open" if the engine leaves it unset.
        VARIANT_BOOL open = VARIANT_FALSE;
        engine_->IsOpen(&open);
        return open == VARIANT_TRUE;
    }
    CW_CATCH_INNER(main)
}

bool CCWCTable::IsEOF() {
    CActivity activity("CCWCTable::IsEOF()");
    CActivity main("main", &activity);
    try {
        VARIANT_BOOL eof = VARIANT_FALSE;
        engine_->get_EOF(&eof);
        // Any nonzero value counts as the end, whereas IsOpen accepts VARIANT_TRUE alone.
        return eof != VARIANT_FALSE;
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::MoveNext() {
    CActivity activity("CCWCTable::MoveNext()");
    CActivity main("main", &activity);
    try {
        // A move that the engine refuses does not count, so position_ stays on the same row.
        if (SUCCEEDED(engine_->MoveNext())) ++position_;
    }
    CW_CATCH_INNER(main)
}

LONG CCWCTable::GetAbsolutePosition() {
    // This is the engine's own row, or -1 if it sets none. It can differ from position_, which
    // GetRecords moves by the count asked.
    LONG position = -1;
    engine_->GetAbsolutePosition(&position);
    return position;
}

LONG CCWCTable::AddField(const WCHAR* name, VARTYPE type, LONG width, bool nullable) {
    CActivity activity("CCWCTable::AddField()");
    CActivity main("AddField", &activity);
    try {
        LONG index = -1;
        engine_->AddField(name, type, width, nullable ? VARIANT_TRUE : VARIANT_FALSE, &index);
        return index;
    }
    CW_CATCH_INNER(main)
}

CBstr CCWCTable::GetFieldName(LONG index) {
    CActivity activity("CCWCTable::GetFieldName()");
    CActivity main("main", &activity);
    try {
        BSTR name = nullptr;
        // An index the engine refuses gives an empty name and no exception, so SetFieldValue can
        // still build its message for a bad index.
        if (FAILED(engine_->GetColName(index, &name))) return CBstr();
        CBstr result(name);
        // The engine hands over this BSTR, so it is freed here once the result has been made from
        // it.
        SysFreeString(name);
        return result;
    }
    CW_CATCH_INNER(main)
}

LONG CCWCTable::GetFieldIndex(const WCHAR* name) {
    CActivity activity("CCWCTable::GetFieldName()");
    CActivity main("main", &activity);
    try {
        const CBstr key(name);
        if (auto found = fieldIndexes_.find(key); found != fieldIndexes_.end())
            return found->second;
        LONG index = -1;
        // A miss is not cached, so a column added later by AddField can still be found under this
        // name.
        if (FAILED(engine_->GetColNum(name, &index)) || index < 0) return -1;
        fieldIndexes_.emplace(key, index);
        return index;
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::GetFieldValue(LONG index, VARIANT* value) {
    CActivity activity("CCWCTable::GetFieldValue()");
    CActivity main("main", &activity);
    try {
        if (value == nullptr) return;
        if (FAILED(engine_->GetColN(index, value)))
            throw XError(CCWCacheInterface::kStatementError, u"CWCTable::GetFieldValue failed");
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::GetRecords(LONG count, VARIANT* rows) {
    CActivity activity("CCWCTable::GetRecords()");
    CActivity main("GetRows", &activity);
    try {
        if (rows == nullptr) return;
        if (FAILED(engine_->GetRows(position_, count, rows)))
            throw XError(CCWCacheInterface::kStatementError, u"CWCTable::GetRows failed");
        // Moves by the count asked, not by the rows received. With four rows and position_ 3, a
        // call for 5 gets one row and leaves position_ at 8; the next call starts past the end and
        // throws.
        position_ += count;
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::SetFieldValue(LONG index, VARIANT* value) {
    CActivity activity("CCWCTable::SetFieldValue()");
    CActivity main("SetFieldValue", &activity);
    try {
        if (FAILED(engine_->SetColN(index, value))) {
            CBstr message;
            // For text refused in column 1, "Age", this reads "CWCTable::SetColN(1[Age],<VT_BSTR,
            // 2 chars>) failed". The temporary strings live until Format returns, so their
            // pointers stay valid.
            message.Format(u"CWCTable::SetColN(%i[%s],%s) failed", static_cast<int>(index),
                           GetFieldName(index).c_str(), ValueDescription(value).c_str());
            throw XError(CCWCacheInterface::kStatementError, message);
        }
    }
    CW_CATCH_INNER(main)
}

// A new row takes AddNew, then SetFieldValue for its fields, then Update; a change to the current
// row starts with Edit instead. A read-only result, such as that of a SELECT, makes AddNew throw.
void CCWCTable::AddNew() {
    CActivity activity("CCWCTable::AddNew()");
    CActivity main("main", &activity);
    try {
        if (FAILED(engine_->AddNew()))
            throw XError(CCWCacheInterface::kTableError, u"CWCTable::AddNew failed");
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::Edit() {
    CActivity activity("CCWCTable::Edit()");
    CActivity main("main", &activity);
    try {
        if (FAILED(engine_->Edit()))
            throw XError(CCWCacheInterface::kTableError, u"CWCTable::Edit failed");
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::Update() {
    CActivity activity("CCWCTable::Update()");
    CActivity main("main", &activity);
    try {
        // Success here does not mean that the file is written: that happens at closing, so a full
        // disk shows up in Close or at release.
        if (FAILED(engine_->Update()))
            throw XError(CCWCacheInterface::kTableError, u"CWCTable::Update failed");
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::Delete() {
    CActivity activity("CCWCTable::Delete()");
    CActivity main("main", &activity);
    try {
        if (FAILED(engine_->Delete()))
            throw XError(CCWCacheInterface::kTableError, u"CWCTable::Delete failed");
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::Filter(const WCHAR* expression) {
    CActivity activity("CCWCTable::Filter");
    CActivity main("Filter", &activity);
    try {
        // The caller must double apostrophes itself, as in Name='O''Brien' AND Age='45', since the
        // expression is passed on unchanged.
        engine_->Filter(expression);
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::GetProperty(const WCHAR* name, VARIANT* value) {
    CActivity activity("CCWCTable::GetProperty");
    CActivity main("main", &activity);
    try {
        engine_->GetProperty(name, value);
    }
    CW_CATCH_INNER(main)
}

void CCWCTable::SetProperty(const WCHAR* name, VARIANT* value) {
    CActivity activity("CCWCTable::SetProperty");
    CActivity main("main", &activity);
    try {
        // Properties are stored with the table: a Revision of 7 set here is read back by
        // GetProperty after the table is released and opened again.
        if (FAILED(engine_->SetProperty(name, value)))
            throw XError(CCWCacheInterface::kTableError, u"CWCTable::SetProperty failed");
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Tabula
