/*
 * Cuts a text into lines and columns while keeping only offsets into it. Init rewinds and reads
 * the first line at once; NextLine finds the line end, has SplitLine record the columns as start
 * and length, and moves m_position past that end. GetField and FieldText turn those pairs back
 * into text until the next non-empty line replaces them.
 */
#include "CWCache/CsvList.h"

#include <cstring>

namespace Brenmoor::CWCache {

void CCsvList::Init(const char* text, int length) {
    m_text = text;
    m_length = text == nullptr ? 0 : length < 0 ? static_cast<int>(std::strlen(text)) : length;
    m_position = 0;
    m_columns.clear();
    NextLine();
}

bool CCsvList::NextLine() {
    if (m_position >= m_length) return false;
    int end = m_position;
    while (end < m_length && m_text[end] != '\r' && m_text[end] != '\n') ++end;
    m_lineEmpty = end == m_position;
    if (!m_lineEmpty) SplitLine(m_position, end);
    if (end >= m_length) {
        m_position = m_length;
        return true;
    }
    m_position = end + 1;
    // "a\n\nb" therefore gives the lines a and b, with no empty line between.
    if (m_position < m_length && (m_text[m_position] == '\r' || m_text[m_position] == '\n')) ++m_position;
    return true;
}

void CCsvList::SplitLine(int start, int end) {
    m_columns.clear();
    int columnStart = start;
    char quote = 0;
    int p = start;
    for (; p < end; ++p) {
        const char c = m_text[p];
        if (quote != 0) {
            if (c == '\\' && p + 1 < end)
                ++p;
            else if (c == quote)
                quote = 0;
        } else if (c == 0) {
            break;
        } else if (c == ',') {
            m_columns.push_back({columnStart, p - columnStart});
            columnStart = p + 1;
        } else if (c == '\'' || c == '"') {
            quote = c;
        }
    }
    // A rest that is empty or all blanks adds no column: "a,b, " gives two, while "a,,b" keeps its
    // empty middle one.
    for (int k = columnStart; k < p; ++k) {
        if (m_text[k] != ' ') {
            m_columns.push_back({columnStart, p - columnStart});
            break;
        }
    }
}

bool CCsvList::GetField(int index, CSimpleString& out) const {
    if (index < 0 || index >= GetCount()) return false;
    out.Assign(m_text + m_columns[index].start, m_columns[index].length);
    return true;
}

std::string_view CCsvList::FieldText(int index) const {
    if (index < 0 || index >= GetCount()) return {};
    return {m_text + m_columns[index].start, static_cast<size_t>(m_columns[index].length)};
}

}  // namespace Brenmoor::CWCache
