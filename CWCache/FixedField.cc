/*
 * Keeps a column as one packed array in which record i takes m_width bytes from i * m_width, next
 * to a current value of the same width at m_valuePtr. Fetch copies a record into the current value
 * and Update copies it back, while ReadField and ExtractField fill the array from the file. Null
 * states live outside the array, in the companion column, so fetches, updates and loads are passed
 * on to it with the same record numbers.
 */
#include "CWCache/FixedField.h"

#include <cstring>

#include "CWCache/Failure.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// The record must be counted and its bytes must lie within the buffer: index 2 at width 4 needs 12
// bytes. The product is taken in 64 bits so that it cannot wrap.
void CFixedField::CheckIndex(LONG index) const {
    if (index < 0 || index >= m_count || static_cast<long long>(index + 1) * m_width > m_data.GetSize())
        CWC_THROW("Overrun");
}

// A column of width 0 (a file may declare one) holds no bytes, and its buffer may be
// null: the copies below are skipped for it.
void CFixedField::LoadValue(LONG index) {
    // The check comes before the width test, so a bad index throws for a column of width 0 too.
    CheckIndex(index);
    if (m_width == 0) return;
    std::memcpy(m_valuePtr, m_data.GetData() + static_cast<size_t>(index) * m_width, static_cast<size_t>(m_width));
}

// Repeats the current value over n records without checking the range; Update checks the index or
// sizes the buffer first.
void CFixedField::StoreValue(LONG index, LONG n) {
    if (m_width == 0) return;
    for (LONG k = 0; k < n; ++k)
        std::memcpy(m_data.GetData() + static_cast<size_t>(index + k) * m_width, m_valuePtr,
                    static_cast<size_t>(m_width));
}

// A record counts as non-null when there is no companion or the companion's Fetch answers false.
void CFixedField::FetchNullState(LONG index) {
    m_isNull = false;
    if (m_nullField != nullptr && m_nullField->Fetch(index)) {
        bool null = false;
        m_nullField->GetValue(&null);
        m_isNull = null;
    }
}

bool CFixedField::Fetch(LONG index) {
    LoadValue(index);
    FetchNullState(index);
    return true;
}

// The companion gets the same index and count, so that both columns keep describing the same
// records.
void CFixedField::UpdateCompanion(bool insert, LONG index, LONG count) {
    if (m_nullable && m_nullField != nullptr) {
        m_nullField->SetValue(m_isNull);
        m_nullField->Update(insert, index, count);
    }
}

// On insert, `count` is the new total, and records index to count-1 all receive the current value.
// With width 4, index 3 and count 5, the buffer becomes 20 bytes, records 3 and 4 are filled and
// m_count grows by 2.
bool CFixedField::Update(bool insert, LONG index, LONG count) {
    m_inUse = true;
    if (insert) {
        if (index < 0 || count < index) return Fail("Invalid insert");
        m_data.SetSize(static_cast<int>(static_cast<long long>(m_width) * count));
        m_count += count - index;
        StoreValue(index, count - index);
    } else {
        CheckIndex(index);
        StoreValue(index, 1);
    }
    UpdateCompanion(insert, index, count);
    return true;
}

// Here `count` is the total before the deletion, and an index outside it is ignored with success.
// Deleting record 1 of 4 at width 4 moves 8 bytes from offset 8 to offset 4. The two ranges
// overlap, so memcpy would not do.
bool CFixedField::Delete(LONG index, LONG count) {
    if (count <= 0 || index < 0 || index >= count) return true;
    std::uint8_t* data = m_data.GetData();
    if (data != nullptr && index + 1 < count)
        MemCopy(data + static_cast<size_t>(index) * m_width, data + static_cast<size_t>(index + 1) * m_width,
                static_cast<long>(count - index - 1) * m_width);
    m_data.SetSize((count - 1) * m_width);
    --m_count;
    return true;
}

bool CFixedField::BulkDelete(const std::vector<LONG>& rows, LONG count) {
    try {
        std::uint8_t* data = m_data.GetData();
        if (data == nullptr || rows.empty()) return true;
        // The records between deleted rows are moved down to `kept`, so `rows` must ascend. For
        // rows {1, 3} of 5, record 2 moves to 1 and record 4 to 2, leaving 0, 2, 4 in front.
        LONG kept = rows[0];
        for (size_t k = 0; k < rows.size(); ++k) {
            const LONG from = rows[k] + 1;
            const LONG to = k + 1 < rows.size() ? rows[k + 1] : count;
            if (to > from) {
                MemCopy(data + static_cast<size_t>(kept) * m_width,
                        data + static_cast<size_t>(from) * m_width,
                        static_cast<long>(to - from) * m_width);
                kept += to - from;
            }
        }
        return true;
    }
    CW_CATCH_INNER_STEP("CFixedField::BulkDelete", nullptr)
}

LONG CFixedField::ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                               std::vector<SeekPair>& seekList) {
    const char* step = nullptr;
    try {
        m_inUse = true;
        step = "Build Spans";
        const LONG n = spans.GetSpanCount();
        seekList.resize(static_cast<size_t>(n));
        long long total = 0;
        for (LONG k = 0; k < n; ++k) {
            const Span& span = spans.GetSpans()[k];
            if (span.first < 0 || span.length < 0 ||
                static_cast<long long>(span.first) + span.length > fileRecordCount)
                CWC_THROW("Overrun");
            // With data at 512 and width 4, a span of 3 records from record 10 is read as 12 bytes
            // at 552.
            const long long offset = m_dataOffset + static_cast<long long>(span.first) * m_width;
            // SeekPair holds a 32-bit offset, so a position beyond that cannot be expressed.
            if (offset > 0x7FFFFFFF) CWC_THROW("Overrun");
            seekList[k] = SeekPair{static_cast<LONG>(offset), span.length * m_width};
            total += span.length;
        }
        step = "Bulk Seek Read";
        m_data.SetSize(static_cast<int>(total * m_width));
        BulkSeekRead(file, seekList.data(), n, &m_data);
        // The spans now lie back to back, so records are numbered from 0 in span order, not by
        // their place in the file.
        m_first = 0;
        m_count = static_cast<LONG>(total);
        if (m_nullable && m_nullField != nullptr) {
            step = "Extract Is NULL Field";
            // The seek list has served its purpose here and is handed on for the companion to use.
            m_nullField->ExtractField(spans, fileRecordCount, file, seekList);
        }
        return m_count;
    }
    CW_CATCH_INNER_STEP("CFixedField::ExtractField", step)
}

bool CFixedField::ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) {
    const char* step = nullptr;
    try {
        if (first == m_first && count == m_count && m_inUse) return true;
        if (first < 0 || count < 0 || static_cast<long long>(first) + count > fileRecordCount)
            return Fail("Overrun");
        step = "Seek";
        const long long offset = m_dataOffset + static_cast<long long>(first) * m_width;
        if (offset > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(offset))) {
            // A failed seek matters only when there are records to read; with a count of 0 the
            // call goes on and empties the buffer.
            if (count > 0) return Fail("Seek Failed");
        }
        step = "Set Buffer Size";
        const long long bytes = static_cast<long long>(m_width) * count;
        m_data.SetSize(static_cast<int>(bytes));
        step = "Read";
        LONG got = 0;
        if (bytes > 0 &&
            (!file.Read(m_data.GetData(), static_cast<LONG>(bytes), &got) || got != bytes))
            CWC_THROW("Read Error");
        m_first = first;
        m_count = count;
        m_inUse = true;
        if (m_nullable && m_nullField != nullptr) {
            step = "Read Is Null Field";
            return m_nullField->ReadField(file, first, count, fileRecordCount);
        }
        return true;
    }
    CW_CATCH_INNER_STEP("CFixedField::ReadField", step)
}

bool CFixedField::WriteData(CVirtualFile& file, LONG count) {
    const long long bytes = GetStorageSize(count);
    // Nothing to write is a success and leaves the file alone.
    if (bytes <= 0) return true;
    if (bytes > m_data.GetSize()) return Fail("Overrun");
    LONG written = 0;
    return file.Write(m_data.GetData(), static_cast<LONG>(bytes), &written) && written == bytes;
}

LONG CFixedField::Find(LONG from, LONG to) {
    // Comparing bytes cannot see null states, so nullable columns take the slower search. The loop
    // below reads the array without Fetch, which leaves the current value as it was.
    if (m_nullable) return CVirtualField::Find(from, to);
    for (LONG i = from < 0 ? 0 : from; i < to && i < m_count; ++i)
        if (m_width == 0 || std::memcmp(m_data.GetData() + static_cast<size_t>(i) * m_width, m_valuePtr,
                                        static_cast<size_t>(m_width)) == 0)
            return i;
    return -1;
}

}  // namespace Brenmoor::CWCache
