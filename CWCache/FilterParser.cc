/*
 * Turns a filter text into a flat list of condition items. Parse cuts the text at its separators,
 * ParseCondition splits each piece at its operator and looks the column up in the table, and
 * AddItem normalises the value and appends the item. An unknown column is no error here: its item
 * carries index -1 and the name. Afterwards the caller walks the list with First and Next, reading
 * the getters in between; they all go through Current.
 */
#include "CWCache/FilterParser.h"

#include <cstring>
#include <string>

#include "CWCache/CodePage.h"

namespace Brenmoor::CWCache {
namespace {

// Table order decides, not the position in the condition, so a longer operator must stand before
// one it contains. With "=" ahead of "!=", the condition a != 5 would split into the column "a !"
// and the value 5.
struct Operator {
    const char* text;
    LONG code;
};

// Searched in this order: the first one found outside quotes splits the condition.
constexpr Operator kOperators[] = {
    {"<>", kFilterNotEqual},   {"<=", kFilterLessEqual},    {"<", kFilterLess},
    {">=", kFilterGreaterEqual}, {">", kFilterGreater},      {"!=", kFilterNotEqual},
    {"=", kFilterEqual},       {" is not ", kFilterNotEqual}, {" is ", kFilterEqual},
    {" LIKE ", kFilterLike},   {" EXACT ", kFilterContains}, {" CONTAINS ", kFilterContains},
    {"CONTAINS", kFilterContains}, {" MATCH ", kFilterMatch},
};

// A CSimpleString may give a null pointer, from which a std::string must not be built.
std::string Narrow(const CSimpleString& s) { return s.c_str() == nullptr ? std::string() : s.c_str(); }

// Reads "(column, value)" into its two items; quotes stay on the value so that
// they are undone once, like those of any other value.
bool SplitColumnValuePair(const CSimpleString& list, CSimpleString& column, CSimpleString& value) {
    // Position 0 is the opening parenthesis, which the caller has checked. In (Name, 'a,b') the
    // closing one is at 12 and the only unquoted comma at 5, which gives Name and 'a,b'. A missing
    // closing parenthesis is accepted; no comma, or a second one, is not.
    const int close = list.FindOutsideQuotes(")", 1);
    const int end = close < 0 ? list.GetLength() : close;
    const int comma = list.FindOutsideQuotes(",", 1, end);
    if (comma < 0 || list.FindOutsideQuotes(",", comma + 1, end) >= 0) return false;
    column = list.Mid(1, comma - 1);
    value = list.Mid(comma + 1, end - comma - 1);
    column.Trim();
    value.Trim();
    return true;
}

// The word null, unquoted, is no value; quoted, it is the text.
bool IsNullWord(const CSimpleString& value, bool quoted) {
    return !quoted && value.c_str() != nullptr && value.CompareNoCase("null") == 0;
}

}  // namespace

// Past the last item, or with no items, the getters read a stand-still item with index -1,
// operation -1 and no value, so they need no check of their own.
const ConditionItem& CFilterParser::Current() const {
    static const ConditionItem kNone{-1, CSimpleString(), CSimpleString(), -1, 0, false};
    return m_position < m_items.size() ? m_items[m_position] : kNone;
}

bool CFilterParser::First() {
    m_position = 0;
    return !m_items.empty();
}

// The position stops at the item count, so further calls keep answering false.
bool CFilterParser::Next() {
    if (m_position < m_items.size()) ++m_position;
    return m_position < m_items.size();
}

void CFilterParser::Clear() {
    m_items.clear();
    m_position = 0;
}

// Neither Parse nor Clear resets this text, so it is meaningful only after a Parse that returned
// false.
void CFilterParser::Fail(const std::string& text) { m_error = ToWide(text.c_str()).c_str(); }

// Where several operators share a code, the first in the table is given: 2 yields "=", not " is ".
const char* CFilterParser::OperatorText(LONG operation) {
    for (const Operator& op : kOperators)
        if (op.code == operation) return op.text;
    return "";
}

// A separator sets how the condition after it is combined. A=1 OR B=2 AND C=3 gives the items A, B
// and C with combine 0, 1 and 0. The first item gets 0, so an expression appended to earlier items
// is joined to them by AND.
bool CFilterParser::Parse(CVirtualTable& table, const char* text) {
    m_table = &table;
    CSimpleString expression(text == nullptr ? "" : text);
    const int length = expression.GetLength();
    int position = 0;
    LONG combine = 0;
    do {
        // Reached by an empty text and by one that ends in a separator: in "A=1 AND " the next
        // position, 8, equals the length.
        if (position >= length) {
            Fail("Empty Filter Value");
            return false;
        }
        const int andAt = expression.FindOutsideQuotes(" AND ", position);
        const int orAt = expression.FindOutsideQuotes(" OR ", position);
        int end = length, next = -1;
        LONG nextCombine = 0;
        if (andAt >= 0 && (orAt < 0 || andAt < orAt)) {
            end = andAt, next = andAt + 5, nextCombine = 0;
        } else if (orAt >= 0) {
            end = orAt, next = orAt + 4, nextCombine = 1;
        }
        CSimpleString condition = expression.Mid(position, end - position);
        condition.Trim();
        if (!ParseCondition(condition, combine)) return false;
        position = next;
        combine = nextCombine;
    } while (position >= 0);
    return true;
}

bool CFilterParser::SplitCondition(const CSimpleString& condition, CSimpleString& column, CSimpleString& value,
                                   LONG& operation) {
    for (const Operator& op : kOperators) {
        const int at = condition.FindOutsideQuotes(op.text);
        if (at < 0) continue;
        column = condition.Left(at);
        value = condition.Mid(at + static_cast<int>(std::strlen(op.text)));
        column.Trim();
        value.Trim();
        operation = op.code;
        // CONTAINS(Name, 'x') splits at the bare operator, leaving an empty column and the value
        // (Name, 'x'). The pair then supplies both parts; if it cannot be read, the empty column
        // stays.
        if (column.IsEmpty() && value.c_str() != nullptr && value.c_str()[0] == '(') {
            CSimpleString pairColumn, pairValue;
            if (SplitColumnValuePair(value, pairColumn, pairValue)) column = pairColumn, value = pairValue;
        }
        return true;
    }
    return false;
}

bool CFilterParser::ParseCondition(CSimpleString condition, LONG combine) {
    if (condition.IsEmpty()) {
        Fail("Empty Filter Value");
        return false;
    }
    CSimpleString column, value;
    LONG operation = 0;
    if (!SplitCondition(condition, column, value, operation)) {
        Fail("Unknown filter type('" + Narrow(condition) + "')");
        return false;
    }
    CSimpleString name = column;
    CSimpleString qualifier;
    // A quoted literal on the left ('3.5' = x) has no qualifier.
    const int dot = column.FindOutsideQuotes(".");
    if (dot >= 0) {
        qualifier = column.Left(dot);
        name = column.Mid(dot + 1);
    }
    // The bare name is tried first, and the qualifier counts only when that finds nothing.
    LONG index = m_table->GetFieldIndex(Text(name));
    if (index < 0 && dot >= 0) index = m_table->GetFieldIndex(Text(qualifier), Text(name));
    // A column that a select list renamed (an alias, or a join key fetched under
    // a temporary name) still answers to its own name.
    if (index < 0) index = m_table->GetFieldIndex(nullptr, Text(name));
    if (operation == kFilterMatch) return AddMatchItems(index, value, combine);
    if (index >= 0) return AddItemByIndex(index, value, operation, combine);
    return AddItemByName(name, value, operation, combine);
}

// Makes one LIKE item for each word. A plus sign further on takes precedence over a blank, so "a
// b+c" gives "a b" and "c", while "a b c" gives three words. An empty value adds no item and still
// succeeds.
bool CFilterParser::AddMatchItems(LONG index, const CSimpleString& quoted, LONG combine) {
    CSimpleString words = quoted;
    words.StripQuotes();
    if (words.c_str() != nullptr) words.Replace("%20", " ");
    const char* name = index >= 0 ? m_table->GetFieldName(index) : "";
    const int length = words.GetLength();
    int position = 0;
    while (position < length) {
        int separator = words.Find('+', position);
        if (separator < 0) separator = words.Find(' ', position);
        CSimpleString word = separator < 0 ? words.Mid(position) : words.Mid(position, separator - position);
        word.Trim();
        // The words came out of a value already unquoted: they are data, kept whatever they hold.
        AddItem(index, name, word, kFilterLike, combine, true, true);
        // Only the first word is joined as the condition was; the others must match as well.
        combine = 0;
        if (separator < 0) break;
        position = separator + 1;
        while (position < length && words.c_str()[position] == ' ') ++position;
    }
    return true;
}

bool CFilterParser::AddItemByIndex(LONG index, CSimpleString value, LONG operation, LONG combine) {
    value.Trim();
    const bool quoted = value.StripQuotes();
    // An unquoted value may hold a blank only if it also has a parenthesis, as a list does: New
    // York is refused, while 'New York' and (1, 2) pass.
    if (!quoted && value.Find('(') < 0 && value.Find(' ') >= 0) {
        Fail("Field(" + std::to_string(index) + ") Invalid Value(" + Narrow(value) + ")");
        return false;
    }
    AddItem(index, m_table->GetFieldName(index), value, operation, combine, true, quoted);
    return true;
}

bool CFilterParser::AddItemByName(CSimpleString name, CSimpleString value, LONG operation, LONG combine) {
    value.Trim();
    const bool quoted = value.StripQuotes();
    if (!quoted && value.Find('(') < 0 && value.Find(' ') >= 0) {
        Fail("Field(" + Narrow(name) + ") Invalid Value(" + Narrow(value) + ")");
        return false;
    }
    const int dot = name.FindOutsideQuotes(".");
    // ParseCondition cut only at the first dot, so a.b.Name arrives here as b.Name and becomes
    // Name.
    if (dot >= 0) name = name.Mid(dot + 1);
    AddItem(-1, Text(name), value, operation, combine, false, quoted);
    return true;
}

// Takes the value with its quotes already removed; `quoted` is what still tells the text 'null'
// from the word.
void CFilterParser::AddItem(LONG index, const char* name, CSimpleString value, LONG operation, LONG combine,
                            bool trimLike, bool quoted) {
    if (IsNullWord(value, quoted)) value.Empty();
    if (operation == kFilterLike && value.c_str() != nullptr) {
        value.MakeLower();
        const char* text = value.c_str();
        const int n = value.GetLength();
        // With both percent signs, %Blue% is stored as blue; Blue% keeps its sign and becomes
        // blue%. Items added by name alone are not trimmed.
        if (trimLike && n > 1 && text[0] == '%' && text[n - 1] == '%') {
            value.TrimLeft('%');
            value.TrimRight('%');
        }
    }
    m_items.push_back({index, CSimpleString(name == nullptr ? "" : name), value, operation, combine, quoted});
}

}  // namespace Brenmoor::CWCache
