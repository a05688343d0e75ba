/*
 * Parses a list into start and length pairs that point into the object's own copy of the text, so
 * Parse must run before GetItem has anything to return. Parse walks the text once, with CQuoteScan
 * deciding which characters count as separators, and AddItem strips a matching pair of quotes. A
 * new Parse discards the earlier items.
 */
#include "CWCache/ValueList.h"

#include <cstring>

#include "CWCache/QuoteScan.h"

namespace Brenmoor::CWCache {

void CValueList::AddItem(int start, int end) {
    int length = end - start;
    // A lone quote must not serve as both ends, so two characters are needed: 'a b' of length 5 at
    // 4 becomes length 3 at 5.
    if (length >= 2) {
        const char q = m_text[start];
        if ((q == '\'' || q == '"') && m_text[end - 1] == q) {
            ++start;
            length -= 2;
        }
    }
    m_items.push_back({start, length});
}

int CValueList::Parse(const char* text, int length) {
    m_items.clear();
    m_text.clear();
    if (text == nullptr) return 0;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    m_text.assign(text, static_cast<size_t>(length));
    int p = 0;
    while (p < length && m_text[p] != '(') ++p;
    if (p >= length) return length;
    int start = ++p;
    bool seen = false;  // anything but blanks since "(" (decides on a last item)
    CQuoteScan scan;
    for (; p < length; ++p) {
        const char c = m_text[p];
        if (!scan.Outside(c)) {
            seen = true;
        } else if (c == ',') {
            AddItem(start, p);
            start = p + 1;
            // After a comma another item is due, even an empty one: "(1,)" gives two items, "()"
            // none.
            seen = true;
        } else if (c == ')') {
            if (seen) AddItem(start, p);
            return p + 1;
        } else if (c != ' ') {
            seen = true;
        }
    }
    if (seen) AddItem(start, length);
    return length;
}

bool CValueList::GetItem(int index, char* buffer, int size, int* used) const {
    if (index < 0 || index >= GetCount()) return false;
    const Item& item = m_items[index];
    if (buffer == nullptr) {
        if (used != nullptr) *used = item.length + 1;
        return true;
    }
    if (size < 1) return false;
    // One byte is kept for the zero, so a size of 4 cuts a 5-byte item to 3.
    const int n = item.length < size - 1 ? item.length : size - 1;
    std::memcpy(buffer, m_text.data() + item.start, static_cast<size_t>(n));
    buffer[n] = 0;
    if (used != nullptr) *used = n;
    return true;
}

bool CValueList::GetItem(int index, CSimpleString& out) const {
    if (index < 0 || index >= GetCount()) return false;
    out.Assign(m_text.data() + m_items[index].start, m_items[index].length);
    return true;
}

}  // namespace Brenmoor::CWCache
