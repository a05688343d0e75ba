// CCWCTable: the table store's table, the table of the data source "dcserver".
//
// A thin layer over one statement interface (CCWCacheInterface), which it owns: it
// forwards every table operation, keeps the names of the last Open, its own count of the
// current row (the start row of GetRecords), a field-index cache and the field count,
// substitutes Command parameters into the statement, and turns the interface's failure
// results into XError 8960 or 8977. What the interface raises itself passes through with
// its own number, wrapped with this table's frames.
//
// Command puts each parameter's value into the statement as a quoted literal (every
// apostrophe doubled, nothing else changed) or as null, so a value is always data: the
// statement layer skips quoted text wherever it looks for keywords, separators and line
// ends. Markers ("?") are found outside the statement's own quoted literals only.
//
// The destructor closes the table, which writes a changed table file back; it may throw
// (CTablePtr catches and logs). Thread-safety: one thread at a time.
#pragma once

#include <map>
#include <memory>

#include "Conduit/CParamTable.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CActivity.h"

namespace Brenmoor::CWCache {
class CCWCacheInterface;
}

namespace Brenmoor::Tabula {

using Brenmoor::CoreLibrary::CBstr;

class CCWCTable : public Brenmoor::Conduit::CParamTable {
public:
    CCWCTable();
    ~CCWCTable() noexcept(false) override;
    CCWCTable(const CCWCTable&) = delete;
    CCWCTable& operator=(const CCWCTable&) = delete;

    void BeginTrans() override {}
    void CommitTrans() override {}
    void SetTimeout(LONG) override {}
    bool Create(const WCHAR* container, const WCHAR* table) override;
    // Keeps the open table when it is open under the same names; otherwise opens it.
    bool Open(const WCHAR* container, const WCHAR* table) override;
    bool Execute(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) override;
    bool Command(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) override;
    void Close() override;
    bool IsOpen() override;
    LONG GetFieldCount() override { return fieldCount_; }
    bool IsEOF() override;
    void MoveNext() override;
    LONG GetAbsolutePosition() override;
    LONG AddField(const WCHAR* name, VARTYPE type, LONG width, bool nullable) override;
    CBstr GetFieldName(LONG index) override;
    LONG GetFieldIndex(const WCHAR* name) override;
    void GetFieldValue(LONG index, VARIANT* value) override;
    VARTYPE GetFieldType(LONG) override { return VT_NULL; }
    bool Reserved(LONG) override { return false; }
    void GetRecords(LONG count, VARIANT* rows) override;
    void SetFieldValue(LONG index, VARIANT* value) override;
    void AddNew() override;
    void Edit() override;
    void Update() override;
    void Delete() override;
    void Filter(const WCHAR* expression) override;
    void GetProperty(const WCHAR* name, VARIANT* value) override;
    void SetProperty(const WCHAR* name, VARIANT* value) override;

private:
    void Initialise();
    void Release();

    std::unique_ptr<Brenmoor::CWCache::CCWCacheInterface> engine_;
    LONG position_ = 0;
    std::map<CBstr, LONG> fieldIndexes_;
    LONG fieldCount_ = 0;
    CBstr container_;
    CBstr table_;
};

}  // namespace Brenmoor::Tabula
