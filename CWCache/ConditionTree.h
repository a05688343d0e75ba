// CConditionTree: the matcher of text-search expressions (CONTAINS).
//
// The expression is lower-cased and read once into groups joined left to
// right by " and " / " or " (no precedence: "tea or coffee and milk" means
// (tea or coffee) and milk). Each group is one word or phrase, unquoted once,
// with its plural variants; a trailing "*" makes it match word beginnings.
// Separators are found outside quotes, so a quoted phrase holding " and " is
// one group. Match answers whether a text holds the groups at word
// boundaries. Any expression parses. Keeps the last text tested; one thread
// at a time.
#pragma once

#include <vector>

#include "CWCache/SimpleString.h"

namespace Brenmoor::CWCache {

class CConditionTree {
public:
    explicit CConditionTree(const char* expression);

    // False for a null text.
    bool Match(const char* text);

private:
    struct Group {
        int combine;  // 0 and, 1 or
        std::vector<CSimpleString> variants;
        bool prefix;
    };
    void AddGroup(CSimpleString word, int combine);
    bool GroupMatches(const Group& group) const;

    CSimpleString m_expression;
    CSimpleString m_text{256};
    std::vector<Group> m_groups;
};

}  // namespace Brenmoor::CWCache
