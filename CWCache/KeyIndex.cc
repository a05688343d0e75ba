#include "CWCache/KeyIndex.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "CWCache/CodePage.h"
#include "CWCache/FilterParser.h"
#include "CWCache/FlatFile.h"
#include "CWCache/SpanList.h"
#include "Platform/Com/OleAuto.h"

namespace Brenmoor::CWCache {

namespace {

// Rows a lookup may give before a scan is as good.
constexpr LONG kMostRowsShare = 8;
// A column's equality filters before it is worth an index.
constexpr int kUsesBeforeIndex = 2;

// Text and number kinds (the fixed-width, bit, GUID and binary kinds compare otherwise).
bool HasKey(LONG code) {
    switch (code) {
        case 0:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 10:
        case 11:
        case 14:
            return true;
        default:
            return false;
    }
}

// FNV-1a over bytes: the key of a value (a hash, so that values with one key may still
// differ; the filter tells them apart).
std::uint64_t Hash(std::uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}
constexpr std::uint64_t kTextSeed = 14695981039346656037ull, kNumberSeed = 1469598103934665603ull;

// A number by value, read as the column's own type.
std::optional<double> Number(const CVirtualField& field) {
    LONG whole = 0;
    double real = 0;
    float single = 0;
    CY money{};
    switch (field.GetTypeCode()) {
        case 2:
        case 5:
        case 6:
        case 14:
            if (field.GetValue(&whole)) return whole;
            break;
        case 3:
            if (field.GetValue(&single)) return single;
            break;
        case 4:
            if (field.GetValue(&real)) return real;
            break;
        case 8:
            if (field.GetValue(&money)) return static_cast<double>(money.int64) / 10000.0;
            break;
        case 10:
        case 11:
            if (field.GetDate(&real)) return real;
            break;
        default:
            break;
    }
    return std::nullopt;
}

// The key of a field's current value: texts with A-Z folded (as their equality folds
// them), numbers by value, null apart from every number. Nothing when the value cannot
// be read.
std::optional<std::uint64_t> KeyOf(const CVirtualField& field) {
    if (field.GetTypeCode() == 0 || field.GetTypeCode() == 7) {
        CSimpleString text;
        if (!field.GetValue(text)) return std::nullopt;
        std::uint64_t h = kTextSeed;
        for (const char* p = Text(text); *p != 0; ++p) {
            const char c = ToLowerAscii(*p);
            h = Hash(h, &c, 1);
        }
        return h;
    }
    if (field.IsNull()) return 0;
    const std::optional<double> n = Number(field);
    if (!n) return std::nullopt;
    const double number = *n == 0.0 ? 0.0 : *n;  // -0 is 0
    return Hash(kNumberSeed, &number, sizeof number);
}

// The condition a lookup serves: "column = value" of a key kind, in a filter whose
// conditions are all joined by AND; -1 when there is none.
LONG KeyCondition(CFlatFile& table, CFilterParser& parser, std::string& value) {
    LONG column = -1;
    for (bool more = parser.First(); more; more = parser.Next()) {
        if (parser.GetCombine() != 0) return -1;
        const CVirtualField* field = table.GetField(parser.GetColumnIndex());
        if (column >= 0 || field == nullptr || parser.GetOperation() != kFilterEqual ||
            parser.IsValueNull() || !HasKey(field->GetTypeCode()))
            continue;
        // An unquoted value in brackets is a value list.
        if (!parser.IsValueQuoted() && parser.GetValue()[0] == '(') continue;
        column = parser.GetColumnIndex();
        value = parser.GetValue();
    }
    return column;
}

}  // namespace

// The stored rows of each key of one column: a chained hash table over the rows (a bucket
// per key hash, a chain through the rows) and the key of each row.
class CKeyIndexSet::Index {
public:
    // False when a row's value cannot be read.
    bool Build(CVirtualField& field, LONG records) {
        keys_.resize(static_cast<size_t>(records));
        next_.resize(static_cast<size_t>(records));
        size_t buckets = 1024;
        while (buckets < keys_.size()) buckets *= 2;
        heads_.assign(buckets, -1);
        for (LONG row = 0; row < records; ++row) {
            field.Fetch(row);
            const std::optional<std::uint64_t> key = KeyOf(field);
            if (!key) return false;
            keys_[row] = *key;
            Link(row);
        }
        return true;
    }
    LONG Rows() const { return static_cast<LONG>(keys_.size()); }
    // Row `row` now holds `key`: a changed row, or the next new one.
    void Store(LONG row, std::uint64_t key) {
        if (row < Rows()) {
            Unlink(row);
            keys_[row] = key;
        } else {
            keys_.push_back(key);
            next_.push_back(-1);
            if (keys_.size() > heads_.size()) {
                Grow();  // links every row, this one too: a second link would chain it to itself
                return;
            }
        }
        Link(row);
    }
    // The rows whose key is `key`, ascending.
    std::vector<LONG> Find(std::uint64_t key) const {
        std::vector<LONG> rows;
        if (heads_.empty()) return rows;
        for (LONG r = heads_[key & (heads_.size() - 1)]; r != -1; r = next_[r])
            if (keys_[r] == key) rows.push_back(r);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    void Link(LONG row) {
        LONG& head = heads_[keys_[row] & (heads_.size() - 1)];
        next_[row] = head;
        head = row;
    }
    void Unlink(LONG row) {
        for (LONG* at = &heads_[keys_[row] & (heads_.size() - 1)]; *at != -1; at = &next_[*at]) {
            if (*at == row) {
                *at = next_[row];
                return;
            }
        }
    }
    // Twice the buckets (at least as many as rows), every row linked again.
    void Grow() {
        heads_.assign(std::max<size_t>(1024, heads_.size() * 2), -1);
        for (LONG row = 0; row < Rows(); ++row) Link(row);
    }

    std::vector<std::uint64_t> keys_;  // per row
    std::vector<LONG> next_;           // per row: the next row of its bucket, -1 at the end
    std::vector<LONG> heads_;          // per bucket (a power of two): its first row, -1 when empty
};

CKeyIndexSet::CKeyIndexSet() = default;
CKeyIndexSet::~CKeyIndexSet() = default;

void CKeyIndexSet::Clear() { entries_.clear(); }

bool CKeyIndexSet::Narrow(CFlatFile& table, CFilterParser& filter, CSpanList& selection) {
    std::string value;
    const LONG column = KeyCondition(table, filter, value);
    if (column < 0) return false;
    CVirtualField& field = *table.GetField(column);
    const LONG records = table.GetStoredRecordCount();
    Entry& entry = entries_[column];
    if (entry.field != &field || (entry.index && entry.index->Rows() != records)) {
        entry = Entry{};
        entry.field = &field;
    }
    if (!entry.index) {
        // Only a column held whole in memory can be read row by row.
        const bool whole =
            field.IsInUse() && field.GetFirstRecord() == 0 && field.GetRecordCount() >= records;
        if (++entry.uses < kUsesBeforeIndex || !whole) return false;
        entry.index = std::make_unique<Index>();
        if (!entry.index->Build(field, records)) {
            entry.index.reset();
            return false;
        }
    }
    // The value as the column reads it: set as the column's current value, as the filter
    // itself sets it before it compares (the filter's cursor fetches the rows again).
    std::optional<std::uint64_t> key;
    if (field.SetValue(value.c_str())) key = KeyOf(field);
    if (!key) return false;
    const std::vector<LONG> rows = entry.index->Find(*key);
    if (static_cast<LONG>(rows.size()) > records / kMostRowsShare) return false;
    CSpanList narrowed;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i + 1;
        while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
        narrowed.Add(rows[i], rows[j - 1] + 1);
        i = j;
    }
    selection.Swap(narrowed);
    return true;
}

void CKeyIndexSet::Stored(CFlatFile& table, LONG record) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        const CVirtualField* field = table.GetField(it->first);
        std::optional<std::uint64_t> key;
        if (entry.index && field == entry.field && record <= entry.index->Rows())
            key = KeyOf(*field);
        if (key) {
            entry.index->Store(record, *key);
            ++it;
        } else if (entry.index) {
            it = entries_.erase(it);  // cannot follow the change: built again when needed
        } else {
            ++it;
        }
    }
}

}  // namespace Brenmoor::CWCache
