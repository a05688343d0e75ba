// CAbcTable: the table interface through which the data access server drives every
// data source plug-in's tables.
//
// The order of the virtual operations, their arguments and results are a binary
// contract between separately built libraries: never reorder, insert or remove one.
// Plug-in tables derive from CParamTable or CFilterTable, which implement the
// parameter operations and Filter. Failures are exceptions of the X family with the
// plug-in's numbers; only the bool results listed here report without throwing.
//
// The destructor may throw (a table store table writes its file back when it dies);
// CTablePtr catches and logs what it throws, so nothing escapes a release.
//
// Thread-safety: one table is used by one thread at a time.
#pragma once

#include "Conduit/Export.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Conduit {

using CoreLibrary::CBstr;

class CONDUIT_API CAbcTable {
public:
    enum class ParameterDirection : LONG { Input = 1, Output = 2 };

    CAbcTable() = default;
    CAbcTable(const CAbcTable& other) = default;
    CAbcTable& operator=(const CAbcTable& other) = default;
    virtual ~CAbcTable() noexcept(false);

    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void SetTimeout(LONG timeout) = 0;
    virtual bool Create(const WCHAR* container, const WCHAR* table) = 0;
    virtual bool Open(const WCHAR* container, const WCHAR* table) = 0;
    virtual bool Execute(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) = 0;
    // Each '?' of the statement, in order, becomes the text of the next parameter.
    virtual bool Command(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    virtual LONG GetFieldCount() = 0;
    virtual bool IsEOF() = 0;
    virtual void MoveNext() = 0;
    virtual LONG GetAbsolutePosition() = 0;
    virtual LONG AddField(const WCHAR* name, VARTYPE type, LONG width, bool nullable) = 0;
    virtual CBstr GetFieldName(LONG index) = 0;
    virtual LONG GetFieldIndex(const WCHAR* name) = 0;
    virtual void GetFieldValue(LONG index, VARIANT* value) = 0;
    virtual VARTYPE GetFieldType(LONG index) = 0;
    virtual bool Reserved(LONG) = 0;  // never called; answers false
    // Up to count rows from the current one as a two-dimensional array (first index
    // the field, second the row); the position moves past them.
    virtual void GetRecords(LONG count, VARIANT* rows) = 0;
    virtual void SetFieldValue(LONG index, VARIANT* value) = 0;
    virtual void AddNew() = 0;
    virtual void Edit() = 0;
    virtual void Update() = 0;
    virtual void Delete() = 0;
    virtual void Filter(const WCHAR* expression) = 0;
    virtual LONG GetParameterCount() const = 0;
    virtual void DeleteParameters() = 0;
    virtual void AppendParameter(const WCHAR* name, VARIANT* value, ParameterDirection direction, bool isNull) = 0;
    virtual CBstr GetParameter(LONG index, VARIANT* value, ParameterDirection* direction, bool* isNull) const = 0;
    virtual void GetProperty(const WCHAR* name, VARIANT* value) = 0;
    virtual void SetProperty(const WCHAR* name, VARIANT* value) = 0;

private:
    DWORD reserved_;  // part of the layout; no operation uses it
};

}  // namespace Brenmoor::Conduit
