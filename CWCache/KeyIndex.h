// CKeyIndexSet: keyed lookup for the filters of an open table that ask for rows with a
// given value (the key clauses of row writes: id='7' AND site='x'), so that a run of
// keyed writes on one table costs a lookup per row instead of a scan.
//
// An index maps a column's values to the stored rows that hold them. The key is coarse on
// purpose: values that the column's equality test takes as equal always share a key
// (texts folded as that test folds them, numbers by value), and the few rows that share a
// key without being equal are left for the filter itself to reject. So an index only ever
// narrows the rows a filter scans to a superset of its result, and the filter's own
// comparison decides: a filter gives the same rows with or without an index.
//
// Used only for filters whose conditions are all joined by AND and one of which is "column
// = value" on a text or number column of a table held whole in memory. An index is built
// on a column's second such filter (a single write does not pay for it), kept up to date
// as rows are stored (Stored), and dropped when rows move or columns change (Clear), or
// when it no longer counts the table's rows. Owned by its table; one thread at a time.
#pragma once

#include <map>
#include <memory>

#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

class CFilterParser;
class CFlatFile;
class CSpanList;
class CVirtualField;

class CKeyIndexSet {
public:
    CKeyIndexSet();
    ~CKeyIndexSet();
    CKeyIndexSet(const CKeyIndexSet&) = delete;
    CKeyIndexSet& operator=(const CKeyIndexSet&) = delete;

    // Drops every index.
    void Clear();
    // When `filter` (as parsed on `table`; its cursor moves) can use an index, replaces
    // `selection` (all rows) with the rows that hold the key of its equality condition and
    // answers true; false leaves it alone.
    // Requires: the selection holds stored rows (no sort order).
    bool Narrow(CFlatFile& table, CFilterParser& filter, CSpanList& selection);
    // The table stored `record` (a changed row, or a new one at the end) from its columns'
    // current values.
    void Stored(CFlatFile& table, LONG record);

private:
    class Index;
    struct Entry {
        const CVirtualField* field = nullptr;
        int uses = 0;
        std::unique_ptr<Index> index;
    };

    std::map<LONG, Entry> entries_;
};

}  // namespace Brenmoor::CWCache
