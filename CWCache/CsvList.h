// CCsvList: splits a text into lines and each line into comma-separated columns.
//
// Reads table file headers, select lists and SET lists. A line ends at CR or
// LF; one line end is one or two such characters (CR LF, LF CR, CR CR, LF LF).
// A comma outside quotes ends a column; inside quotes (' or ") a backslash
// makes the next character ordinary. Columns keep their quotes and blanks; a
// trailing comma adds no empty column. An empty line keeps the previous
// line's columns. The reader points into the caller's text, which must
// outlive it. Never fails on malformed text. Not thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "CWCache/SimpleString.h"

namespace Brenmoor::CWCache {

class CCsvList {
public:
    CCsvList() = default;
    CCsvList(const char* text, int length) { Init(text, length); }

    // length -1: up to the terminating zero. Reads the first line.
    void Init(const char* text, int length);
    bool NextLine();
    int GetCount() const { return static_cast<int>(m_columns.size()); }
    bool GetField(int index, CSimpleString& out) const;
    // The field's text in place (empty when there is no such field).
    std::string_view FieldText(int index) const;
    // The text position just after the current line's line end.
    int CurrentPosition() const { return m_position; }
    // Whether the current line was empty (its columns are the previous line's).
    bool LineWasEmpty() const { return m_lineEmpty; }

private:
    void SplitLine(int start, int end);

    struct Column {
        int start;
        int length;
    };
    const char* m_text = nullptr;
    int m_length = 0;
    int m_position = 0;
    bool m_lineEmpty = false;
    std::vector<Column> m_columns;
};

}  // namespace Brenmoor::CWCache
