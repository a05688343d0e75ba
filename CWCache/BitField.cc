/*
 * Keeps one boolean per record as a packed bit and carries it between memory, the table file and
 * callers. Fetch loads a record's bit into m_value and its null state into m_isNull, the setters
 * change those two, and Update writes them back. ReadField and ExtractField both load through
 * ReadBits, which can start and end at any bit. Null flags live in the companion m_nullField,
 * addressed by the same record numbers.
 */
#include "CWCache/BitField.h"

#include <cstdlib>
#include <cstring>

#include "CWCache/CodePage.h"
#include "CWCache/Failure.h"
#include "CWCache/ScopedVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// Tests the record count and the array's byte size separately, since they are set in separate
// steps: index 9 needs a count of at least 10 and two bytes. It throws, so LoadValue has no result
// to check.
void CBitFieldBase::CheckIndex(LONG index) const {
    if (index < 0 || index >= m_count || index / 8 >= m_data.GetSize()) CWC_THROW("Overrun");
}

void CBitFieldBase::LoadValue(LONG index) {
    CheckIndex(index);
    m_value = m_data.GetBit(index) != 0;
}

bool CBitFieldBase::Fetch(LONG index) {
    LoadValue(index);
    m_isNull = false;
    // A set bit in the companion means null. The value bit is loaded either way, so m_value of a
    // null record is whatever the array holds.
    if (m_nullField != nullptr && m_nullField->Fetch(index)) {
        bool null = false;
        m_nullField->GetValue(&null);
        m_isNull = null;
    }
    return true;
}

bool CBitField::Fetch(LONG index) {
    LoadValue(index);
    m_isNull = false;
    return true;
}

bool CBitFieldBase::Update(bool insert, LONG index, LONG count) {
    m_inUse = true;
    if (insert) {
        // For an insert, count is the new total and records index to count - 1 all get the current
        // value. With 10 records, index 10 and count 12 give two bytes, m_count 12 and bits 10 and
        // 11 set; the array must grow before SetBit.
        if (index < 0 || count < index) return Fail("Invalid insert");
        m_data.SetSize(static_cast<int>(GetStorageSize(count)));
        m_count += count - index;
        for (LONG i = index; i < count; ++i) m_data.SetBit(i, m_value);
    } else {
        CheckIndex(index);
        m_data.SetBit(index, m_value);
    }
    // The companion gets the same index and count, so both arrays keep one bit per record in step.
    if (m_nullable && m_nullField != nullptr) {
        m_nullField->SetValue(m_isNull);
        m_nullField->Update(insert, index, count);
    }
    m_width = static_cast<LONG>(GetStorageSize(count));
    return true;
}

bool CBitFieldBase::Delete(LONG index, LONG count) {
    if (count <= 0 || index < 0 || index >= count) return true;
    // Closes the gap by moving the later bits down one: count 10 and index 3 move six bits from
    // 4..9 to 3..8.
    m_data.MoveBits(index, index + 1, count - index - 1);
    --m_count;
    m_width = static_cast<LONG>(GetStorageSize(count - 1));
    return true;
}

// The rows must be ascending, distinct and below count, because each kept run moves down over the
// gaps before it. Rows {2, 5} of 8: bits 3..4 move to 2, then bits 6..7 to 4, leaving six records.
bool CBitFieldBase::BulkDelete(const std::vector<LONG>& rows, LONG count) {
    if (rows.empty()) return true;
    LONG kept = rows[0];
    for (size_t k = 0; k < rows.size(); ++k) {
        const LONG from = rows[k] + 1;
        const LONG to = k + 1 < rows.size() ? rows[k + 1] : count;
        if (to > from) {
            m_data.MoveBits(kept, from, to - from);
            kept += to - from;
        }
    }
    m_width = static_cast<LONG>(GetStorageSize(count - static_cast<LONG>(rows.size())));
    return true;
}

bool CBitFieldBase::ReadBits(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount, LONG destination) {
    const char* step = nullptr;
    try {
        // The sum is formed in 64 bits so that a large first plus count cannot wrap past the test.
        if (first < 0 || count < 0 || static_cast<long long>(first) + count > fileRecordCount ||
            destination < 0)
            return Fail("Overrun");
        if (m_dataOffset < 0) return false;
        if (count == 0) return true;
        // The file bytes land at h, the first byte holding no bit below destination, so earlier
        // spans survive the read. For first 10, count 5, destination 3: h is 1, b0 is 1 and n is
        // 1.
        const LONG h = (destination + 7) / 8;
        const LONG b0 = first / 8;
        const LONG n = (first + 7 + count) / 8 - b0;
        step = "Seek";
        if (m_dataOffset + b0 > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(m_dataOffset + b0)))
            return Fail("Seek Failed");
        step = "Set Buffer Size";
        m_data.SetSize(h + n + 1);
        step = "Read";
        LONG got = 0;
        if (!file.Read(m_data.GetData() + h, n, &got) || got != n) CWC_THROW("Read Error");
        // This extra zero byte is what ShiftIntoPlace reads as the upper neighbour of the last
        // byte.
        m_data.GetData()[h + n] = 0;
        step = "Shift Bits";
        ShiftIntoPlace(first, destination, n);
        if (m_nullable && m_nullField != nullptr) {
            step = "Read Is Null Field";
            return m_nullField->ReadField(file, first, count, fileRecordCount);
        }
        return true;
    }
    CW_CATCH_INNER_STEP("CBitFieldBase::ReadField", step)
}

// Continuing with first 10 and destination 3: the byte at h shifts down by 2, then up by 3 into
// byte 0, whose low three bits are kept, and its top three bits spill into byte 1. Bits beyond the
// last record may hold leftovers; a later merge masks them off.
void CBitFieldBase::ShiftIntoPlace(LONG first, LONG destination, LONG n) {
    std::uint8_t* bytes = m_data.GetData();
    const LONG h = (destination + 7) / 8;
    // Shift down so that bit 0 of byte h is the file's bit `first`.
    const int s = first & 7;
    // With s == 0 the neighbour is shifted by 8 and the cast drops it, so the byte stays as read.
    for (LONG k = 0; k < n; ++k)
        bytes[h + k] = static_cast<std::uint8_t>((bytes[h + k + 1] << (8 - s)) | (bytes[h + k] >> s));
    // Merge at bit `destination`: bits already held below it stay.
    const int d = destination & 7;
    const LONG t = destination / 8;
    if (d == 0) {
        if (t != h) std::memmove(bytes + t, bytes + h, static_cast<size_t>(n));
    } else {
        // t == h - 1: shift the new bytes up by d bits into place.
        std::uint8_t carry = static_cast<std::uint8_t>(bytes[t] & ((1 << d) - 1));
        for (LONG k = 0; k < n; ++k) {
            const std::uint8_t shifted = bytes[h + k];
            bytes[t + k] = static_cast<std::uint8_t>((shifted << d) | carry);
            carry = static_cast<std::uint8_t>(shifted >> (8 - d));
        }
        bytes[t + n] = carry;
    }
}

bool CBitFieldBase::ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) {
    // The same range is not read again, so changes made by Update stay in place; another range
    // replaces the array from bit 0.
    if (m_inUse && first == m_first && count == m_count) return true;
    if (!ReadBits(file, first, count, fileRecordCount, 0)) return false;
    m_first = first;
    m_count = count;
    m_inUse = true;
    m_width = static_cast<LONG>(GetStorageSize(count));
    return true;
}

LONG CBitFieldBase::ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                                 std::vector<SeekPair>& seekList) {
    const char* step = nullptr;
    try {
        m_inUse = true;
        const bool nullable = m_nullable;
        // Left on, ReadBits would call the companion's ReadField for each span, and that loads at
        // bit 0, over the span before.
        m_nullable = false;  // the companion extracts once, after the spans
        LONG total = 0;
        for (LONG k = 0; k < spans.GetSpanCount(); ++k) {
            const Span& span = spans.GetSpans()[k];
            if (!ReadBits(file, span.first, span.length, fileRecordCount, total)) {
                m_nullable = nullable;
                CWC_THROW(m_error.c_str());
            }
            // Spans are laid end to end: lengths 3 and 2 fill bits 0..2 and 3..4, and records are
            // numbered from 0 afterwards.
            total += span.length;
        }
        m_nullable = nullable;
        m_first = 0;
        m_count = total;
        if (m_nullable && m_nullField != nullptr) {
            step = "Extract Is NULL Field";
            m_nullField->ExtractField(spans, fileRecordCount, file, seekList);
        }
        return total;
    }
    CW_CATCH_INNER_STEP("CBitFieldBase::ExtractField", step)
}

bool CBitFieldBase::WriteData(CVirtualFile& file, LONG count) {
    const long long bytes = GetStorageSize(count);
    // An empty column writes nothing, and bytes - 1 below cannot become negative.
    if (bytes <= 0) return true;
    if (bytes > m_data.GetSize()) return Fail("Overrun");
    // The unused high bits of the last byte are written as zero.
    const std::uint8_t last = m_data.GetData()[bytes - 1];
    // For count 10 the mask is 3, keeping bits 8 and 9 of the second byte. The byte is put back
    // after the write, so the array in memory is unchanged.
    if (count % 8 != 0) m_data.GetData()[bytes - 1] = static_cast<std::uint8_t>(last & ((1 << (count % 8)) - 1));
    LONG written = 0;
    const bool ok = file.Write(m_data.GetData(), static_cast<LONG>(bytes), &written) && written == bytes;
    m_data.GetData()[bytes - 1] = last;
    return ok;
}

// Copies the value alone; m_isNull stays as it was.
bool CBitFieldBase::CopyValueRaw(const CVirtualField& source) {
    bool value = false;
    if (!source.GetValue(&value)) return Fail(source.GetErrorText());
    m_value = value;
    return true;
}

int CBitFieldBase::CompareValueRaw(const CVirtualField& other) const {
    bool value = false;
    other.GetValue(&value);
    // False sorts before true; this field's null flag plays no part.
    return m_value == value ? 0 : m_value ? 1 : -1;
}

bool CBitFieldBase::GetValue(bool* value) const {
    *value = m_value;
    return true;
}

bool CBitFieldBase::SetValue(bool value) {
    m_isNull = false;
    m_value = value;
    return true;
}

bool CBitFieldBase::GetValue(CSimpleString& value) const {
    if (m_isNull)
        value.Empty();
    else
        value = m_value ? "-1" : "0";
    return true;
}

// A null pointer means null, but empty text means false. Other text counts as a number: "2" is
// true, while "yes" and "0.5" give 0 and so false.
bool CBitFieldBase::SetValue(const char* value) {
    if (value == nullptr) return SetNull(true);
    bool truth = false;
    if (*value != 0) {
        if (CompareNoCaseText(value, "true") == 0)
            truth = true;
        else if (CompareNoCaseText(value, "false") != 0)
            truth = std::atoi(value) != 0;
    }
    return SetValue(truth);
}

bool CBitFieldBase::SetValue(const WCHAR* value) {
    if (value == nullptr) return SetNull(true);
    return SetValue(ToNarrow(value).c_str());
}

bool CBitFieldBase::SetValue(const VARIANT& value) {
    const char* step = nullptr;
    try {
        bool result = false;
        // A true return means the helper has dealt with the value, and result is then the answer.
        if (SetNullOrText(value, step, result)) return result;
        switch (value.vt) {
            case VT_I2:
                step = "I2";
                return SetValue(value.iVal != 0);
            case VT_BOOL:
                step = "BOOL";
                return SetValue(value.boolVal != 0);
            default:
                break;
        }
        step = "Change Type";
        ScopedVariant changed;
        // VARIANT_NOVALUEPROP stops the conversion from fetching an object's default property.
        if (FAILED(VariantChangeType(&changed.v, &value, VARIANT_NOVALUEPROP, VT_BOOL)) ||
            changed.v.vt != VT_BOOL)
            return Fail("(BOOL) Change Type Failed");
        return SetValue(changed.v.boolVal != 0);
    }
    CW_CATCH_INNER_STEP("CBitFieldBase::SetValue(VARIANT)", step)
}

bool CBitFieldBase::GetValue(VARIANT* value) const {
    // Clearing releases what the caller's variant held, so it must be initialised. The value is
    // stored even if clearing fails, and the failure is reported afterwards.
    const bool cleared = SUCCEEDED(VariantClear(value));
    if (m_isNull) {
        value->vt = VT_NULL;
    } else {
        value->vt = VT_BOOL;
        value->boolVal = m_value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return cleared || Fail("Variant Failure");
}

// Searches for the current m_value, so a Fetch between setting it and this call would change what
// is sought. The range is cut to the records held.
bool CBitField::AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    if (from < 0) from = 0;
    if (to > m_count) to = m_count;
    AddRuns(spans, base, from, to, [&](LONG i) { return (m_data.GetBit(i) != 0) == m_value; });
    return true;
}

bool CBitField::AddSpansNotEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    // With only two values, "not equal" is "equal to the opposite", so the scan runs on the
    // flipped value, which is then restored.
    m_value = !m_value;
    AddSpansEqual(spans, base, from, to);
    m_value = !m_value;
    return true;
}

}  // namespace Brenmoor::CWCache
