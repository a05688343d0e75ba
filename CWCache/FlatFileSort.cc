// CFlatFile: sorting. A sort orders the table's sort order (stored row
// numbers read through by the cursor) by the keys of a sort list; column data
// never moves. Keys are read once per row and the rows put in order by a
// stable merge sort (CRowSorter), so later keys break the ties of earlier
// ones, rows no key separates keep the order an earlier sort left, and sorted,
// reversed or all-equal tables cost O(n log n) with no deep recursion.
#include <cstring>
#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/RowSorter.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

using Brenmoor::CoreLibrary::CActivity;

namespace {

// How well `text` (lower case) holds `value` (lower case): 0 when either is
// missing or the value does not occur; 1 inside a word, 3 at the start of the
// text or after a blank; plus 2 when the text ends, a blank or "s" follows.
LONG LikeScore(const char* text, const char* value) {
    if (text == nullptr || value == nullptr || *text == 0 || *value == 0) return 0;
    const char* at = std::strstr(text, value);
    if (at == nullptr) return 0;
    LONG score = at == text || at[-1] == ' ' ? 3 : 1;
    const char after = at[std::strlen(value)];
    if (after == 0 || after == ' ' || after == 's') score += 2;
    return score;
}

}  // namespace

bool CFlatFile::Sort(const char* sortList, LONG direction) {
    CActivity activity("CFlatFile::Sort(lpszField,nDirection)");
    CActivity main("main", &activity);
    try {
        if (m_recordCount <= 1) return true;
        m_sortList.Clear();
        if (!m_sortList.Parse(*this, sortList, direction)) {
            const std::string reason = ToNarrow(m_sortList.GetErrorText().c_str());
            SetLastError(("Sort Failed Error[" + reason + "]").c_str());
            return false;
        }
        const size_t entries = static_cast<size_t>(m_recordCount) + 1;
        // A sort order left by an earlier sort is sorted further.
        if (m_sortOrder.GetSize() != static_cast<int>(entries * sizeof(LONG))) {
            m_sortOrder.SetSize(static_cast<int>(entries * sizeof(LONG)));
            LONG* order = reinterpret_cast<LONG*>(m_sortOrder.GetData());
            order[0] = 0;
            for (LONG p = 0; p < m_recordCount; ++p) order[p + 1] = p;
        }
        LONG* order = reinterpret_cast<LONG*>(m_sortOrder.GetData());
        // The selection holds positions: it must name the same rows afterwards.
        const bool partial = m_selection.GetTotal() != m_recordCount;
        const std::vector<char> selected = partial ? SelectedRows(order) : std::vector<char>();
        SortRange(order, 0, m_recordCount, 0);
        if (partial) {
            CSpanList positions;
            for (LONG p = 0; p < m_recordCount;) {
                if (!selected[static_cast<size_t>(order[p + 1])]) {
                    ++p;
                    continue;
                }
                LONG end = p + 1;
                while (end < m_recordCount && selected[static_cast<size_t>(order[end + 1])]) ++end;
                positions.Add(p, end);
                p = end;
            }
            m_selection.Swap(positions);
        }
        MoveFirst(-1);
        return true;
    }
    CW_CATCH_INNER(main)
}

std::vector<char> CFlatFile::SelectedRows(const LONG* order) const {
    std::vector<char> selected(static_cast<size_t>(m_recordCount), 0);
    const Span* spans = m_selection.GetSpans();
    for (LONG s = 0; s < m_selection.GetSpanCount(); ++s)
        for (LONG p = spans[s].first; p < spans[s].first + spans[s].length; ++p)
            if (p >= 0 && p < m_recordCount) selected[static_cast<size_t>(order[p + 1])] = 1;
    return selected;
}

void CFlatFile::SortRange(LONG* order, LONG first, LONG end, LONG key) {
    if (end - first < 2 || !m_sortList.Seek(static_cast<int>(key))) return;
    CRowSorter sorter;
    sorter.Begin(order, first + 1, end);
    // All keys from `key` on go into one sort: comparing key by key is the
    // same as sorting each run of rows equal under a key by the next key.
    do {
        const CSimpleString value = m_sortList.GetValue();
        if (!AddSortKey(sorter, m_sortList.GetColumnIndex(), m_sortList.GetMode(), value.c_str()))
            break;
    } while (m_sortList.Next());
    sorter.Sort(order);
}

bool CFlatFile::Sort(LONG column, LONG mode, LONG* order, LONG first, LONG last,
                     const char* value) {
    CActivity activity("CFlatFile::Sort");
    CActivity main("main", &activity);
    try {
        if (!CheckIndex(column)) return false;
        if (last - first < 1) return true;
        CRowSorter sorter;
        sorter.Begin(order, first, last);
        AddSortKey(sorter, column, mode, value);
        sorter.Sort(order);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::AddSortKey(CRowSorter& sorter, LONG column, LONG mode, const char* value) {
    CVirtualField* field = GetField(column);
    if (field == nullptr) return false;
    switch (mode) {
        case kSortDescending:
            sorter.SortDescending(*field);
            return true;
        case kSortAscending:
            sorter.SortAscending(*field);
            return true;
        case kSortNotEqualFirst:
        case kSortEqualFirst:
        case kSortLike:
        case kSortContains:
            break;
        default:
            return false;
    }
    m_sortColumn = field;
    m_sortValue = value;
    if (mode == kSortContains)
        m_sortCondition = std::make_unique<CConditionTree>(value == nullptr ? "" : value);
    sorter.SortByScore([this, mode](LONG row) { return SortScore(mode, row); });
    // The scores are taken; the value belongs to the caller.
    m_sortValue = nullptr;
    m_sortColumn = nullptr;
    return true;
}

LONG CFlatFile::SortScore(LONG mode, LONG row) {
    m_sortColumn->Fetch(row);
    m_rowText.Empty();
    if (!m_sortColumn->IsNull()) m_sortColumn->GetValue(m_rowText);
    const char* text = m_rowText.c_str();
    switch (mode) {
        case kSortNotEqualFirst:
        case kSortEqualFirst: {
            const bool equal = CompareNoCaseText(text == nullptr ? "" : text,
                                                 m_sortValue == nullptr ? "" : m_sortValue) == 0;
            return equal == (mode == kSortEqualFirst) ? 1 : 0;
        }
        case kSortLike:
            m_scoreText = m_rowText;
            m_scoreText.MakeLower();
            return LikeScore(m_scoreText.c_str(), m_sortValue);
        case kSortContains:
            return m_sortCondition->Match(text) ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace Brenmoor::CWCache
