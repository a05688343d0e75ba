/*
 * Edits and searches byte text in one block whose size counts the closing zero. Wide text is
 * converted first and then takes the narrow path, while Mid, Left and Right reach Assign through
 * AssignMid. Replace is built from Find, Delete and Insert. Trimming, Truncate and Delete shrink
 * the text in place by lowering m_size. Arguments out of range raise no error: searches give -1,
 * edits change nothing, and parts come back with no text.
 */
#include "CWCache/SimpleString.h"

#include <cstring>
#include <functional>
#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/QuoteScan.h"

namespace Brenmoor::CWCache {

CSimpleString::CSimpleString(const CSimpleString& other) : CMemBuffer(other.GetGrowBy()) {
    *this = other;
}
CSimpleString::CSimpleString(const char* text) { *this = text; }
CSimpleString::CSimpleString(const WCHAR* text) { *this = text; }

// Keeps the source's form: a null c_str() empties this string, while "" arrives as length 0 and
// becomes the "" of size 1.
CSimpleString& CSimpleString::operator=(const CSimpleString& other) {
    if (&other != this) Assign(other.c_str(), other.GetLength());  // no text stays no text
    return *this;
}

// Null and "" both end as no text here, unlike Assign(text, 0), which stores a terminated "". A
// caller that needs a non-null c_str() for empty text has to use SetEmpty or Assign.
CSimpleString& CSimpleString::operator=(const char* text) {
    if (text == nullptr || *text == 0)
        Empty();
    else
        Assign(text, static_cast<int>(std::strlen(text)));
    return *this;
}

CSimpleString& CSimpleString::operator=(const WCHAR* text) {
    if (text == nullptr || *text == 0)
        Empty();
    else
        Assign(text, static_cast<int>(std::char_traits<char16_t>::length(text)));
    return *this;
}

// Takes exactly n bytes, so the text need not be terminated. A null text or a negative n leaves no
// text.
void CSimpleString::Assign(const char* text, int n) {
    if (text == nullptr || n < 0) {
        Empty();
        return;
    }
    // A source inside this buffer is copied first: resizing may move the buffer.
    const std::less<const void*> before;
    // std::less orders pointers into unrelated blocks, which a plain < does not promise. The test
    // runs to m_capacity, not m_size, because bytes past the current text still belong to the
    // block.
    std::string copy;
    if (m_data != nullptr && !before(text, m_data) && before(text, m_data + m_capacity)) {
        copy.assign(text, static_cast<size_t>(n));
        text = copy.data();
    }
    SetSize(n + 1);
    std::memcpy(m_data, text, static_cast<size_t>(n));
    m_data[n] = 0;
}

void CSimpleString::Assign(const WCHAR* text, int n) {
    if (text == nullptr || n < 0) {
        Empty();
        return;
    }
    const std::string narrow = ToNarrow(text, n);
    Assign(narrow.data(), static_cast<int>(narrow.size()));
}

// Adding nothing leaves the form alone, so a string with no text stays without text.
void CSimpleString::Append(const char* text, int n) {
    if (text == nullptr || n <= 0) return;
    std::string copy(text, static_cast<size_t>(n));
    // c is the old size including the closing zero, or 1 when there is no text yet, so new bytes
    // start at c - 1, over the old zero. Adding "c" to "ab": c = 3, the size becomes 4, 'c' lands
    // at 2 and the zero at 3. The copy above keeps the source readable if it lies in this block
    // and the block moves.
    const int c = m_size == 0 ? 1 : m_size;
    SetSize(c + n);
    std::memcpy(m_data + c - 1, copy.data(), static_cast<size_t>(n));
    m_data[c - 1 + n] = 0;
}

void CSimpleString::Append(const char* text) {
    if (text != nullptr) Append(text, static_cast<int>(std::strlen(text)));
}
void CSimpleString::Append(char c) { Append(&c, 1); }
void CSimpleString::Append(const WCHAR* text) {
    const std::string narrow = ToNarrow(text);
    Append(narrow.data(), static_cast<int>(narrow.size()));
}
void CSimpleString::Append(const WCHAR* text, int n) {
    if (text == nullptr || n <= 0) return;
    const std::string narrow = ToNarrow(text, n);
    Append(narrow.data(), static_cast<int>(narrow.size()));
}

// A string with no text sorts before everything, even "" and null. Against null, "" counts as
// equal and longer text as greater.
int CSimpleString::Compare(const char* text) const {
    if (c_str() == nullptr) return -1;
    if (text == nullptr) return GetLength() > 0 ? 1 : 0;
    return std::strcmp(Text(), text);
}

// Neither argument may be null. A text that is a prefix of the other comes first, because its
// closing zero is below any other byte.
int CompareNoCaseText(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(ToLowerAscii(*a));
        const auto y = static_cast<unsigned char>(ToLowerAscii(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

int CSimpleString::CompareNoCase(const char* text) const {
    if (c_str() == nullptr) return -1;
    if (text == nullptr) return GetLength() > 0 ? 1 : 0;
    return CompareNoCaseText(Text(), text);
}

// The search is limited to the length, so the closing zero is not found. A negative start gives -1
// here, whereas FindWhiteSpace and FindLineBreak read it as 0.
int CSimpleString::Find(char c, int start) const {
    if (c_str() == nullptr || start < 0 || start >= GetLength()) return -1;
    const void* hit = std::memchr(Text() + start, c, static_cast<size_t>(GetLength() - start));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - Text());
}

int CSimpleString::Find(const char* text, int start) const {
    if (c_str() == nullptr || text == nullptr || start < 0 || start >= GetLength()) return -1;
    const char* hit = std::strstr(Text() + start, text);
    return hit == nullptr ? -1 : static_cast<int>(hit - Text());
}

int CSimpleString::FindNoCase(const char* text, int start) const {
    if (c_str() == nullptr || text == nullptr || start < 0 || start >= GetLength()) return -1;
    const int n = static_cast<int>(std::strlen(text));
    // The bound p + n <= length keeps the comparison inside the text. An empty search text matches
    // at once and returns start.
    for (int p = start; p + n <= GetLength(); ++p) {
        int k = 0;
        while (k < n && ToLowerAscii(Text()[p + k]) == ToLowerAscii(text[k])) ++k;
        if (k == n) return p;
    }
    return -1;
}

// The match must lie wholly before `end`; a negative or too large `end` means the length. Quote
// tracking begins at `start`, so `start` should itself be outside quotes.
int CSimpleString::FindOutsideQuotes(const char* text, int start, int end) const {
    if (text == nullptr || *text == 0 || c_str() == nullptr) return -1;
    const int n = static_cast<int>(std::strlen(text));
    if (end < 0 || end > GetLength()) end = GetLength();
    CQuoteScan scan;
    for (int p = start < 0 ? 0 : start; p < GetLength(); ++p) {
        // The match is tried before the character is fed to the scan, so a search text that begins
        // with a quote can be found at the opening quote.
        if (!scan.InQuotes() && p <= end - n && std::strncmp(Text() + p, text, static_cast<size_t>(n)) == 0)
            return p;
        scan.Outside(Text()[p]);
    }
    return -1;
}

int CSimpleString::FindWhiteSpace(int start) const {
    for (int p = start < 0 ? 0 : start; p < GetLength(); ++p)
        if (IsWhiteSpace(static_cast<unsigned char>(Text()[p]))) return p;
    return -1;
}

int CSimpleString::FindLineBreak(int start) const {
    for (int p = start < 0 ? 0 : start; p < GetLength(); ++p)
        if (Text()[p] == '\r' || Text()[p] == '\n') return p;
    return -1;
}

// Text of white space only becomes "", not null, because Delete keeps the closing zero.
void CSimpleString::TrimLeft() {
    if (c_str() == nullptr) return;
    int k = 0;
    while (k < GetLength() && IsWhiteSpace(static_cast<unsigned char>(Text()[k]))) ++k;
    Delete(0, k);
}

void CSimpleString::TrimRight() {
    if (c_str() == nullptr) return;
    int n = GetLength();
    while (n > 0 && IsWhiteSpace(static_cast<unsigned char>(Text()[n - 1]))) --n;
    // Writing the zero needs a block, which is why a string with no text returns early. When
    // everything is trimmed, n is 0 and "" remains.
    m_data[n] = 0;
    m_size = n + 1;
}

void CSimpleString::TrimLeft(char c) {
    if (c_str() == nullptr) return;
    int k = 0;
    while (k < GetLength() && Text()[k] == c) ++k;
    Delete(0, k);
}

void CSimpleString::TrimRight(char c) {
    if (c_str() == nullptr) return;
    int n = GetLength();
    while (n > 0 && Text()[n - 1] == c) --n;
    m_data[n] = 0;
    m_size = n + 1;
}

void CSimpleString::SetEmpty() {
    SetSize(1);
    m_data[0] = 0;
}

// Cutting to zero or less gives no text rather than "", unlike the trims. An n at or past the
// length changes nothing.
void CSimpleString::Truncate(int n) {
    if (n <= 0) {
        Empty();
    } else if (n < GetLength()) {
        m_data[n] = 0;
        m_size = n + 1;
    }
}

// Returns the resulting length, also when nothing is removed.
int CSimpleString::Delete(int index, int count) {
    const int length = GetLength();
    if (index < 0 || index >= length) return length;
    // Comparing with length - index avoids the overflow that index + count could have. Delete(1,
    // 10) on "abc" becomes a count of 2.
    if (count > length - index) count = length - index;
    if (count < 1) return length;
    // The + 1 carries the closing zero along with the tail.
    std::memmove(m_data + index, m_data + index + count, static_cast<size_t>(length - index - count + 1));
    m_size -= count;
    return GetLength();
}

// An index equal to the length appends; one beyond it changes nothing. The text is copied first
// because it may point into this block.
int CSimpleString::Insert(int index, const char* text) {
    const int length = GetLength();
    if (index < 0 || index > length || text == nullptr || *text == 0) return length;
    std::string copy(text);
    const int n = static_cast<int>(copy.size());
    SetSize(length + n + 1);
    // A string with no text has no closing zero yet, and the move below would otherwise carry an
    // unset byte to the end.
    if (length == 0) m_data[0] = 0;
    std::memmove(m_data + index + n, m_data + index, static_cast<size_t>(length - index + 1));
    std::memcpy(m_data + index, copy.data(), static_cast<size_t>(n));
    return GetLength();
}

int CSimpleString::Replace(const char* oldText, const char* newText) {
    if (oldText == nullptr || *oldText == 0) return 0;
    const int oldLength = static_cast<int>(std::strlen(oldText));
    const int newLength = newText == nullptr ? 0 : static_cast<int>(std::strlen(newText));
    int count = 0;
    // The search resumes after the inserted text, so a replacement containing oldText is not
    // replaced again. "aa" with "a" to "aa": a hit at 0 gives "aaa", the next at 2 gives "aaaa",
    // and the search from 4 ends with a count of 2.
    for (int p = Find(oldText, 0); p >= 0; p = Find(oldText, p + newLength)) {
        Delete(p, oldLength);
        Insert(p, newText);
        ++count;
    }
    return count;
}

int CSimpleString::Replace(char oldChar, char newChar) {
    if (oldChar == 0 || c_str() == nullptr) return 0;
    int count = 0;
    for (int p = 0; p < GetLength(); ++p) {
        if (Text()[p] == oldChar) {
            Text()[p] = newChar;
            ++count;
        }
    }
    return count;
}

void CSimpleString::MakeLower() {
    for (int p = 0; p < GetLength(); ++p) Text()[p] = ToLowerAscii(Text()[p]);
}

CSimpleString CSimpleString::Mid(int start, int count) const {
    CSimpleString out;
    out.AssignMid(*this, start, count);
    return out;
}
CSimpleString CSimpleString::Mid(int start) const { return Mid(start, GetLength() - start); }
CSimpleString CSimpleString::Left(int n) const { return Mid(0, n); }
// An n above the length makes the start negative and gives no text, whereas Left clamps to the
// whole text.
CSimpleString CSimpleString::Right(int n) const { return Mid(GetLength() - n, n); }

// A count that is too long is clamped to what is left. A start equal to the length leaves nothing
// to take, so the result is no text, not "".
void CSimpleString::AssignMid(const CSimpleString& source, int start, int count) {
    const int length = source.GetLength();
    if (start < 0 || count <= 0 || start > length) {
        Empty();
        return;
    }
    if (count > length - start) count = length - start;
    if (count <= 0) {
        Empty();
        return;
    }
    Assign(source.c_str() + start, count);  // Assign copies first, so source may be *this
}
void CSimpleString::AssignMid(const CSimpleString& source, int start) {
    AssignMid(source, start, source.GetLength() - start);
}
void CSimpleString::AssignLeft(const CSimpleString& source, int n) { AssignMid(source, 0, n); }

// Removes one pair of matching quotes and halves doubled ones inside. The length check stops a
// lone quote from serving as both opening and closing quote. "''" becomes "", not null.
bool CSimpleString::StripQuotes() {
    const int length = GetLength();
    if (length < 2) return false;
    const char q = Text()[0];
    if ((q != '"' && q != '\'') || Text()[length - 1] != q) return false;
    std::string out;
    for (int p = 1; p < length - 1; ++p) {
        out += Text()[p];
        // Skips the second of two quotes, but not the closing quote itself. In 'it''s' the quote
        // at 3 is kept, the one at 4 is skipped, and the result is it's.
        if (Text()[p] == q && p + 1 < length - 1 && Text()[p + 1] == q) ++p;
    }
    Assign(out.data(), static_cast<int>(out.size()));
    return true;
}

}  // namespace Brenmoor::CWCache
