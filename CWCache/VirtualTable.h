// CVirtualTable: the table interface that the statement layer drives and the
// flat-file engine implements, with the record array of the table interface.
//
// Holds the field count and the last error text. GetRecords turns rows into a
// two-dimensional SAFEARRAY of VARIANT (columns x rows, element (c, r) at
// r * field count + c). A table is used by one thread at a time.
#pragma once

#include "CWCache/SimpleString.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::CWCache {

class CVirtualTable {
public:
    CVirtualTable() = default;
    CVirtualTable(const CVirtualTable&) = delete;
    CVirtualTable& operator=(const CVirtualTable&) = delete;
    virtual ~CVirtualTable() = default;

    virtual bool Close() = 0;
    virtual LONG AddField(const char* qualifier, const char* sourceName, const char* name, LONG typeCode, LONG width,
                          bool nullable) = 0;
    // The column by qualifier and source name (the names a select list item gave
    // it); a null qualifier matches any.
    virtual LONG GetFieldIndex(const char* qualifier, const char* sourceName) { return -1; }
    virtual LONG GetFieldIndex(const char* name) = 0;
    virtual const char* GetFieldName(LONG index) = 0;
    virtual LONG GetFieldType(LONG index) = 0;
    virtual bool GetValue(LONG index, CSimpleString& value) = 0;
    virtual bool GetValue(LONG index, VARIANT* value) = 0;
    virtual bool SetValue(LONG index, bool value) = 0;  // BOOL and LONG are one type here
    virtual bool SetValue(LONG index, SHORT value) { return SetValue(index, static_cast<LONG>(value)); }
    virtual bool SetValue(LONG index, BYTE value) = 0;
    virtual bool SetValue(LONG index, double value) = 0;
    virtual bool SetValue(LONG index, float value) = 0;
    virtual bool SetValue(LONG index, LONG value) = 0;
    virtual bool SetValue(LONG index, const char* value) = 0;
    virtual bool SetValue(LONG index, const WCHAR* value) = 0;
    virtual bool SetValue(LONG index, const VARIANT& value) = 0;
    virtual bool SetValue(LONG index, const void* data, LONG length) = 0;
    virtual bool CopyValue(LONG index, CVirtualTable& other, LONG otherIndex);
    virtual bool Update() = 0;
    virtual bool Edit() = 0;
    virtual bool Delete() = 0;
    virtual bool AddNew(bool keepValues) = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsEmpty() = 0;
    virtual bool IsEOF() = 0;
    virtual bool MoveFirst(LONG column) = 0;
    virtual bool MoveNext(LONG column) = 0;
    virtual LONG GetAbsolutePosition() = 0;
    virtual bool Position(LONG position) = 0;
    virtual LONG GetRecordCount() = 0;
    virtual bool Sort(const char* sortList, LONG direction) = 0;

    // Rows start .. start + count - 1 of the selection as VT_ARRAY | VT_VARIANT
    // (count is cut to the rows that exist). Rows that the cursor did not reach
    // stay VT_EMPTY. False with the error text on failure.
    bool GetRecords(LONG start, LONG count, VARIANT* result);

    LONG GetFieldCount() const { return m_fieldCount; }
    const Brenmoor::CoreLibrary::CBstr& GetLastError() const { return m_lastError; }

protected:
    void SetLastError(const char* text);

    LONG m_fieldCount = 0;
    Brenmoor::CoreLibrary::CBstr m_lastError;
};

}  // namespace Brenmoor::CWCache
