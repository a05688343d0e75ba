// CValueList: reads one parenthesised list such as (1, 'a b', 3).
//
// Characters before the first "(" are skipped; a comma outside quotes ends an
// item and ")" outside quotes ends the list. Quotes (' or ") have no escape
// character. An item whose first and last characters are the same quote is
// stored without them; any other item exactly, blanks included. Keeps its own
// copy of the text. Never fails on malformed text. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "CWCache/SimpleString.h"

namespace Brenmoor::CWCache {

class CValueList {
public:
    // length -1: the whole text. Returns the position just after ")" (or the
    // length when the list does not close).
    int Parse(const char* text, int length = -1);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Copies at most size - 1 bytes and a zero; `used` receives the item's
    // length. Without a buffer, `used` receives the size the item needs.
    bool GetItem(int index, char* buffer, int size, int* used) const;
    bool GetItem(int index, CSimpleString& out) const;

private:
    void AddItem(int start, int end);

    struct Item {
        int start;
        int length;
    };
    std::string m_text;
    std::vector<Item> m_items;
};

}  // namespace Brenmoor::CWCache
