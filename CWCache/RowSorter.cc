/*
 * Sorts a stretch of an array of row numbers by one or more keys, reading the key values out of
 * the columns beforehand so that comparisons fetch no rows. Begin copies the rows of the stretch,
 * each AddColumnKey or SortByScore then adds a key over them, and Sort writes the rows back to the
 * same stretch. The order of those calls is the rank of the keys: a later key matters only where
 * the earlier ones tie. CColumnKeys holds the values of one key in the list that suits the
 * column's type, indexed by position in the copied rows and not by row number.
 */
#include "CWCache/RowSorter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "CWCache/CodePage.h"
#include "CWCache/GuidFields.h"

namespace Brenmoor::CWCache {

namespace {

// Compares instead of subtracting, as a difference of two large integers could overflow.
template <typename T>
int ThreeWay(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Text as CompareNoCaseText sees it: up to the first zero, A to Z folded.
std::string FoldedText(const char* text) {
    std::string folded(text == nullptr ? "" : text);
    for (char& c : folded) c = ToLowerAscii(c);
    return folded;
}

std::u16string FoldedText(const WCHAR* text) {
    std::u16string folded(text == nullptr ? u"" : text);
    for (WCHAR& c : folded) c = ToLowerAscii(c);
    return folded;
}

// Hashes the raw bytes, so a value with two encodings must be brought to one before the call, as
// Hash does for -0.
size_t HashBytes(const void* data, size_t length) {
    return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(data), length));
}

}  // namespace

// ---- CColumnKeys ----

void CColumnKeys::Reset(const CVirtualField& column) {
    // Must come first: it empties all lists and sets the kind and type code that the lines below
    // replace.
    ResetIntegers();
    m_typeCode = column.GetTypeCode();
    // Codes are grouped by the list their values fit. Code 8 is read as a CY and 13 as a bool, for
    // example, yet AppendCurrent turns both into a long long.
    switch (m_typeCode) {
        case 2:
        case 5:
        case 6:
        case 8:
        case 13:
        case 14:
            m_kind = Kind::Integer;
            break;
        case 3:
        case 4:
        case 10:
        case 11:
            m_kind = Kind::Real;
            break;
        case 15:
        case 16:
            m_kind = Kind::Guid;
            break;
        case 7:
            m_kind = Kind::WideText;
            break;
        default:  // text forms, and the generic comparison through text
            m_kind = Kind::Text;
            break;
    }
}

// Also used alone for scores, where no column stands behind the values; the type code -1 marks
// that.
void CColumnKeys::ResetIntegers() {
    m_kind = Kind::Integer;
    m_typeCode = -1;
    m_null.clear();
    m_integers.clear();
    m_reals.clear();
    m_guids.clear();
    m_texts.clear();
    m_wideTexts.clear();
}

// Adds to what is already there, and leaves the column on the last row fetched.
void CColumnKeys::AppendRows(CVirtualField& column, const LONG* rows, size_t count) {
    m_null.reserve(m_null.size() + count);
    for (size_t i = 0; i < count; ++i) {
        column.Fetch(rows[i]);
        AppendCurrent(column);
    }
}

void CColumnKeys::AppendInteger(long long value) {
    // A score is never null, but m_null must grow along with m_integers, since Compare and Hash
    // look there first.
    m_null.push_back(0);
    m_integers.push_back(value);
}

void CColumnKeys::AppendCurrent(const CVirtualField& column) {
    const bool null = column.IsNull();
    m_null.push_back(null ? 1 : 0);
    // A null row keeps a placeholder so that every list stays indexed by row.
    switch (m_kind) {
        case Kind::Integer: {
            long long value = 0;
            if (!null) {
                if (m_typeCode == 8) {
                    CY cy{};
                    // A CY counts ten-thousandths, so 1.5 is held as 15000 and compares exactly,
                    // with no rounding.
                    if (column.GetValue(&cy)) value = cy.int64;
                } else if (m_typeCode == 13) {
                    bool bit = false;
                    if (column.GetValue(&bit)) value = bit ? 1 : 0;
                } else {
                    LONG number = 0;
                    if (column.GetValue(&number)) value = number;
                }
            }
            m_integers.push_back(value);
            break;
        }
        case Kind::Real: {
            double value = 0;
            if (!null) {
                if (m_typeCode == 3) {
                    float single = 0;
                    // Widening a float to double is exact, so the order of the singles does not
                    // change.
                    if (column.GetValue(&single)) value = single;
                } else if (m_typeCode == 4) {
                    column.GetValue(&value);
                } else {
                    column.GetDate(&value);
                }
            }
            m_reals.push_back(value);
            break;
        }
        case Kind::Guid: {
            GUID value{};
            if (!null) column.GetValue(&value);
            m_guids.push_back(value);
            break;
        }
        case Kind::Text: {
            CSimpleString text;
            if (!null) column.GetValue(text);
            // Folding happens once per row here rather than in every comparison; "Abc" and "ABC"
            // become equal keys.
            m_texts.push_back(FoldedText(text.c_str()));
            break;
        }
        case Kind::WideText: {
            CWString text;
            if (!null) column.GetValue(text);
            m_wideTexts.push_back(FoldedText(text.c_str()));
            break;
        }
    }
}

void CColumnKeys::Truncate(size_t size) {
    const auto cut = [size](auto& values) {
        // The lists of the other kinds are empty, and a bare resize would fill them up to `size`.
        // A size beyond the present count changes nothing.
        if (values.size() > size) values.resize(size);
    };
    cut(m_null);
    cut(m_integers);
    cut(m_reals);
    cut(m_guids);
    cut(m_texts);
    cut(m_wideTexts);
}

int CColumnKeys::Compare(size_t a, size_t b) const {
    // Nulls equal each other and come before every value; a descending key turns that round and
    // puts them last.
    if (m_null[a] || m_null[b]) return m_null[a] == m_null[b] ? 0 : m_null[a] ? -1 : 1;
    switch (m_kind) {
        case Kind::Integer:
            return ThreeWay(m_integers[a], m_integers[b]);
        case Kind::Real:
            return ThreeWay(m_reals[a], m_reals[b]);
        case Kind::Guid:
            return CompareGuids(m_guids[a], m_guids[b]);
        case Kind::Text: {
            const int c = m_texts[a].compare(m_texts[b]);  // bytes unsigned
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        case Kind::WideText: {
            // Goes by UTF-16 code unit and not by language: é (0x00E9) comes after z (0x007A).
            const int c = m_wideTexts[a].compare(m_wideTexts[b]);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
    }
    return 0;
}

size_t CColumnKeys::Hash(size_t i) const {
    // One fixed hash for all nulls, as Compare calls them equal. A value may happen to share it,
    // so equal hashes still need a Compare.
    if (m_null[i]) return 0x9e3779b97f4a7c15ULL;
    switch (m_kind) {
        case Kind::Integer:
            return std::hash<long long>()(m_integers[i]);
        case Kind::Real: {
            const double value = m_reals[i] == 0 ? 0.0 : m_reals[i];  // -0 equals 0
            return HashBytes(&value, sizeof value);
        }
        case Kind::Guid:
            return HashBytes(&m_guids[i], sizeof(GUID));
        case Kind::Text:
            return std::hash<std::string>()(m_texts[i]);
        case Kind::WideText:
            return std::hash<std::u16string>()(m_wideTexts[i]);
    }
    return 0;
}

// ---- CRowSorter ----

void CRowSorter::Begin(const LONG* order, LONG first, LONG last) {
    m_keys.clear();
    m_first = first;
    // `last` is inclusive: first 2 and last 5 copy the four rows order[2] to order[5]. A `last`
    // below `first` gives an empty list.
    m_rows.assign(order + first, last < first ? order + first : order + last + 1);
}

void CRowSorter::AddColumnKey(CVirtualField& column, bool descending) {
    Key& key = m_keys.emplace_back(Key{{}, descending});
    key.values.Reset(column);
    // Value i of the key belongs to m_rows[i], so Begin has to come before this.
    key.values.AppendRows(column, m_rows.data(), m_rows.size());
}

void CRowSorter::SortByScore(const ScoreFunction& score) {
    // Descending, so a score of 10 goes ahead of 3. Nothing moves yet; this just adds a key for
    // Sort.
    Key& key = m_keys.emplace_back(Key{{}, true});
    key.values.ResetIntegers();
    for (LONG row : m_rows) key.values.AppendInteger(score(row));
}

void CRowSorter::Sort(LONG* order) {
    // Positions are sorted instead of row numbers because the keys are indexed by position.
    std::vector<std::uint32_t> positions(m_rows.size());
    std::iota(positions.begin(), positions.end(), 0u);
    // Being stable, the sort leaves rows that tie on every key in the order Begin found them.
    std::stable_sort(positions.begin(), positions.end(), [this](std::uint32_t a, std::uint32_t b) {
        for (const Key& key : m_keys) {
            const int c = key.values.Compare(a, b);
            if (c != 0) return key.descending ? c > 0 : c < 0;
        }
        return false;
    });
    // Reads from the copy in m_rows, so overwriting `order` loses nothing. Rows 7, 4, 9 with
    // ascending keys 30, 10, 20 give positions 1, 2, 0 and are written as 4, 9, 7.
    for (size_t i = 0; i < positions.size(); ++i)
        order[m_first + static_cast<LONG>(i)] = m_rows[positions[i]];
    // m_rows still has the order from before the sort, so another sort should start with Begin.
    m_keys.clear();
}

}  // namespace Brenmoor::CWCache
