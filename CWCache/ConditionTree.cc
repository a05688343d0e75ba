/*
 * Splits a search expression into groups once, then tests any number of texts against them. The
 * constructor cuts at the separators and AddGroup turns each piece into the spellings to look for.
 * Match must fill m_text before it calls GroupMatches, which reads only that copy; expression and
 * text are both lower-cased.
 */
#include "CWCache/ConditionTree.h"

#include <cstring>

namespace Brenmoor::CWCache {
namespace {

// The characters that end a word; the terminating zero counts as one.
bool IsWordSeparator(char c) {
    return c == 0 || std::strchr("\n\r '(),-./:;?\\", c) != nullptr;
}

bool EndsWith(const CSimpleString& word, const char* ending) {
    const int n = static_cast<int>(std::strlen(ending));
    return word.GetLength() >= n && std::strcmp(word.c_str() + word.GetLength() - n, ending) == 0;
}

CSimpleString StemPlus(const CSimpleString& word, int cut, const char* ending) {
    CSimpleString variant = word.Left(word.GetLength() - cut);
    variant.Append(ending);
    return variant;
}

}  // namespace

CConditionTree::CConditionTree(const char* expression) {
    m_expression = expression == nullptr ? "" : expression;
    m_expression.MakeLower();
    const int length = m_expression.GetLength();
    int position = 0;
    // The first group joins with or, because Match starts from false and an and would keep it
    // false.
    int combine = 1;
    while (position < length) {
        const int andAt = m_expression.FindOutsideQuotes(" and ", position);
        const int orAt = m_expression.FindOutsideQuotes(" or ", position);
        int end = length, next = length, nextCombine = combine;
        // The nearer separator ends the word. In "tea or coffee and milk" they stand at 3 and 13,
        // so "tea" ends at 3 and reading resumes at 3 + 4 = 7.
        if (andAt >= 0 && (orAt < 0 || andAt < orAt)) {
            end = andAt, next = andAt + 5, nextCombine = 0;
        } else if (orAt >= 0) {
            end = orAt, next = orAt + 4, nextCombine = 1;
        }
        AddGroup(m_expression.Mid(position, end - position), combine);
        position = next;
        combine = nextCombine;
    }
}

void CConditionTree::AddGroup(CSimpleString word, int combine) {
    word.Trim();
    word.StripQuotes();
    word.Trim();
    Group group{combine, {}, false};
    if (word.GetLength() > 0 && word.c_str()[word.GetLength() - 1] == '*') {
        word.TrimRight('*');
        group.prefix = true;
    }
    if (EndsWith(word, "y")) {
        group.variants = {StemPlus(word, 1, "ies"), StemPlus(word, 1, "ied")};
    } else if (EndsWith(word, "ied")) {
        group.variants = {StemPlus(word, 3, "y"), StemPlus(word, 3, "ies")};
    } else if (EndsWith(word, "ies")) {
        // Must come before the plain "s" case, or "berries" would yield "berrie" and miss "berry".
        group.variants = {StemPlus(word, 3, "y"), StemPlus(word, 3, "ied")};
    } else if (EndsWith(word, "s")) {
        group.variants = {StemPlus(word, 1, "")};
    } else if (!group.prefix) {
        group.variants = {StemPlus(word, 0, "s")};
    }
    group.variants.push_back(word);
    m_groups.push_back(std::move(group));
}

bool CConditionTree::GroupMatches(const Group& group) const {
    const char* text = m_text.c_str();
    for (const CSimpleString& variant : group.variants) {
        const int n = variant.GetLength();
        // The word "s" leaves an empty variant once its ending is cut.
        if (n == 0) continue;
        // A hit inside a longer word must not end the search: in "blueberry berry" the hit at 4
        // fails and the one at 10 succeeds.
        for (int at = m_text.Find(variant.c_str()); at >= 0; at = m_text.Find(variant.c_str(), at + 1)) {
            const bool starts = at == 0 || IsWordSeparator(text[at - 1]);
            if (starts && (group.prefix || IsWordSeparator(text[at + n]))) return true;
        }
    }
    return false;
}

bool CConditionTree::Match(const char* text) {
    if (text == nullptr) return false;
    m_text.SetEmpty();
    m_text.Append(text);
    m_text.MakeLower();
    bool result = false;
    for (const Group& group : m_groups) {
        const bool matches = GroupMatches(group);
        // No early exit on false, since a later or group can still make the result true.
        result = group.combine == 0 ? (result && matches) : (result || matches);
    }
    return result;
}

}  // namespace Brenmoor::CWCache
