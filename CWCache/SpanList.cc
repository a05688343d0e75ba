/*
 * Holds record numbers as runs in a raw buffer and walks, edits and merges them. The span-level
 * moves change only m_index; the record-level moves build on them and also set m_position, with -1
 * meaning no current record. Each method here that changes a length adjusts m_total by the same
 * amount, so the total needs no walk. Adding spans leaves the cursor alone, so a walk begins with
 * MoveFirst, MoveLast or Seek.
 */
#include "CWCache/SpanList.h"

#include <utility>

#include "CWCache/Failure.h"

namespace Brenmoor::CWCache {

void CSpanList::Clear() {
    m_count = m_total = m_index = m_position = 0;
    m_spans.SetSize(0);
}

void CSpanList::Add(LONG first, LONG end) {
    if (end < first) end = first;  // a negative span would break every walk
    // The buffer is sized in bytes, so the new count is multiplied by the span size before the
    // slot is written.
    m_spans.SetSize(static_cast<int>((m_count + 1) * sizeof(Span)));
    GetSpans()[m_count] = Span{first, end - first};
    ++m_count;
    m_total += end - first;
}

LONG CSpanList::FindNonEmpty(LONG from, LONG step) const {
    // Both bounds are tested because callers start one step outside the list: PrevSpan passes -1
    // from index 0, and LastSpan does so on an empty list.
    for (LONG i = from; i >= 0 && i < m_count; i += step)
        if (GetSpans()[i].length > 0) return i;
    return -1;
}

bool CSpanList::FirstSpan() {
    const LONG i = FindNonEmpty(0, 1);
    if (i < 0) return false;
    m_index = i;
    return true;
}

bool CSpanList::LastSpan() {
    const LONG i = FindNonEmpty(m_count - 1, -1);
    if (i < 0) return false;
    m_index = i;
    return true;
}

bool CSpanList::NextSpan() {
    const LONG i = FindNonEmpty(m_index + 1, 1);
    // Running off the end parks the index at m_count, so PrevSpan can still step back to the last
    // non-empty span; PrevSpan parks at -1 for the same reason.
    m_index = i < 0 ? m_count : i;
    return i >= 0;
}

bool CSpanList::PrevSpan() {
    const LONG i = FindNonEmpty(m_index - 1, -1);
    m_index = i;
    return i >= 0;
}

LONG CSpanList::SpanStart() const { return InRange() ? GetSpans()[m_index].first : -1; }
LONG CSpanList::SpanLength() const { return InRange() ? GetSpans()[m_index].length : 0; }
void CSpanList::SetSpanStart(LONG first) {
    if (InRange()) GetSpans()[m_index].first = first;
}
void CSpanList::SetSpanLength(LONG length) {
    if (!InRange()) return;
    // Only the difference goes into the total: shortening a span from 3 to 1 adds -2.
    m_total += length - GetSpans()[m_index].length;
    GetSpans()[m_index].length = length;
}

LONG CSpanList::MoveFirst() {
    m_position = FirstSpan() ? SpanStart() : -1;
    return m_position;
}

LONG CSpanList::MoveLast() {
    m_position = LastSpan() ? SpanStart() + SpanLength() - 1 : -1;
    return m_position;
}

LONG CSpanList::MoveNext() {
    if (!InRange() || m_position == -1) return -1;
    const Span& span = GetSpans()[m_index];
    if (m_position + 1 < span.first + span.length) return ++m_position;
    m_position = NextSpan() ? SpanStart() : -1;
    return m_position;
}

bool CSpanList::Seek(LONG record) {
    // Scans from the front whatever the cursor was, and a miss leaves the cursor untouched.
    for (LONG i = FindNonEmpty(0, 1); i >= 0; i = FindNonEmpty(i + 1, 1)) {
        const Span& span = GetSpans()[i];
        if (record >= span.first && record < span.first + span.length) {
            m_index = i;
            m_position = record;
            return true;
        }
    }
    return false;
}

LONG CSpanList::DeleteCurrent() {
    if (!InRange() || m_position == -1) return -1;
    Span* spans = GetSpans();
    for (LONG i = m_index + 1; i < m_count; ++i)
        if (spans[i].length > 0) --spans[i].first;
    Span& current = spans[m_index];
    if (current.length < 1) ThrowError("Invalid count on delete", "CWCache\\classes\\spanlist", __LINE__);
    // Decided before the length drops. Deleting 2 from {0,3},{5,2} leaves the first span, and the
    // position becomes 4; deleting 1 keeps position 1, which now names the old record 2.
    const bool wasLast = m_position == current.first + current.length - 1;
    --current.length;
    --m_total;
    if (wasLast) m_position = NextSpan() ? SpanStart() : -1;
    return m_position;
}

void CSpanList::AppendMerged(LONG first, LONG end) {
    // A span of one input may overlap a span of the other that was lengthened
    // and appended before it: merge instead of appending an overlap.
    if (m_count > 0) {
        Span& last = GetSpans()[m_count - 1];
        if (first < last.first + last.length) {
            // With (0,6) stored, 4..8 adds only 2 records and gives (0,8), while 4..6 adds
            // nothing. A span starting exactly at 6 goes to Add and stays separate.
            if (end > last.first + last.length) {
                m_total += end - (last.first + last.length);
                last.length = end - last.first;
            }
            return;
        }
    }
    Add(first, end);
}

void CSpanList::Union(CSpanList& a, CSpanList& b) {
    CSpanList* x = &a;
    CSpanList* y = &b;
    bool xMore = x->FirstSpan();
    bool yMore = y->FirstSpan();
    while (xMore && yMore) {
        if (y->SpanStart() < x->SpanStart()) {
            std::swap(x, y);
            // The flags travel with the pointers; otherwise the loops after this one would drain
            // the wrong list.
            std::swap(xMore, yMore);
        }
        const LONG xEnd = x->SpanStart() + x->SpanLength();
        if (y->SpanStart() >= xEnd) {
            AppendMerged(x->SpanStart(), xEnd);
            xMore = x->NextSpan();
        } else {
            const LONG yEnd = y->SpanStart() + y->SpanLength();
            // The lengthened x is not appended yet, since the next y may reach further still.
            if (yEnd > xEnd) x->SetSpanLength(yEnd - x->SpanStart());
            yMore = y->NextSpan();
        }
    }
    for (; xMore; xMore = x->NextSpan()) AppendMerged(x->SpanStart(), x->SpanStart() + x->SpanLength());
    for (; yMore; yMore = y->NextSpan()) AppendMerged(y->SpanStart(), y->SpanStart() + y->SpanLength());
}

void CSpanList::CopyFrom(const CSpanList& other) {
    if (&other == this) return;
    m_spans.Assign(other.m_spans);
    m_count = other.m_count;
    m_total = other.m_total;
    // The position is reset to 0, not to the start of the first span, so call MoveFirst before
    // reading records.
    m_position = 0;
    m_index = 0;
    FirstSpan();
}

void CSpanList::Swap(CSpanList& other) {
    m_spans.Swap(other.m_spans);
    std::swap(m_count, other.m_count);
    std::swap(m_total, other.m_total);
    std::swap(m_index, other.m_index);
    std::swap(m_position, other.m_position);
}

}  // namespace Brenmoor::CWCache
