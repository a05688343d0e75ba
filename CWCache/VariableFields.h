// The variable-length columns: byte arrays (code 9, CVariableField), narrow
// text (code 0, CStringField) and UTF-16 text (code 7, CBSTRField).
//
// Storage: the data buffer is the offset array (count + 1 unsigned 32-bit
// entries; entry count is the body length), the body buffer holds the values
// back to back. A text value is stored with its terminator (1 byte, or 2 for
// UTF-16), so the empty text has length 1 (2) and a value of length 0 is null:
// empty and null stay distinct, also through VARIANTs (an empty text is an
// empty BSTR, a null is VT_NULL). Offsets read from a table file are checked
// (ascending, inside the body, the body inside the file) before use.
//
// An edit that changes a value's length leaves the body and the offsets as they
// are and keeps the new value apart, so that it costs no move of the rest of the
// column; the body is laid out again once, as those edits one by one would have
// left it, before anything that reads the column whole (a search, a delete, the
// write to the file). The width is always the body's length after that layout.
// Not thread-safe.
#pragma once

#include <unordered_map>

#include "CWCache/Field.h"

namespace Brenmoor::CWCache {

class CVariableField : public CVirtualField {
public:
    CVariableField() { m_typeCode = 9; }

    bool Fetch(LONG index) override;
    bool Update(bool insert, LONG index, LONG count) override;
    bool Delete(LONG index, LONG count) override;
    bool BulkDelete(const std::vector<LONG>& rows, LONG count) override;
    LONG ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                      std::vector<SeekPair>& seekList) override;
    bool ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) override;
    bool WriteData(CVirtualFile& file, LONG count) override;
    long long GetStorageSize(LONG count) const override {
        return static_cast<long long>(m_width) + 4 + 4LL * count;
    }
    // The body length is the width; a new column's body starts with `width`
    // unused bytes.
    void SetSize(LONG width) override;

    using CVirtualField::GetValue;
    using CVirtualField::SetValue;
    bool GetValue(VARIANT* value) const override;
    bool SetValue(const VARIANT& value) override;
    bool SetBytes(const void* data, LONG length) override;
    bool GetValue(CSimpleString& value) const override;
    bool CopyValueRaw(const CVirtualField& source) override;
    CVirtualField* CreateInstance() const override { return new CVariableField(); }
    bool SetValue(const char* value) override;
    void CopyDefinition(const CVirtualField& source) override;

protected:
    std::uint32_t* Offsets() { return reinterpret_cast<std::uint32_t*>(m_data.GetData()); }
    const std::uint32_t* Offsets() const {
        return reinterpret_cast<const std::uint32_t*>(m_data.GetData());
    }
    // Copies record `index` into the value buffer after checking its range.
    void LoadValue(LONG index);
    // The two halves of Update.
    bool InsertValue(LONG index, LONG count);
    void EditValue(LONG index);
    // Lays the body out with the edits kept apart in place (nothing when there are
    // none); the offsets then describe every record again.
    void Settle();
    // Forgets the edits kept apart, for a column whose records are read anew.
    void DropEdits();
    // Checks the offsets of a window just read against the stored body length
    // and makes them positions in the window's body.
    void RebaseOffsets(CVirtualFile& file, LONG count, LONG fileRecordCount);
    LONG ExtractSpans(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                      std::vector<SeekPair>& seekList);
    // Throws unless the offsets of the loaded records ascend inside the body.
    void CheckOffsets(LONG entries) const;
    LONG ValueLength() const { return m_valueBuffer.GetSize(); }

private:
    // Where the value of an edited record lies in m_edits.
    struct EditedValue {
        LONG at;
        LONG length;
    };
    // The records whose last edit changed their length since the last layout.
    std::unordered_map<LONG, EditedValue> m_edited;
    // Their values, appended edit after edit.
    CMemBuffer m_edits{4096};
};

class CStringField : public CVariableField {
public:
    CStringField() { m_typeCode = 0; }

    bool Fetch(LONG index) override;
    bool GetValue(CSimpleString& value) const override;
    bool GetRawValue(CMemBuffer& value) const override;
    bool SetValue(const char* value) override;
    bool SetValue(const WCHAR* value) override;
    bool SetValue(const VARIANT& value) override;
    bool GetValue(VARIANT* value) const override;
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;
    CVirtualField* CreateInstance() const override { return new CStringField(); }
    bool AddSpansWord(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansLike(CSpanList& spans, LONG base, LONG from, LONG to) override;
    LONG Find(LONG from, LONG to) override;
    using CVariableField::GetValue;
    using CVariableField::SetValue;

private:
    // The lower-cased text of record i, or false for a null record.
    bool RecordText(LONG i, std::string& text) const;
};

class CBSTRField : public CVariableField {
public:
    CBSTRField() { m_typeCode = 7; }

    bool Fetch(LONG index) override;
    bool GetValue(CSimpleString& value) const override;
    bool GetValue(CWString& value) const override;
    bool SetValue(const WCHAR* value) override;
    bool SetValue(const char* value) override;
    bool SetValue(const VARIANT& value) override;
    bool GetValue(VARIANT* value) const override;
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;
    CVirtualField* CreateInstance() const override { return new CBSTRField(); }
    bool AddSpansLike(CSpanList& spans, LONG base, LONG from, LONG to) override;
    using CVariableField::GetValue;
    using CVariableField::SetValue;

private:
    bool StoreWide(const WCHAR* text, size_t length);
};

}  // namespace Brenmoor::CWCache
