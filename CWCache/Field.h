// CVirtualField: the column interface of the table engine.
//
// A field holds one column of an open table: the values of the records in
// memory (in its buffers), one current value (the record last fetched, or the
// value about to be stored) with its null state, and the column's definition
// (names, type code, width, nullability). Fixed-width and bit columns keep
// their null states in a companion bit column (not owned); variable columns
// store a null as a value of length 0. Operations that fail return false and
// leave their reason in the error text; storage operations that meet a
// corrupt file or an impossible request throw an XError.
//
// The defaults here answer "not implemented"; the generic comparison, copy and
// search algorithms work through the text form and a temporary field. Fields
// are used by one thread at a time, inside the table that owns them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CWCache/MemBuffer.h"
#include "CWCache/SimpleString.h"
#include "CWCache/SpanList.h"
#include "CWCache/VirtualFile.h"
#include "CWCache/WString.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

namespace Brenmoor::CWCache {

// One positioned read of an extraction: file offset and byte length.
struct SeekPair {
    LONG offset;
    LONG length;
};

class CVirtualField {
public:
    CVirtualField() = default;
    CVirtualField(const CVirtualField&) = delete;
    CVirtualField& operator=(const CVirtualField&) = delete;
    virtual ~CVirtualField() = default;

    // ---- Storage ----
    virtual bool Fetch(LONG index) = 0;
    virtual bool Update(bool insert, LONG index, LONG count) = 0;
    virtual bool Delete(LONG index, LONG count) = 0;
    // `rows` ascending. Default: Delete from the last to the first.
    virtual bool BulkDelete(const std::vector<LONG>& rows, LONG count);
    // Loads the records named by `spans` (file records); returns the count.
    virtual LONG ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                              std::vector<SeekPair>& seekList) = 0;
    virtual bool ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) = 0;
    virtual bool WriteData(CVirtualFile& file, LONG count) = 0;
    virtual long long GetStorageSize(LONG count) const = 0;

    // ---- Value access ----
    virtual bool GetValue(VARIANT* value) const;
    virtual bool GetValue(CSimpleString& value) const;
    virtual bool SetValue(const VARIANT& value);
    virtual bool SetValue(const WCHAR* value);
    virtual bool SetValue(const char* value);

    // ---- Bookkeeping ----
    CVirtualField* Clone() const;
    virtual CVirtualField* CreateInstance() const { return nullptr; }
    virtual bool CopyValueRaw(const CVirtualField& source);
    virtual bool CopyValue(const CVirtualField& source);
    virtual int CompareValueRaw(const CVirtualField& other) const;
    virtual int CompareValue(const CVirtualField& other) const;
    bool IsNullable() const { return m_nullable; }
    bool SetNullField(CVirtualField* companion, bool nullable);
    bool IsNull() const { return m_isNull; }
    virtual bool SetNull(bool null);
    CVirtualField* GetNullField() const { return m_nullField; }
    virtual bool IsIdentity() const { return false; }
    virtual bool SetIdentity(bool value) { return false; }
    virtual void SetSize(LONG width) { m_width = width; }

    // ---- Typed getters (BOOL is `bool` here: BOOL and LONG are one type) ----
    virtual bool GetValue(GUID* value) const;
    virtual bool GetValue(bool* value) const;
    virtual bool GetValue(SYSTEMTIME* value) const;
    virtual bool GetDate(DATE* value) const;  // DATE and double are one type here
    virtual bool GetValue(CY* value) const;
    virtual bool GetValue(CWString& value) const;
    virtual bool GetRawValue(CMemBuffer& value) const { return false; }
    virtual bool GetValue(double* value) const;
    virtual bool GetValue(float* value) const;
    virtual bool GetValue(BYTE* value) const;
    virtual bool GetValue(SHORT* value) const;
    virtual bool GetValue(LONG* value) const;

    // ---- Typed setters ----
    virtual bool SetValue(const GUID& value);
    virtual bool SetValue(bool value);
    virtual bool SetValue(const SYSTEMTIME& value);
    virtual bool SetValue(const CY& value);
    virtual bool SetValue(double value);
    virtual bool SetValue(float value);
    virtual bool SetValue(BYTE value);
    virtual bool SetValue(SHORT value);
    virtual bool SetValue(LONG value);
    virtual bool SetBytes(const void* data, LONG length);

    // ---- Searches: runs of matching records i..j-1 become spans base+i..base+j ----
    virtual bool SetSearchMask(const char* text) { return false; }
    virtual bool AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual bool AddSpansInList(CSpanList& spans, LONG base, LONG from, LONG to, CVirtualField& list,
                                LONG listCount);
    virtual bool AddSpansNotEqual(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual bool AddSpansGreater(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual bool AddSpansGreaterEqual(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual bool AddSpansLess(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual bool AddSpansLessEqual(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual bool AddSpansWord(CSpanList& spans, LONG base, LONG from, LONG to) { return false; }
    virtual bool AddSpansLike(CSpanList& spans, LONG base, LONG from, LONG to) { return false; }
    // Text columns (codes 0 and 7): the current value is a text-search
    // expression (CConditionTree) tested against each record's text; a null
    // record never matches. Other columns add nothing and answer false.
    virtual bool AddSpansContains(CSpanList& spans, LONG base, LONG from, LONG to);
    virtual LONG Find(LONG from, LONG to);

    virtual void CopyDefinition(const CVirtualField& source);

    // ---- Non-virtual ----
    void SetNames(const char* name, const char* qualifier, const char* sourceName);
    std::string GetErrorText() const { return m_error; }
    const char* GetName() const { return m_name.c_str(); }
    LONG GetTypeCode() const { return m_typeCode; }
    void SetTypeCode(LONG code) { m_typeCode = code; }
    LONG GetWidth() const { return m_width; }
    LONG GetRecordCount() const { return m_count; }
    void SetRecordCount(LONG count) { m_count = count; }
    LONG GetFirstRecord() const { return m_first; }
    long long GetDataOffset() const { return m_dataOffset; }
    void SetDataOffset(long long offset) { m_dataOffset = offset; }
    bool IsInUse() const { return m_inUse; }

protected:
    bool Fail(const std::string& text) const {
        m_error = text;
        return false;
    }
    bool NotImplemented(const char* what) const { return Fail(std::string(what) + " not implemented"); }
    // The generic comparison search; `match` decides from CompareValue's result.
    template <typename Match>
    bool AddSpansCompare(CSpanList& spans, LONG base, LONG from, LONG to, Match match);
    // Gathers runs of records that satisfy `test` (by index) into spans.
    template <typename Test>
    static void AddRuns(CSpanList& spans, LONG base, LONG from, LONG to, Test test) {
        for (LONG i = from; i < to;) {
            if (!test(i)) {
                ++i;
                continue;
            }
            LONG j = i + 1;
            while (j < to && test(j)) ++j;
            spans.Add(base + i, base + j);
            i = j + 1;  // record j is known not to match
        }
    }
    std::unique_ptr<CVirtualField> MakeSearchValue();
    // The one body of the wide and VARIANT setters of the narrow text columns
    // (codes 0 and 1): wide text goes to SetValue(const char*) in the code page,
    // a null staying null; a VARIANT goes as text, under the named activity.
    bool SetNarrowText(const WCHAR* value);
    bool SetNarrowText(const VARIANT& value, const char* activityName);
    // The branches the typed columns' SetValue(VARIANT) share: VT_EMPTY and VT_NULL
    // make the value null (step "NULL"), VT_BSTR goes to the wide setter, a null BSTR
    // being the empty text (step "BSTR"). False, `result` untouched, for other types.
    bool SetNullOrText(const VARIANT& value, const char*& step, bool& result);

    mutable std::string m_error;
    bool m_nullable = false;
    bool m_isNull = false;
    CVirtualField* m_nullField = nullptr;
    // Short names fit in the strings themselves: a table's open sets every column's.
    std::string m_name;
    std::string m_qualifier;
    std::string m_sourceName;
    CMemBuffer m_valueBuffer{16};
    CMemBuffer m_body{16384};
    CMemBuffer m_data{4096};
    LONG m_first = 0;
    LONG m_count = 0;
    LONG m_typeCode = -1;
    LONG m_width = 0;
    long long m_dataOffset = 0;
    bool m_inUse = false;
};

template <typename Match>
bool CVirtualField::AddSpansCompare(CSpanList& spans, LONG base, LONG from, LONG to, Match match) {
    std::unique_ptr<CVirtualField> value = MakeSearchValue();
    if (!value) return false;
    AddRuns(spans, base, from, to, [&](LONG i) {
        Fetch(i);
        return match(CompareValue(*value));
    });
    return true;
}

}  // namespace Brenmoor::CWCache
