/*
 * Holds columns of variable-length values as a table of 32-bit offsets, one more than there are
 * records, and a body with the bytes. Fetch copies a record into the value buffer, which GetValue,
 * the comparisons and the searches use; SetValue fills that buffer and Update stores it as new
 * records or as an edit. An edit that changes a value's length is kept apart in m_edits until
 * Settle merges it into the body. ReadField and ExtractField load records from a file, and
 * WriteData writes the column back. The two text columns store a terminator with the value, which
 * leaves length zero to mean null.
 */
#include "CWCache/VariableFields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/Failure.h"
#include "CWCache/ScopedVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// ---- CVariableField: storage ----

void CVariableField::SetSize(LONG width) {
    m_width = width < 0 ? 0 : width;
    // Without records the body is only the lead bytes that no value uses: all
    // of them are zeros in the file.
    if (m_count == 0) m_body.SetSize(0);
    m_body.SetSizeZeroed(m_width);
    // With no records the table is a single offset, the end of the lead bytes, where the first
    // insert puts its value: a width of 6 and a 3-byte value give offsets 6 and 9.
    if (m_count == 0) {
        m_data.SetSize(4);
        Offsets()[0] = static_cast<std::uint32_t>(m_width);
    }
}

// Takes the number of table entries, not of records: n records need n + 1 for the end of the last
// one to be tested. The table must already hold that many and the body must have its final size.
void CVariableField::CheckOffsets(LONG entries) const {
    const std::uint32_t* offsets = Offsets();
    for (LONG i = 0; i < entries; ++i) {
        if ((i > 0 && offsets[i] < offsets[i - 1]) ||
            offsets[i] > static_cast<std::uint32_t>(m_body.GetSize()))
            CWC_THROW("Corrupt offsets in variable-length column");
    }
}

// The storage half of every variable column's Fetch.
void CVariableField::LoadValue(LONG index) {
    // The step goes to the catch macro at the end, so it has to be set before the work it
    // describes.
    const char* step = nullptr;
    try {
        if (index < 0) CWC_THROW("Negative index");
        step = "Get position";
        // A value needs its own offset and the next one, so index 4 needs six entries, 24 bytes.
        // The sum is made in 64 bits so that a large index cannot wrap round the test.
        if (index >= m_count || (static_cast<long long>(index) + 2) * 4 > m_data.GetSize())
            CWC_THROW("Overrun");
        const std::uint32_t start = Offsets()[index];
        step = "Get length";
        const std::uint32_t end = Offsets()[index + 1];
        if (end < start || end > static_cast<std::uint32_t>(m_body.GetSize())) CWC_THROW("Overrun");
        step = "Copy value";
        // An edited value is taken from m_edits, because its place in the body still holds the
        // bytes from before the edit. An edit of length zero is found here as well and leaves the
        // buffer empty.
        if (!m_edited.empty()) {
            const auto edited = m_edited.find(index);
            if (edited != m_edited.end()) {
                m_valueBuffer.SetSize(edited->second.length);
                if (edited->second.length > 0)
                    std::memcpy(m_valueBuffer.GetData(), m_edits.GetData() + edited->second.at,
                                static_cast<size_t>(edited->second.length));
                return;
            }
        }
        m_valueBuffer.Copy(m_body.GetData() + start, static_cast<int>(end - start));
    }
    CW_CATCH_INNER_STEP("CVariableField::Fetch", step)
}

bool CVariableField::Fetch(LONG index) {
    LoadValue(index);
    // Here a value of no bytes is empty, not null; the text columns decide this differently in
    // their own Fetch.
    m_isNull = false;
    return true;
}

bool CVariableField::Update(bool insert, LONG index, LONG count) {
    const char* step = nullptr;
    try {
        // From here on ReadField leaves the column alone when asked for the range it already
        // holds, so changed values are not replaced by those of the file.
        m_inUse = true;
        // A column that has no table yet gets its first offset, placed after the bytes m_width
        // counts, because InsertValue reads the end of the body from it.
        if (m_data.GetSize() < 4) {
            m_data.SetSize(4);
            Offsets()[0] = static_cast<std::uint32_t>(m_width);
        }
        if (insert) {
            step = "Insert Value";
            return InsertValue(index, count);
        }
        step = "Edit Value";
        EditValue(index);
        return true;
    }
    CW_CATCH_INNER_STEP("CVariableField::Update", step)
}

// Appends count - index copies of the current value; count is the number of records afterwards.
// With 3 records, index 3 and count 5 add two, and count 3 adds none. An index other than the end
// is refused.
bool CVariableField::InsertValue(LONG index, LONG count) {
    const LONG length = ValueLength();
    if (index < 0 || count < index || index != m_count) return Fail("Invalid insert");
    const LONG n = count - index;
    // New records go after the body's last record; edits kept apart stay apart.
    const LONG end = static_cast<LONG>(Offsets()[index]);
    const long long added = static_cast<long long>(n) * length;
    const long long body = end + added;
    // Both totals need the test: m_width counts edited values at their new length, while the body
    // still has their old places, so either can be the larger.
    if (body > 0x7FFFFFFF || m_width + added > 0x7FFFFFFF) CWC_THROW("Column too large");
    m_data.SetSize((count + 1) * 4);
    m_body.SetSize(static_cast<int>(body));
    for (LONG k = 0; k < n; ++k) {
        const LONG at = end + k * length;
        Offsets()[index + k] = static_cast<std::uint32_t>(at);
        if (length > 0)
            std::memcpy(m_body.GetData() + at, m_valueBuffer.GetData(),
                        static_cast<size_t>(length));
    }
    // m_width is raised rather than set to the body's size, which would lose the difference made
    // by edits kept apart.
    m_width += static_cast<LONG>(added);
    // The extra last offset marks the end of the last record and is where the next insert begins.
    Offsets()[count] = static_cast<std::uint32_t>(body);
    m_count += n;
    return true;
}

// Writes the current value over the body when it has the length of its old place, and otherwise
// appends it to m_edits, so no other record moves. Say a place has 5 bytes: a value of 8 goes to
// m_edits and m_width grows by 3; a later value of 5 goes back into the body, its m_edited entry
// is erased and m_width shrinks by 3.
void CVariableField::EditValue(LONG index) {
    if (index < 0 || index >= m_count) CWC_THROW("Overrun");
    const LONG length = ValueLength();
    const LONG p = static_cast<LONG>(Offsets()[index]);
    const LONG place = static_cast<LONG>(Offsets()[index + 1]) - p;
    const auto edited = m_edited.find(index);
    // place is the room in the body and old the length the value has now. They differ after an
    // edit, and m_width must change by the difference to old.
    const LONG old = edited != m_edited.end() ? edited->second.length : place;
    if (static_cast<long long>(m_width) + length - old > 0x7FFFFFFF) CWC_THROW("Column too large");
    if (length == place) {
        // The value fits its place in the body.
        if (length > 0)
            std::memcpy(m_body.GetData() + p, m_valueBuffer.GetData(), static_cast<size_t>(length));
        if (edited != m_edited.end()) m_edited.erase(edited);
    } else {
        const LONG at = m_edits.GetSize();
        // Tested before anything is stored, so a refused value leaves the column as it was.
        if (static_cast<long long>(at) + length > 0x7FFFFFFF) CWC_THROW("Column too large");
        m_edits.SetSize(at + length);
        if (length > 0)
            std::memcpy(m_edits.GetData() + at, m_valueBuffer.GetData(),
                        static_cast<size_t>(length));
        // A further edit of the same record replaces this entry; the bytes of the earlier one stay
        // unused in m_edits until the edits are dropped.
        m_edited[index] = EditedValue{at, length};
    }
    m_width += length - old;
    // Values edited again and again leave their earlier forms behind: once those
    // outgrow the column, laying it out costs no more than they did.
    if (m_edits.GetSize() > std::max<LONG>(m_width, 1 << 20)) Settle();
}

// Merges the edits into a new body in one pass. With offsets 0, 3, 5, 9 and record 1 edited to 6
// bytes, record 0 stays at 0, record 1 is written at 3, record 2 moves to 9 and the end becomes
// 13. Code that reads values straight from the body must call this first, or it sees the old ones.
void CVariableField::Settle() {
    if (m_edited.empty()) return;
    // The pass goes through the records once in rising order, so the edits must be sorted by
    // index.
    std::vector<std::pair<LONG, EditedValue>> edits(m_edited.begin(), m_edited.end());
    std::sort(edits.begin(), edits.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    CMemBuffer laid(m_body.GetGrowBy());
    // m_width already counts the edited values at their new length, so it gives the size of the
    // new body.
    laid.SetSize(m_width);
    std::uint32_t* offsets = Offsets();
    const std::uint8_t* body = m_body.GetData();
    // The lead bytes before the first record stay where they are.
    LONG write = static_cast<LONG>(offsets[0]);
    if (write > 0) std::memcpy(laid.GetData(), body, static_cast<size_t>(write));
    LONG next = 0;
    // Records next..upTo-1 are unedited: one block, their offsets moved with it.
    const auto copyUnedited = [&](LONG upTo) {
        const LONG from = static_cast<LONG>(offsets[next]);
        const LONG length = static_cast<LONG>(offsets[upTo]) - from;
        if (length > 0)
            std::memcpy(laid.GetData() + write, body + from, static_cast<size_t>(length));
        // The shift wraps when a block moves down, and the unsigned addition wraps back: from 10
        // to 7 it is 2^32 - 3, and an offset of 12 becomes 9.
        const std::uint32_t shift = static_cast<std::uint32_t>(write - from);
        // The offset at upTo keeps its old number here; the code after the call sets it to write.
        for (LONG i = next; i < upTo; ++i) offsets[i] += shift;
        write += length;
    };
    for (const auto& [index, value] : edits) {
        copyUnedited(index);
        offsets[index] = static_cast<std::uint32_t>(write);
        if (value.length > 0)
            std::memcpy(laid.GetData() + write, m_edits.GetData() + value.at,
                        static_cast<size_t>(value.length));
        write += value.length;
        // Going on from the next record leaves out this value's old place in the body.
        next = index + 1;
    }
    copyUnedited(m_count);
    offsets[m_count] = static_cast<std::uint32_t>(write);
    m_body.Swap(laid);
    m_body.SetSize(write);
    DropEdits();
}

// The positions in m_edited point into m_edits, so the two are emptied together. m_width is not
// touched: methods that load new records set it themselves.
void CVariableField::DropEdits() {
    m_edited.clear();
    m_edits.SetSize(0);
}

void CVariableField::CopyDefinition(const CVirtualField& source) {
    CVirtualField::CopyDefinition(source);
    const auto* variable = dynamic_cast<const CVariableField*>(&source);
    if (variable == nullptr) return DropEdits();
    // The positions stay valid because m_edits is taken over whole along with them.
    m_edited = variable->m_edited;
    m_edits.Assign(variable->m_edits);
}

// count is the number of records before the removal. With offsets 0, 2, 5, 9, count 3 and index 1,
// three bytes go and the table becomes 0, 2, 6. An index out of range changes nothing and still
// returns true.
bool CVariableField::Delete(LONG index, LONG count) {
    if (count <= 0 || index < 0 || index >= count || index >= m_count) return true;
    // After this there are no edits left whose record numbers would have to move down.
    Settle();
    const LONG p = static_cast<LONG>(Offsets()[index]);
    const LONG length = static_cast<LONG>(Offsets()[index + 1]) - p;
    const LONG tail = m_width - (p + length);
    if (tail > 0) MemMove(m_body.GetData() + p, m_body.GetData() + p + length, tail);
    for (LONG i = index; i < count; ++i)
        Offsets()[i] = Offsets()[i + 1] - static_cast<std::uint32_t>(length);
    // The count - 1 records that remain need count offsets.
    m_data.SetSize(count * 4);
    m_width -= length;
    m_body.SetSize(m_width);
    --m_count;
    return true;
}

// Closes the gaps in one pass; rows must be in rising order, and count is the number of records
// before the removal. With offsets 0, 2, 5, 9, 14 and row 1 removed, records 2 and 3 move to 2 and
// 6 and the end offset becomes 11.
bool CVariableField::BulkDelete(const std::vector<LONG>& rows, LONG count) {
    const char* step = nullptr;
    try {
        if (rows.empty()) return true;
        Settle();
        std::uint32_t* offsets = Offsets();
        std::uint8_t* body = m_body.GetData();
        // Records before the first removed one stay where they are.
        LONG keptRecords = rows[0];
        std::uint32_t write = offsets[rows[0]];
        step = "Move string";
        for (size_t k = 0; k < rows.size(); ++k) {
            const LONG from = rows[k] + 1;
            const LONG to = k + 1 < rows.size() ? rows[k + 1] : count;
            for (LONG r = from; r < to; ++r) {
                // The write positions never pass the read positions, so no offset or byte is
                // overwritten before it has been read.
                const std::uint32_t start = offsets[r];
                const std::uint32_t length = offsets[r + 1] - start;
                if (length > 0) MemMove(body + write, body + start, static_cast<long>(length));
                offsets[keptRecords++] = write;
                write += length;
            }
        }
        offsets[keptRecords] = write;
        m_width = static_cast<LONG>(write);
        return true;
    }
    CW_CATCH_INNER_STEP("CVariableField::BulkDelete", step)
}

// Loads count records from first on, with offsets that start at 0 again. In the file the column is
// fileRecordCount + 1 offsets followed by the body.
bool CVariableField::ReadField(CVirtualFile& file, LONG first, LONG count, LONG fileRecordCount) {
    const char* step = nullptr;
    try {
        if (m_inUse && first == m_first && count == m_count) return true;
        if (first < 0 || count < 0 || static_cast<long long>(first) + count > fileRecordCount)
            return Fail("Overrun");
        DropEdits();
        step = "Seek To Header";
        const long long table = m_dataOffset + 4LL * first;
        if (table > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(table))) return Fail("Seek Failed");
        step = "Set Header Buffer Size";
        m_data.SetSize((count + 1) * 4);
        step = "Read Header";
        LONG got = 0;
        if (!file.Read(m_data.GetData(), (count + 1) * 4, &got) || got != (count + 1) * 4)
            CWC_THROW("Read Error");
        step = "Get Header Start";
        // Taken before RebaseOffsets subtracts it from the table, as the place of the body in the
        // file depends on it.
        const std::uint32_t s = Offsets()[0];
        step = "Adjust Header Offsets";
        RebaseOffsets(file, count, fileRecordCount);
        step = "Seek To Body";
        // The 4 stands for the table's extra entry: a column at 100 with 10 records and s = 20 is
        // read from 164. RebaseOffsets leaves the file just after the table, so a seek is needed
        // to reach a later record.
        const long long bodyAt = m_dataOffset + 4LL * fileRecordCount + 4 + s;
        const LONG bodyLength = static_cast<LONG>(Offsets()[count]);
        if (bodyLength > 0 && (bodyAt > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(bodyAt))))
            return Fail("Seek Failed");
        step = "Set Body Buffer Size";
        m_body.SetSize(bodyLength);
        step = "Read Body";
        if (bodyLength > 0 && (!file.Read(m_body.GetData(), bodyLength, &got) || got != bodyLength))
            CWC_THROW("Read Error");
        m_first = first;
        m_count = count;
        m_inUse = true;
        m_width = bodyLength;
        return true;
    }
    CW_CATCH_INNER_STEP("CVariableField::ReadField", step)
}

// Checks the offsets just read and makes them relative to the first: 20, 23, 30 become 0, 3, 10.
// The bound comes from the table's last entry in the file, where WriteData puts the body length.
void CVariableField::RebaseOffsets(CVirtualFile& file, LONG count, LONG fileRecordCount) {
    // The stored body length bounds every offset.
    std::uint32_t stored = 0;
    LONG got = 0;
    const long long lengthAt = m_dataOffset + 4LL * fileRecordCount;
    if (lengthAt > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(lengthAt)) ||
        !file.Read(&stored, 4, &got) || got != 4)
        CWC_THROW("Read Error");
    // Each offset is compared with the one before it as stored, not as already rebased.
    const std::uint32_t s = Offsets()[0];
    std::uint32_t previous = s;
    // Runs to count inclusive, as the last entry is the end of the last record.
    for (LONG i = 0; i <= count; ++i) {
        const std::uint32_t offset = Offsets()[i];
        if (offset < previous || offset > stored)
            CWC_THROW("Corrupt offsets in variable-length column");
        previous = offset;
        Offsets()[i] = offset - s;
    }
}

LONG CVariableField::ExtractField(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                                  std::vector<SeekPair>& seekList) {
    try {
        return ExtractSpans(spans, fileRecordCount, file, seekList);
    }
    CW_CATCH_INNER_STEP("CVariableField::ExtractField", nullptr)
}

// Loads several ranges of records as one column: the offsets are read span by span and joined into
// one table, then the body parts are read together.
LONG CVariableField::ExtractSpans(CSpanList& spans, LONG fileRecordCount, CVirtualFile& file,
                                  std::vector<SeekPair>& seekList) {
    m_inUse = true;
    DropEdits();
    LONG loaded = 0;
    long long bodyLength = 0;
    seekList.clear();
    for (LONG k = 0; k < spans.GetSpanCount(); ++k) {
        const Span span = spans.GetSpans()[k];
        if (span.first < 0 || span.length < 0 ||
            static_cast<long long>(span.first) + span.length > fileRecordCount)
            CWC_THROW("Overrun");
        // The first offset of a span lands on the end offset of the span before it, and comes out
        // as the same number once rebased.
        m_data.SetSize((loaded + span.length + 1) * 4);
        const long long at = m_dataOffset + 4LL * span.first;
        LONG got = 0;
        if (at > 0x7FFFFFFF || !file.Seek(static_cast<LONG>(at)) ||
            !file.Read(Offsets() + loaded, (span.length + 1) * 4, &got) ||
            got != (span.length + 1) * 4)
            CWC_THROW("Read Error");
        const std::uint32_t first = Offsets()[loaded];
        for (LONG i = loaded; i <= loaded + span.length; ++i) {
            if (Offsets()[i] < first || (i > loaded && Offsets()[i] < Offsets()[i - 1]))
                CWC_THROW("Corrupt offsets in variable-length column");
            // With 12 bytes collected so far and a span that starts at 40, a stored offset of 45
            // becomes 17.
            Offsets()[i] = static_cast<std::uint32_t>(Offsets()[i] - first + bodyLength);
        }
        const long long offset = m_dataOffset + 4LL * fileRecordCount + 4 + first;
        const long long length = Offsets()[loaded + span.length] - bodyLength;
        if (offset > 0x7FFFFFFF || bodyLength + length > 0x7FFFFFFF) CWC_THROW("Overrun");
        // The parts are listed in the order of the spans, which is the order the rebased offsets
        // count on.
        seekList.push_back(SeekPair{static_cast<LONG>(offset), static_cast<LONG>(length)});
        loaded += span.length;
        bodyLength = Offsets()[loaded];
    }
    m_body.SetSize(static_cast<int>(bodyLength));
    BulkSeekRead(file, seekList.data(), static_cast<LONG>(seekList.size()), &m_body);
    // Records are now numbered from 0 by their place among the spans, not by their number in the
    // file.
    m_first = 0;
    m_count = loaded;
    m_width = static_cast<LONG>(bodyLength);
    return loaded;
}

bool CVariableField::WriteData(CVirtualFile& file, LONG count) {
    if (count > m_count) return Fail("Overrun");
    // The table and the body are each written as one block, so edits kept apart must be in the
    // body first.
    Settle();
    LONG written = 0;
    // Written after the count offsets as the table's last entry, which RebaseOffsets later reads
    // as its bound.
    const std::uint32_t body = static_cast<std::uint32_t>(m_width);
    if (count > 0 && !file.Write(m_data.GetData(), count * 4, &written)) return false;
    if (!file.Write(&body, 4, &written)) return false;
    return m_width == 0 || file.Write(m_body.GetData(), m_width, &written);
}

// ---- CVariableField: values ----

bool CVariableField::GetValue(VARIANT* value) const {
    const char* step = nullptr;
    try {
        // The caller's VARIANT must be initialised, as clearing it frees what it holds.
        VariantClear(value);
        if (m_isNull) {
            value->vt = VT_NULL;
            return true;
        }
        step = "Create Safe Array";
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(ValueLength()));
        if (array != nullptr && ValueLength() > 0) {
            step = "Safe Array Access Data";
            void* data = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
                step = "memcpy";
                std::memcpy(data, m_valueBuffer.GetData(), static_cast<size_t>(ValueLength()));
                step = "Safe Array Unaccess Data";
                SafeArrayUnaccessData(array);
            }
        }
        // The VARIANT now owns the array, so the caller frees it with VariantClear.
        value->vt = VT_ARRAY | VT_UI1;
        value->parray = array;
        return true;
    }
    CW_CATCH_INNER_STEP("CVariableField::GetValue", step)
}

bool CVariableField::SetValue(const VARIANT& value) {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        m_valueBuffer.SetSize(0);
        return SetNull(true);
    }
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr) return Fail("Expecting array");
    LONG low = 0, high = -1;
    SafeArrayGetLBound(value.parray, 1, &low);
    SafeArrayGetUBound(value.parray, 1, &high);
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
        // Both bounds are inclusive: 0 and 4 with one-byte elements give 5 bytes.
        const long long length =
            (static_cast<long long>(high) - low + 1) * SafeArrayGetElemsize(value.parray);
        // The bytes have to be copied before access to the array ends below.
        SetBytes(data, static_cast<LONG>(length < 0 ? 0 : length));
        SafeArrayUnaccessData(value.parray);
    }
    return true;
}

bool CVariableField::SetBytes(const void* data, LONG length) {
    // A null pointer makes the value null; a valid pointer with length 0 makes it empty.
    if (data == nullptr) {
        m_valueBuffer.SetSize(0);
        return SetNull(true);
    }
    m_isNull = false;
    m_valueBuffer.Copy(data, length < 0 ? 0 : length);
    return true;
}

bool CVariableField::SetValue(const char* value) {
    if (value == nullptr) return SetBytes(nullptr, 0);
    // The empty text is no bytes, as GetValue writes them: a new row's empty value.
    if (*value == 0) return SetBytes(value, 0);
    return CVirtualField::SetValue(value);
}

bool CVariableField::GetValue(CSimpleString& value) const {
    // Room for a comma, two digits and the zero; the bytes 10 and 255 come out as 0A,FF.
    char hex[4];
    for (LONG i = 0; i < ValueLength(); ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ",%02X", m_valueBuffer.GetData()[i]);
        value.Append(hex);
    }
    return true;
}

// Goes through a VARIANT, so the source may be another kind of column as long as it gives null,
// empty or a byte array.
bool CVariableField::CopyValueRaw(const CVirtualField& source) {
    try {
        ScopedVariant value;
        if (!source.GetValue(&value.v)) return Fail(source.GetErrorText());
        return SetValue(value.v);
    }
    CW_CATCH_INNER_STEP("CVariableField::CopyValueRaw", nullptr)
}

// ---- CStringField ----

bool CStringField::Fetch(LONG index) {
    LoadValue(index);
    // An empty text is stored as its terminator alone, length 1, so length 0 is free to mean null.
    m_isNull = ValueLength() == 0;
    // A value from a file that lacks its terminator still ends inside the buffer.
    if (!m_isNull && m_valueBuffer.GetData()[ValueLength() - 1] != 0) {
        // ValueLength() has grown by one when the next line uses it, so the zero lands in the
        // added byte.
        m_valueBuffer.SetSize(ValueLength() + 1);
        m_valueBuffer.GetData()[ValueLength() - 1] = 0;
    }
    return true;
}

bool CStringField::GetValue(CSimpleString& value) const {
    if (ValueLength() == 0)
        value.Empty();
    else
        value.Assign(
            reinterpret_cast<const char*>(m_valueBuffer.GetData()),
            static_cast<int>(strnlen(reinterpret_cast<const char*>(m_valueBuffer.GetData()),
                                     static_cast<size_t>(ValueLength()))));
    return true;
}

// The terminator is included, so an empty text gives one byte and a null gives none, which is how
// CompareValueRaw tells them apart.
bool CStringField::GetRawValue(CMemBuffer& value) const {
    value.Assign(m_valueBuffer);
    return true;
}

bool CStringField::SetValue(const char* value) {
    if (value == nullptr) {
        m_valueBuffer.SetSize(0);
        return SetNull(true);
    }
    m_isNull = false;
    // The terminator counts as part of the value, so "pear" takes 5 bytes.
    m_valueBuffer.Copy(value, static_cast<int>(std::strlen(value)) + 1);
    return true;
}

bool CStringField::SetValue(const WCHAR* value) { return SetNarrowText(value); }

bool CStringField::SetValue(const VARIANT& value) {
    return SetNarrowText(value, "CStringField::SetValue(VARIANT)");
}

bool CStringField::GetValue(VARIANT* value) const {
    if (FAILED(VariantClear(value))) return Fail("Variant Failure");
    if (m_isNull) {
        value->vt = VT_NULL;
        return true;
    }
    CSimpleString text;
    GetValue(text);
    const std::u16string wide = ToWide(text.c_str(), text.GetLength());
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return true;
}

bool CStringField::CopyValueRaw(const CVirtualField& source) {
    return CVirtualField::CopyValueRaw(source);
}

// A null compares greater than any text and equal to another null. When the other column gives no
// raw value, the base class compares instead.
int CStringField::CompareValueRaw(const CVirtualField& other) const {
    CMemBuffer scratch(256);
    if (!other.GetRawValue(scratch)) return CVirtualField::CompareValueRaw(other);
    const bool mine = ValueLength() > 0, theirs = scratch.GetSize() > 0;
    if (!mine) return theirs ? 1 : 0;
    if (!theirs) return -1;
    // The copies guarantee a zero at the end for the comparison, which takes plain C strings.
    std::string a(reinterpret_cast<const char*>(m_valueBuffer.GetData()),
                  static_cast<size_t>(ValueLength()));
    std::string b(reinterpret_cast<const char*>(scratch.GetData()),
                  static_cast<size_t>(scratch.GetSize()));
    return CompareNoCaseText(a.c_str(), b.c_str());
}

// Takes record i straight from the body, lower-cased and cut at its first zero, and returns false
// for a null. Edits must be settled before the call.
bool CStringField::RecordText(LONG i, std::string& text) const {
    const std::uint32_t start = Offsets()[i], end = Offsets()[i + 1];
    if (end <= start || end > static_cast<std::uint32_t>(m_body.GetSize())) return false;
    text.assign(reinterpret_cast<const char*>(m_body.GetData()) + start, end - start);
    text.resize(strnlen(text.c_str(), text.size()));
    for (char& c : text) c = ToLowerAscii(c);
    return true;
}

bool CStringField::AddSpansWord(CSpanList& spans, LONG base, LONG from, LONG to) {
    Settle();
    // The records are folded to lower case but the pattern is not, so it must be set in lower
    // case. A null pattern searches like an empty one.
    const std::string pattern(
        ValueLength() > 0 ? reinterpret_cast<const char*>(m_valueBuffer.GetData()) : "");
    if (from < 0) from = 0;
    if (to > m_count) to = m_count;
    std::string text;
    AddRuns(spans, base, from, to, [&](LONG i) {
        if (!RecordText(i, text)) return false;
        const size_t at = text.find(pattern);
        if (at == std::string::npos) return false;
        const size_t end = at + pattern.size();
        return (at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ');
    });
    return true;
}

namespace {

// One code unit of a record's text, read where it lies: a column's body may put
// a UTF-16 value at an odd offset.
template <typename Char>
Char UnitAt(const std::uint8_t* text, size_t k) {
    Char c;
    std::memcpy(&c, text + k * sizeof(Char), sizeof(Char));
    return c;
}

template <typename Char>
bool IsWordBreak(Char c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '(':
        case ')':
        case '-':
        case '.':
        case '/':
        case '\\':
            return true;
        default:
            return false;
    }
}

// The word-prefix test of the LIKE searches, on the `units` code units at
// `text` up to the first terminator: `pattern` (lower case) occurs with A-Z of
// the text folded to lower case, at the start or after one of TAB, LF, CR,
// space, ( ) - . / \. The text is compared in place, in one pass: a search
// makes no copy of a row, and most places fail on their first unit.
template <typename Char>
bool MatchesWordPrefix(const std::uint8_t* text, size_t units,
                       std::basic_string_view<Char> pattern) {
    // An empty pattern matches whatever text is given; null rows do not get this far, as both
    // callers leave them out.
    if (pattern.empty()) return true;
    for (size_t at = 0; at < units; ++at) {
        const Char c = UnitAt<Char>(text, at);
        if (c == 0) return false;
        // In "Red-Apple" the pattern "app" matches at 4, after the "-"; in "pineapple" the "a"
        // follows an "e" and is passed over.
        if (ToLowerAscii(c) != pattern[0] || (at > 0 && !IsWordBreak(UnitAt<Char>(text, at - 1))))
            continue;
        size_t k = 1;
        for (; k < pattern.size() && at + k < units; ++k) {
            const Char next = UnitAt<Char>(text, at + k);
            if (next == 0 || ToLowerAscii(next) != pattern[k]) break;
        }
        // k falls short when a unit differs or the text runs out, so a pattern cut off by the end
        // of the text does not match.
        if (k == pattern.size()) return true;
    }
    return false;
}

}  // namespace

bool CStringField::AddSpansLike(CSpanList& spans, LONG base, LONG from, LONG to) {
    // The test below uses the offsets and the body directly, so the edits must be merged first.
    Settle();
    // One code page byte is one character, so the bytes are searched as they are.
    const std::string pattern(
        ValueLength() > 0 ? reinterpret_cast<const char*>(m_valueBuffer.GetData()) : "");
    if (from < 0) from = 0;
    if (to > m_count) to = m_count;
    AddRuns(spans, base, from, to, [&](LONG i) {
        const std::uint32_t start = Offsets()[i], end = Offsets()[i + 1];
        // A record of no bytes is null and is left out, even for an empty pattern.
        if (end <= start || end > static_cast<std::uint32_t>(m_body.GetSize())) return false;
        return MatchesWordPrefix(m_body.GetData() + start, end - start, std::string_view(pattern));
    });
    return true;
}

// Returns the first record, from `from` up to but not including `to`, that equals the current
// value when case is ignored, or -1.
LONG CStringField::Find(LONG from, LONG to) {
    Settle();
    const LONG length = ValueLength();
    for (LONG i = from < 0 ? 0 : from; i < to && i < m_count; ++i) {
        const std::uint32_t start = Offsets()[i], end = Offsets()[i + 1];
        // Lengths are compared before text is copied, since texts that differ only in ASCII case
        // have the same number of bytes.
        if (end < start || end > static_cast<std::uint32_t>(m_body.GetSize()) ||
            static_cast<LONG>(end - start) != length)
            continue;
        // Both are null here, so a null value finds the first null record.
        if (length == 0) return i;
        std::string a(reinterpret_cast<const char*>(m_body.GetData()) + start,
                      static_cast<size_t>(length));
        std::string b(reinterpret_cast<const char*>(m_valueBuffer.GetData()),
                      static_cast<size_t>(length));
        if (CompareNoCaseText(a.c_str(), b.c_str()) == 0) return i;
    }
    return -1;
}

// ---- CBSTRField ----

bool CBSTRField::Fetch(LONG index) {
    LoadValue(index);
    m_isNull = ValueLength() == 0;
    if (!m_isNull) {
        // Stored values carry their terminator; keep whole code units and
        // add one only when the file held none.
        LONG units = ValueLength() / 2;
        const BYTE* data = m_valueBuffer.GetData();
        if (units > 0 && data[units * 2 - 2] == 0 && data[units * 2 - 1] == 0) --units;
        m_valueBuffer.SetSize(units * 2 + 2);
        // GetData() is called again, as the resize may have moved the buffer.
        m_valueBuffer.GetData()[units * 2] = m_valueBuffer.GetData()[units * 2 + 1] = 0;
    }
    return true;
}

// length counts code units without the terminator, so 3 units take 8 bytes. Zeros inside the text
// are kept, because nothing here searches for the end.
bool CBSTRField::StoreWide(const WCHAR* text, size_t length) {
    m_isNull = false;
    m_valueBuffer.SetSize(static_cast<int>(length * 2 + 2));
    std::memcpy(m_valueBuffer.GetData(), text, length * 2);
    m_valueBuffer.GetData()[length * 2] = m_valueBuffer.GetData()[length * 2 + 1] = 0;
    return true;
}

bool CBSTRField::SetValue(const WCHAR* value) {
    if (value == nullptr) {
        m_valueBuffer.SetSize(0);
        return SetNull(true);
    }
    return StoreWide(value, std::char_traits<char16_t>::length(value));
}

bool CBSTRField::SetValue(const char* value) {
    // The cast picks the WCHAR overload, which sets the null.
    if (value == nullptr) return SetValue(static_cast<const WCHAR*>(nullptr));
    const std::u16string wide = ToWide(value);
    return StoreWide(wide.data(), wide.size());
}

bool CBSTRField::SetValue(const VARIANT& value) {
    const char* step = nullptr;
    try {
        if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
            step = "Null";
            return SetValue(static_cast<const WCHAR*>(nullptr));
        }
        if (value.vt == VT_BSTR) {
            step = "BSTR";
            // By COM convention a null BSTR is an empty text, so it is not stored as null.
            if (value.bstrVal == nullptr) return StoreWide(u"", 0);
            return StoreWide(value.bstrVal, SysStringLen(value.bstrVal));
        }
        step = "Change Type";
        ScopedVariant changed;
        // The flag keeps the conversion from fetching an object's default property.
        if (FAILED(VariantChangeType(&changed.v, &value, VARIANT_NOVALUEPROP, VT_BSTR)))
            return Fail("(BSTR) Change Type Failed");
        // StoreWide copies the text while `changed` still holds it.
        return StoreWide(changed.v.bstrVal == nullptr ? u"" : changed.v.bstrVal,
                         SysStringLen(changed.v.bstrVal));
    }
    CW_CATCH_INNER_STEP("CBSTRField::SetValue(VARIANT)", step)
}

// Gives the text without its terminator as a view into the buffer: 8 bytes give 3 units. It relies
// on the terminator that Fetch and StoreWide put there, and is valid only until the buffer
// changes.
static std::u16string_view WideValue(const CMemBuffer& buffer) {
    if (buffer.GetSize() < 2) return {};
    const auto* text = reinterpret_cast<const WCHAR*>(buffer.GetData());
    return std::u16string_view(text, static_cast<size_t>(buffer.GetSize() / 2 - 1));
}

bool CBSTRField::GetValue(CSimpleString& value) const {
    const std::u16string_view text = WideValue(m_valueBuffer);
    if (ValueLength() == 0)
        value.Empty();
    else
        value.Assign(text.data(), static_cast<int>(text.size()));
    return true;
}

bool CBSTRField::GetValue(CWString& value) const {
    if (ValueLength() == 0) {
        value.SetSize(0);
        return true;
    }
    const std::u16string_view text = WideValue(m_valueBuffer);
    value.Assign(text.data(), static_cast<int>(text.size()));
    return true;
}

bool CBSTRField::GetValue(VARIANT* value) const {
    if (FAILED(VariantClear(value))) return Fail("Variant Failure");
    if (m_isNull) {
        value->vt = VT_NULL;
        return true;
    }
    const std::u16string_view text = WideValue(m_valueBuffer);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return true;
}

bool CBSTRField::CopyValueRaw(const CVirtualField& source) {
    CWString text;
    // A source that cannot give wide text is left to the base class's copy.
    if (!source.GetValue(text)) return CVirtualField::CopyValueRaw(source);
    if (text.c_str() == nullptr) return StoreWide(u"", 0);
    return StoreWide(text.c_str(), static_cast<size_t>(text.GetLength()));
}

int CBSTRField::CompareValueRaw(const CVirtualField& other) const {
    CWString theirs;
    if (!other.GetValue(theirs)) return CVirtualField::CompareValueRaw(other);
    // A null and an empty text both give an empty view here, so this side treats them alike.
    const std::u16string_view a = WideValue(m_valueBuffer);
    const std::u16string_view b =
        theirs.c_str() == nullptr ? std::u16string_view() : std::u16string_view(theirs.c_str());
    return Brenmoor::Platform::CompareNoCaseAscii(a, b) < 0   ? -1
           : Brenmoor::Platform::CompareNoCaseAscii(a, b) > 0 ? 1
                                                              : 0;
}

bool CBSTRField::AddSpansLike(CSpanList& spans, LONG base, LONG from, LONG to) {
    try {
        Settle();
        // The pattern is folded here, so its ASCII letters may be set in either case.
        const std::u16string pattern = Brenmoor::Platform::ToLowerAscii(WideValue(m_valueBuffer));
        if (from < 0) from = 0;
        if (to > m_count) to = m_count;
        AddRuns(spans, base, from, to, [&](LONG i) {
            const std::uint32_t start = Offsets()[i], end = Offsets()[i + 1];
            // A match needs at least one whole code unit, so records of 0 or 1 byte are left out.
            if (end <= start + 1 || end > static_cast<std::uint32_t>(m_body.GetSize()))
                return false;
            // The byte length is halved because the test counts code units.
            return MatchesWordPrefix(m_body.GetData() + start, (end - start) / 2,
                                     std::u16string_view(pattern));
        });
        return true;
    }
    CW_CATCH_INNER_STEP("CBSTRField::AddSpansLike", nullptr)
}

}  // namespace Brenmoor::CWCache
