// CFlatFile: join and duplicate removal. The results live only in memory.
//
// Each of these compares every row of one table with many rows: the rows are
// bucketed once by a hash of their values (CColumnKeys hashes equal values
// alike) and only the rows of one bucket are compared, by the columns' own
// comparison, so the answers and their order are those of a full scan.
#include <cstdio>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/Failure.h"
#include "CWCache/FilterParser.h"
#include "CWCache/FlatFile.h"
#include "CWCache/RowSorter.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

using Brenmoor::CoreLibrary::CActivity;

namespace {

// The rows 0..count-1 of a column bucketed by value.
class CRowIndex {
public:
    CRowIndex(CVirtualField& column, LONG count) : m_count(static_cast<size_t>(count)) {
        m_keys.Reset(column);
        for (LONG row = 0; row < count; ++row) {
            column.Fetch(row);
            m_keys.AppendCurrent(column);
            m_buckets[m_keys.Hash(static_cast<size_t>(row))].push_back(row);
        }
    }

    // The rows that may equal the column's current value, ascending; every
    // row equal to it (by CompareValue, or by bytes) is among them.
    const std::vector<LONG>& Candidates(const CVirtualField& column) {
        m_keys.Truncate(m_count);
        m_keys.AppendCurrent(column);
        const auto bucket = m_buckets.find(m_keys.Hash(m_count));
        return bucket == m_buckets.end() ? m_none : bucket->second;
    }
    // Whether `row` equals the value last given to Candidates, as CompareValue decides.
    bool Equal(LONG row) const { return m_keys.Compare(static_cast<size_t>(row), m_count) == 0; }

private:
    size_t m_count;
    CColumnKeys m_keys;  // the rows, then the value looked up
    std::unordered_map<size_t, std::vector<LONG>> m_buckets;
    const std::vector<LONG> m_none;
};

// Stands in for the other table's column in the membership search of a join
// (AddSpansInList copies each row's value into the list, then asks Find):
// the value is copied into the real column, taking its type, and Find
// confirms the candidates of a row index with the column's own Find.
class CIndexedList final : public CVirtualField {
public:
    CIndexedList(CVirtualField& column, LONG count) : m_column(column), m_index(column, count) {}

    bool CopyValue(const CVirtualField& source) override {
        return m_column.CopyValue(source) || Fail(m_column.GetErrorText());
    }
    LONG Find(LONG from, LONG to) override {
        for (LONG row : m_index.Candidates(m_column))
            if (row >= from && row < to && m_column.Find(row, row + 1) != -1) return row;
        return -1;
    }

    // Holds no records of its own.
    bool Fetch(LONG) override { return false; }
    bool Update(bool, LONG, LONG) override { return false; }
    bool Delete(LONG, LONG) override { return false; }
    LONG ExtractField(CSpanList&, LONG, CVirtualFile&, std::vector<SeekPair>&) override {
        return 0;
    }
    bool ReadField(CVirtualFile&, LONG, LONG, LONG) override { return false; }
    bool WriteData(CVirtualFile&, LONG) override { return false; }
    long long GetStorageSize(LONG) const override { return 0; }

private:
    CVirtualField& m_column;
    CRowIndex m_index;
};

std::string Format(const char* format, LONG value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

bool CFlatFile::CopyFieldValue(LONG column, CFlatFile& other, LONG otherColumn) {
    CVirtualField* target = GetField(column);
    const CVirtualField* source = other.GetField(otherColumn);
    if (target == nullptr || source == nullptr) return false;
    return target->CopyValue(*source);
}

bool CFlatFile::JoinField(CFlatFile& other, LONG otherColumn, const char* columnName,
                          const char* filter) {
    CActivity activity("CFlatFile::JoinField");
    CActivity main("main", &activity);
    try {
        m_commitAllowed = false;
        CVirtualField* list = other.GetField(otherColumn);
        if (list == nullptr) {
            SetLastError(Format("Field(%i) not found", otherColumn).c_str());
            return false;
        }
        if (!ApplyFilters(filter)) return false;
        LONG column = GetFieldIndex(columnName);
        if (column < 0) column = GetFieldIndex(GetTableName(), columnName);
        if (column < 0) return false;
        const LONG listCount = other.m_recordCount;
        if (!other.LoadRows(*list, other.m_file, 0, listCount)) {
            SetLastError(ToNarrow(other.GetLastError().c_str()).c_str());
            return false;
        }
        CIndexedList indexed(*list, listCount);
        if (!SearchAND(m_selection, column, nullptr, nullptr, kFilterInList, &indexed, listCount))
            return false;
        if (!ExtractTable()) return false;
        m_updatable = false;
        SelectAll();
        MoveFirst(-1);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::JoinRecords(CFlatFile& other, LONG column, LONG otherColumn, LONG pairCount,
                            const LONG* otherColumns, const LONG* columns, bool keepUnmatched) {
    CActivity activity("CFlatFile::JoinRecords");
    CActivity main("main", &activity);
    try {
        CVirtualField* key = GetField(column);
        CVirtualField* otherKey = other.GetField(otherColumn);
        if (key == nullptr || otherKey == nullptr) {
            SetLastError(
                Format("Field(%i) not found", key == nullptr ? column : otherColumn).c_str());
            return false;
        }
        for (LONG k = 0; k < pairCount; ++k) {
            if (GetField(columns[k]) == nullptr || other.GetField(otherColumns[k]) == nullptr) {
                SetLastError(Format("Field(%i) not found",
                                    GetField(columns[k]) ? otherColumns[k] : columns[k])
                                 .c_str());
                return false;
            }
        }
        for (LONG i = 0; i < m_fieldCount; ++i) SetFieldIdentity(i, false);
        // Rows are added and changed below: a join result must never reach the file.
        m_updatable = true;
        m_commitAllowed = false;
        // Appended rows would end the sort order half way through the walk.
        RemoveSortOrder();
        SelectEqual(-1, nullptr);
        MoveFirst(column);
        const LONG count = m_selection.GetTotal();

        const auto loadOther = [&](LONG index) {
            if (other.LoadRows(*other.m_columns[index], other.m_file, 0, other.m_recordCount))
                return true;
            SetLastError(ToNarrow(other.GetLastError().c_str()).c_str());
            return false;
        };
        if (!loadOther(otherColumn)) return false;
        for (LONG k = 0; k < pairCount; ++k)
            if (!loadOther(otherColumns[k])) return false;
        CRowIndex index(*otherKey, other.m_recordCount);
        // The walk only plans: each row's first match (or -1), the rows to
        // drop, and (row, match) for every further match in visiting order.
        std::vector<LONG> firstMatch(static_cast<size_t>(m_recordCount), -1);
        std::vector<LONG> unmatched;
        std::vector<std::pair<LONG, LONG>> added;
        std::vector<LONG> matches;
        for (LONG visited = 0; visited < count && m_position != -1; ++visited) {
            matches.clear();
            // A value the other column cannot hold (a null for a not-null
            // column) matches nothing rather than the value it held before.
            if (other.CopyFieldValue(otherColumn, *this, column))
                for (LONG row : index.Candidates(*otherKey))
                    if (index.Equal(row)) matches.push_back(row);
            const LONG record = CurrentRecord();
            if (!matches.empty())
                firstMatch[static_cast<size_t>(record)] = matches[0];
            else if (!keepUnmatched)
                unmatched.push_back(record);
            for (size_t m = 1; m < matches.size(); ++m) added.emplace_back(record, matches[m]);
            MoveNext(column);
        }
        main.SetAction("Copy Values");
        for (LONG k = 0; k < pairCount; ++k)
            CopyJoinedColumn(columns[k], other, otherColumns[k], firstMatch);
        main.SetAction("Add Records");
        for (const auto& [record, match] : added) {
            if (!Position(record) || !AddNew(true)) return false;
            for (LONG k = 0; k < pairCount; ++k) {
                other.m_columns[otherColumns[k]]->Fetch(match);
                CopyFieldValue(columns[k], other, otherColumns[k]);
            }
            if (!Update()) return false;
        }
        main.SetAction("Deletes");
        if (!BulkDelete(unmatched)) return false;
        main.SetAction("Close");
        m_dirty = false;
        other.Close();
        return true;
    }
    CW_CATCH_INNER(main)
}

void CFlatFile::CopyJoinedColumn(LONG column, CFlatFile& other, LONG otherColumn,
                                 const std::vector<LONG>& firstMatch) {
    // The new values are appended after the column's records and the old
    // records then dropped in one pass: changing values in place in the middle
    // of a variable-length column would move the rest of the column each time.
    CVirtualField& target = *m_columns[column];
    CVirtualField& source = *other.m_columns[otherColumn];
    const LONG count = static_cast<LONG>(firstMatch.size());
    for (LONG row = 0; row < count; ++row) {
        const LONG match = firstMatch[static_cast<size_t>(row)];
        bool copied = false;
        if (match >= 0) {
            source.Fetch(match);
            copied = target.CopyValue(source);
        }
        if (!copied) target.Fetch(row);  // unmatched, or a value it cannot hold: as it was
        if (!target.Update(true, count + row, count + row + 1)) {
            const std::string text = std::string("Field(") + target.GetName() +
                                     ") Update Failed Error [" + target.GetErrorText() + "]";
            CWC_THROW(text.c_str());
        }
    }
    std::vector<LONG> old(static_cast<size_t>(count));
    std::iota(old.begin(), old.end(), 0);
    for (CVirtualField* field : {&target, target.GetNullField()}) {
        if (field == nullptr) continue;
        field->BulkDelete(old, 2 * count);
        field->SetRecordCount(count);
    }
    m_dirty = true;
}

void CFlatFile::Distinct() {
    CActivity activity("CFlatFile::Distinct");
    CActivity main("main", &activity);
    try {
        SelectAll();
        MoveFirst(-1);
        RemoveSortOrder();
        if (m_columns.empty()) return;
        const LONG count = m_recordCount;
        for (auto& column : m_columns)
            if (!LoadRows(*column, m_file, 0, count)) return;
        // The keys of the rows kept so far, and at their end those of the row at hand:
        // memory grows with the distinct rows, not with the table.
        std::vector<CColumnKeys> keys(m_columns.size());
        for (size_t c = 0; c < m_columns.size(); ++c) keys[c].Reset(*m_columns[c]);
        const auto sameKeys = [&](size_t a, size_t b) {
            for (const CColumnKeys& column : keys)
                if (column.Compare(a, b) != 0) return false;
            return true;
        };
        // Row j goes when every column's Find sees it equal to an earlier row
        // that stays; the keys only narrow down which rows to ask about.
        main.SetAction("Find Record Match");
        struct Kept {
            size_t key;  // its place in `keys`
            LONG row;
        };
        std::unordered_map<size_t, std::vector<Kept>> kept;
        std::vector<LONG> duplicates;
        LONG fetched = -1;
        for (LONG j = 0; j < count; ++j) {
            const size_t here = keys[0].Size();
            size_t hash = 0;
            for (size_t c = 0; c < m_columns.size(); ++c) {
                m_columns[c]->Fetch(j);
                keys[c].AppendCurrent(*m_columns[c]);
                hash = hash * 1000003u ^ keys[c].Hash(here);
            }
            fetched = j;
            std::vector<Kept>& bucket = kept[hash];
            bool duplicate = false;
            for (const Kept& earlier : bucket) {
                if (!sameKeys(earlier.key, here)) continue;
                if (earlier.row != fetched) {
                    for (auto& column : m_columns) column->Fetch(earlier.row);
                    fetched = earlier.row;
                }
                duplicate = true;
                for (auto& column : m_columns)
                    duplicate = duplicate && column->Find(j, j + 1) != -1;
                if (duplicate) break;
            }
            if (duplicate) {
                duplicates.push_back(j);
                for (CColumnKeys& column : keys) column.Truncate(here);
            } else {
                bucket.push_back({here, j});
            }
        }
        if (!duplicates.empty()) {
            main.SetAction("Delete Record");
            const LONG remaining = count - static_cast<LONG>(duplicates.size());
            for (auto& column : m_columns) {
                if (!column->BulkDelete(duplicates, count)) {
                    const std::string text = std::string("Field(") + column->GetName() +
                                             ") Delete Failed Error [" + column->GetErrorText() +
                                             "]";
                    CWC_THROW(text.c_str());
                }
                column->SetRecordCount(remaining);
            }
            if (m_deleted.GetRecordCount() == count) {
                m_deleted.BulkDelete(duplicates, count);
                m_deleted.SetRecordCount(remaining);
            }
            m_recordCount = remaining;
        }
        main.SetAction("Reset");
        SelectAll();
        MoveFirst(-1);
        m_updatable = false;
        m_dirty = false;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::CWCache
