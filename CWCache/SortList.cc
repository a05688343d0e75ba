/*
 * Turns a sort text into keys and steps through them with a cursor. Parse cuts the text at commas
 * and hands each piece to ParseKey, which splits off keyword and value, resolves the column in the
 * table and appends a key. First, Next and Seek move the position that the getters read through
 * Current.
 */
#include "CWCache/SortList.h"

#include <cstring>
#include <string>

#include "CWCache/CodePage.h"

namespace Brenmoor::CWCache {
namespace {

struct Keyword {
    const char* text;
    LONG mode;
};

// Searched in this order: the first one found outside quotes decides.
constexpr Keyword kKeywords[] = {
    {" DES", kSortDescending}, {" ASC", kSortAscending}, {"!=", kSortNotEqualFirst},
    {"=", kSortEqualFirst},    {" LIKE ", kSortLike},    {" CONTAINS ", kSortContains},
};

}  // namespace

// Off the end or with no keys, the getters see column -1, ascending and no value instead of
// reading outside the vector.
const CSortList::Key& CSortList::Current() const {
    static const Key kNone{-1, kSortAscending, CSimpleString()};
    return m_position < m_keys.size() ? m_keys[m_position] : kNone;
}

void CSortList::Clear() {
    m_keys.clear();
    m_position = 0;
}

bool CSortList::First() {
    m_position = 0;
    return !m_keys.empty();
}

// The position stops at the key count, so further calls keep returning false.
bool CSortList::Next() {
    if (m_position < m_keys.size()) ++m_position;
    return m_position < m_keys.size();
}

bool CSortList::Seek(int n) {
    if (n < 0 || n >= Count()) return false;
    m_position = static_cast<size_t>(n);
    return true;
}

// Adds to the keys already held; call Clear first for a fresh list. Empty text succeeds with no
// keys, and a trailing comma adds none.
bool CSortList::Parse(CVirtualTable& table, const char* text, LONG defaultMode) {
    const CSimpleString list(text == nullptr ? "" : text);
    const int length = list.GetLength();
    int position = 0;
    while (position < length) {
        int comma = list.FindOutsideQuotes(",", position);
        if (comma < 0) comma = length;
        if (!ParseKey(table, list.Mid(position, comma - position), defaultMode)) return false;
        position = comma + 1;
    }
    return true;
}

bool CSortList::ParseKey(CVirtualTable& table, CSimpleString key, LONG defaultMode) {
    // The blank after a comma must not read as the start of " DES" or " ASC".
    key.TrimLeft();
    LONG mode = defaultMode;
    CSimpleString value;
    // Table order decides, not position in the text: "!=" must precede "=", which would also match
    // inside it. Matching is case-sensitive.
    for (const Keyword& keyword : kKeywords) {
        const int at = key.FindOutsideQuotes(keyword.text);
        if (at < 0) continue;
        mode = keyword.mode;
        value = key.Mid(at + static_cast<int>(std::strlen(keyword.text)));
        if (value.c_str() != nullptr) value.MakeLower();
        // The value is taken before this cut, and the cut comes before the search for a dot, so
        // "t.price=1.5" gives the column "price" and the value "1.5".
        key.Truncate(at);
        break;
    }
    key.TrimRight();
    const int dot = key.Find('.');
    if (dot >= 0) key = key.Mid(dot + 1);
    const char* name = Text(key);
    const LONG index = table.GetFieldIndex(name);
    if (index < 0) {
        m_error = ToWide(("Field(" + std::string(name) + ") not found").c_str()).c_str();
        return false;
    }
    value.Trim();
    // Tested before the quotes are stripped, so a bare null means no value while 'null' stays the
    // text "null".
    if (value.c_str() != nullptr && value.CompareNoCase("null") == 0) {
        value.Empty();
    } else {
        value.StripQuotes();
    }
    m_keys.push_back({index, mode, value});
    return true;
}

}  // namespace Brenmoor::CWCache
