// CFixedField: storage of every column whose values all have the same width.
//
// The column is one block of count x width bytes in the data buffer; record i
// occupies bytes i*width .. (i+1)*width-1. The current value lives in storage
// of the subclass (the value pointer). Nulls live in the companion bit column.
// Loading from a table file checks every positioning and read: a file shorter
// than its header promises throws "Read Error" rather than leaving stale
// bytes. Not thread-safe.
#pragma once

#include "CWCache/Field.h"

namespace Brenmoor::CWCache {

class CFixedField : public CVirtualField {
public:
    bool Fetch(LONG index) override;
    bool Update(bool insert, LONG index, LONG count) override;
    bool Delete(LONG index, LONG count) override;
    bool BulkDelete(const std::vector<LONG>& rows, LONG count) override;
    LONG ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                      std::vector<SeekPair>& seekList) override;
    bool ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) override;
    bool WriteData(CVirtualFile& file, LONG count) override;
    long long GetStorageSize(LONG count) const override { return static_cast<long long>(m_width) * count; }
    LONG Find(LONG from, LONG to) override;

    virtual void LoadValue(LONG index);
    virtual void StoreValue(LONG index, LONG n);

protected:
    // Throws "Overrun" unless 0 <= index < record count.
    void CheckIndex(LONG index) const;
    // The companion's state for a record, or false without a companion.
    void FetchNullState(LONG index);
    void UpdateCompanion(bool insert, LONG index, LONG count);

    std::uint8_t* m_valuePtr = nullptr;
};

}  // namespace Brenmoor::CWCache
