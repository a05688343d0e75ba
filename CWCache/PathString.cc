/*
 * Edits and searches a heap-allocated C string. Changes that can lengthen the text build the
 * result in a std::string and hand it to Assign, which alone grows the buffer for them; Delete
 * works in place. Code that writes through GetBuffer must call RecalcLength afterwards, because
 * the other methods rely on m_length.
 */
#include "CWCache/PathString.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "CWCache/CodePage.h"

namespace Brenmoor::CWCache {

CPathString::CPathString(const WCHAR* text) {
    if (text != nullptr) Assign(ToNarrow(text).c_str());
}

CPathString::~CPathString() { std::free(m_buffer); }

CPathString& CPathString::operator=(const CPathString& other) {
    if (&other != this) Assign(other.c_str());
    return *this;
}

void CPathString::Assign(const char* text) {
    if (text == nullptr || text == m_buffer) return;
    const int n = static_cast<int>(std::strlen(text));
    // The new block is obtained before the old one is freed, so a failed allocation keeps the old
    // text.
    if (n + 1 > m_capacity) {
        char* block = static_cast<char*>(std::malloc(static_cast<size_t>(n + 1)));
        if (block == nullptr) return;
        std::free(m_buffer);
        m_buffer = block;
        m_capacity = n + 1;
    }
    // The text may lie inside this very buffer, hence memmove: assigning c_str() + 2 of "abcd"
    // shifts "cd" to the front.
    std::memmove(m_buffer, text, static_cast<size_t>(n + 1));
    m_length = n;
}

char* CPathString::GetBuffer(int n) {
    // Growing discards the old text; a buffer that is large enough is returned with its text
    // intact.
    if (m_capacity < n) {
        Empty();
        m_buffer = static_cast<char*>(std::calloc(static_cast<size_t>(n), 1));
        if (m_buffer != nullptr) m_capacity = n;
    }
    return m_buffer;
}

void CPathString::Empty() {
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = m_length = 0;
}

void CPathString::RecalcLength() {
    m_length = m_buffer == nullptr ? 0 : static_cast<int>(strnlen(m_buffer, static_cast<size_t>(m_capacity)));
}

int CPathString::Compare(const char* text) const {
    // An empty path may have no buffer, so it is answered before strcmp, with -1 even against an
    // empty text.
    if (m_length == 0) return -1;
    return std::strcmp(m_buffer, text == nullptr ? "" : text);
}

int CPathString::Find(const char* text, int start) const {
    if (text == nullptr || start < 0 || start >= m_length) return -1;
    const char* hit = std::strstr(m_buffer + start, text);
    return hit == nullptr ? -1 : static_cast<int>(hit - m_buffer);
}

CPathString CPathString::Mid(int start, int count) const {
    CPathString out;
    if (count <= 0 || start < 0 || start > m_length) return out;
    if (count > m_length - start) count = m_length - start;
    out.Assign(std::string(m_buffer + start, static_cast<size_t>(count)).c_str());
    return out;
}

int CPathString::Delete(int start, int count) {
    if (start < 0 || start >= m_length) return m_length;
    if (count > m_length - start) count = m_length - start;
    if (count < 1) return m_length;
    // The extra byte carries the NUL along: Delete(1, 2) on "abcd" moves 2 bytes, "d" and the NUL.
    std::memmove(m_buffer + start, m_buffer + start + count, static_cast<size_t>(m_length - start - count + 1));
    m_length -= count;
    return m_length;
}

int CPathString::Insert(int index, const char* text) {
    if (index < 0 || index > m_length || text == nullptr || *text == 0) return m_length;
    std::string built(m_buffer == nullptr ? "" : m_buffer);
    built.insert(static_cast<size_t>(index), text);
    Assign(built.c_str());
    return m_length;
}

int CPathString::Replace(const char* search, const char* replacement) {
    if (search == nullptr || *search == 0) return 0;
    const int searchLength = static_cast<int>(std::strlen(search));
    const int replacementLength = replacement == nullptr ? 0 : static_cast<int>(std::strlen(replacement));
    int count = 0;
    // The search resumes behind the inserted text, so replacing "a" by "aa" does not match its own
    // output and ends.
    for (int p = Find(search, 0); p >= 0; p = Find(search, p + replacementLength)) {
        Delete(p, searchLength);
        Insert(p, replacement);
        ++count;
    }
    return count;
}

void CPathString::Append(const char* text) {
    if (text == nullptr) return;
    std::string built(m_buffer == nullptr ? "" : m_buffer);
    built += text;
    Assign(built.c_str());
}

}  // namespace Brenmoor::CWCache
