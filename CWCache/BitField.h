// CBitFieldBase: a boolean column (code 13) stored as a packed bit array.
//
// Record i is bit i mod 8 of byte i / 8 (least significant first). The same
// class is the null companion of every nullable fixed-width or bit column and
// the engine's deleted-record mark. The width is the byte count of the array,
// the number the table file's header carries. CBitField is the not-null form
// with direct bit scans. Not thread-safe.
#pragma once

#include "CWCache/Field.h"

namespace Brenmoor::CWCache {

class CBitFieldBase : public CVirtualField {
public:
    CBitFieldBase() { m_typeCode = 13; }

    bool Fetch(LONG index) override;
    bool Update(bool insert, LONG index, LONG count) override;
    bool Delete(LONG index, LONG count) override;
    bool BulkDelete(const std::vector<LONG>& rows, LONG count) override;
    LONG ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                      std::vector<SeekPair>& seekList) override;
    bool ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) override;
    bool WriteData(CVirtualFile& file, LONG count) override;
    long long GetStorageSize(LONG count) const override { return (static_cast<long long>(count) + 7) / 8; }
    CVirtualField* CreateInstance() const override { return new CBitFieldBase(); }
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;

    using CVirtualField::GetValue;
    using CVirtualField::SetValue;
    bool GetValue(bool* value) const override;
    bool SetValue(bool value) override;
    bool GetValue(CSimpleString& value) const override;
    bool SetValue(const char* value) override;
    bool SetValue(const WCHAR* value) override;
    bool SetValue(const VARIANT& value) override;
    bool GetValue(VARIANT* value) const override;

    void LoadValue(LONG index);
    // Reads file bits first .. first+count-1 into the array from bit `destination`.
    bool ReadBits(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount, LONG destination);

protected:
    void CheckIndex(LONG index) const;
    // Moves the n bytes read at byte (destination + 7) / 8 down to the file's bit
    // `first` and merges them in at bit `destination`.
    void ShiftIntoPlace(LONG first, LONG destination, LONG n);
    bool m_value = false;
};

class CBitField : public CBitFieldBase {
public:
    bool Fetch(LONG index) override;
    bool AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansNotEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;
};

}  // namespace Brenmoor::CWCache
