// CSpanList: an ordered list of record spans with a cursor.
//
// A set of records (a table's selection, the result of a column search) is a
// list of runs (first record, length) in the order they were added, plus a
// cursor (span index, position). The engine and the columns add ascending,
// non-overlapping spans; walks rely on that and skip spans of length 0.
// Adjacent spans are not merged. Plain data; not thread-safe.
#pragma once

#include "CWCache/MemBuffer.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

struct Span {
    LONG first;
    LONG length;
};

class CSpanList {
public:
    CSpanList() = default;
    CSpanList(const CSpanList&) = delete;
    CSpanList& operator=(const CSpanList&) = delete;
    virtual ~CSpanList() = default;

    void Clear();
    // Appends (first, end - first). Requires: end >= first.
    void Add(LONG first, LONG end);
    const Span* GetSpans() const { return reinterpret_cast<const Span*>(m_spans.GetData()); }
    Span* GetSpans() { return reinterpret_cast<Span*>(m_spans.GetData()); }

    bool FirstSpan();
    bool LastSpan();
    bool NextSpan();
    bool PrevSpan();
    LONG SpanStart() const;
    LONG SpanLength() const;
    void SetSpanStart(LONG first);
    void SetSpanLength(LONG length);

    LONG MoveFirst();
    LONG MoveLast();
    LONG MoveNext();
    bool Seek(LONG record);
    // The current record was deleted from the table: later spans move down by
    // one and the current span loses a record. Throws "Invalid count on
    // delete" when the current span is empty. Returns the new position.
    LONG DeleteCurrent();

    // Appends the union of a and b (both ascending). Lengthens spans of the
    // list that starts first where they overlap. Requires: a and b differ
    // from this list.
    void Union(CSpanList& a, CSpanList& b);
    // Copies the spans and the total; the cursor goes to the first span.
    void CopyFrom(const CSpanList& other);
    void Swap(CSpanList& other);

    LONG GetTotal() const { return m_total; }
    LONG GetSpanCount() const { return m_count; }
    LONG GetPosition() const { return m_position; }

private:
    void AppendMerged(LONG first, LONG end);
    bool InRange() const { return m_index >= 0 && m_index < m_count; }
    // Index of the first span from `from` (step +1/-1) with length > 0, or -1.
    LONG FindNonEmpty(LONG from, LONG step) const;

    LONG m_position = 0;
    LONG m_index = 0;
    LONG m_count = 0;
    LONG m_total = 0;
    CMemBuffer m_spans{4096};
};

}  // namespace Brenmoor::CWCache
