// CRowSorter: puts a range of a table's sort order (an array of stored row
// numbers) in the order of one or more keys, without moving column data.
//
// Each key's values are read once per row when the key is added (one Fetch
// per row), into a form that compares the way the column's CompareValue does:
// nulls first; numbers, currency and dates in their own arithmetic; GUIDs in
// the order of their text form; text with A to Z folded, bytes unsigned. A
// scoring key holds one integer per row, higher scores first. The sort is a
// stable merge sort: rows that no key separates keep the order they had, so a
// second sort refines the first. O(n log n) comparisons on any input (sorted,
// reversed, all equal) with no recursion that grows with n.
//
// CColumnKeys, the extracted values of one column, also serve hashing: equal
// values (CompareValue == 0, or the byte equality of Find) hash alike, so
// duplicate and join searches can bucket rows and confirm candidates with the
// columns' own comparison.
//
// Columns are not owned; reading keys moves each column's current value.
// One thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "CWCache/Field.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

namespace Brenmoor::CWCache {

class CColumnKeys {
public:
    // Starts an empty list for values of `column` (its type code picks the form).
    void Reset(const CVirtualField& column);
    // Starts an empty list of integers (scores).
    void ResetIntegers();

    // Appends the value of each stored row in rows[0..count) (Fetch per row).
    void AppendRows(CVirtualField& column, const LONG* rows, size_t count);
    // Appends the column's current value.
    void AppendCurrent(const CVirtualField& column);
    void AppendInteger(long long value);
    // Drops the values from index `size` on.
    void Truncate(size_t size);

    size_t Size() const { return m_null.size(); }
    // Negative, zero or positive, as CompareValue of the two rows' values.
    int Compare(size_t a, size_t b) const;
    size_t Hash(size_t i) const;

private:
    enum class Kind { Integer, Real, Guid, Text, WideText };

    Kind m_kind = Kind::Integer;
    LONG m_typeCode = -1;
    std::vector<char> m_null;
    std::vector<long long> m_integers;
    std::vector<double> m_reals;
    std::vector<GUID> m_guids;
    std::vector<std::string> m_texts;
    std::vector<std::u16string> m_wideTexts;
};

class CRowSorter {
public:
    // The score of a stored row for a scoring key.
    using ScoreFunction = std::function<LONG(LONG row)>;

    // Starts a sort of entries first..last (inclusive) of `order`.
    // Requires: 0 <= first, and last < the length of `order` (last < first is an empty range).
    void Begin(const LONG* order, LONG first, LONG last);
    // Adds a key that orders the rows by `column`'s values (ascending: nulls first).
    void SortAscending(CVirtualField& column) { AddColumnKey(column, false); }
    void SortDescending(CVirtualField& column) { AddColumnKey(column, true); }
    // Adds a key that orders the rows by `score`, higher scores first.
    void SortByScore(const ScoreFunction& score);
    // Writes entries first..last of `order` in the order of the keys, the
    // first key first, and forgets the keys.
    void Sort(LONG* order);

private:
    struct Key {
        CColumnKeys values;
        bool descending;
    };
    void AddColumnKey(CVirtualField& column, bool descending);

    LONG m_first = 0;
    std::vector<LONG> m_rows;
    std::vector<Key> m_keys;
};

}  // namespace Brenmoor::CWCache
