// CFilterParser: reads a filter expression (a WHERE clause, a Filter argument
// or a join condition) into condition items for one table.
//
// Conditions are joined left to right by " AND " / " OR " (upper case, one
// blank each side) with no precedence and no grouping: A OR B AND C means
// (A OR B) AND C. Every search for separators and operators skips quoted
// text, so a quoted value is data whatever it holds; a quoted value loses its
// quotes once ('Mary''s' is Mary's) and is text, 'null' too: only the word null
// unquoted (any letter case) is no value. The engine applies the items and then
// empties the parser. Holds no reference to the table beyond a Parse call's
// lookups. One thread at a time.
#pragma once

#include <vector>

#include "CWCache/SimpleString.h"
#include "CWCache/VirtualTable.h"
#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::CWCache {

// Operation codes of condition items, shared with the engine's searches.
enum FilterOperation : LONG {
    kFilterLess = 0,
    kFilterLessEqual = 1,
    kFilterEqual = 2,
    kFilterGreaterEqual = 3,
    kFilterGreater = 4,
    kFilterLike = 5,
    kFilterContains = 6,
    kFilterNotEqual = 7,
    kFilterInList = 8,
    kFilterMatch = 100,  // expanded into LIKE items; never reaches the engine
};

struct ConditionItem {
    LONG columnIndex;  // -1 when the table has no such column
    CSimpleString columnName;
    CSimpleString value;  // empty for null
    LONG operation;
    LONG combine;  // 0 AND, 1 OR with the items before
    bool quoted;   // the value was written in quotes: a text, never a value list
};

class CFilterParser {
public:
    CFilterParser() = default;
    virtual ~CFilterParser() = default;

    // Appends the expression's items to those held. False at the first
    // failing condition (items before it stay) with the reason in the error text.
    bool Parse(CVirtualTable& table, const char* expression);
    bool First();
    bool Next();
    void Clear();

    LONG GetColumnIndex() const { return Current().columnIndex; }
    const char* GetColumnName() const { return Text(Current().columnName); }
    const char* GetValue() const { return Text(Current().value); }
    // Null (no value text) as against the empty text '' (GetValue gives "" for both).
    bool IsValueNull() const { return Current().value.c_str() == nullptr; }
    bool IsValueQuoted() const { return Current().quoted; }
    LONG GetOperation() const { return Current().operation; }
    LONG GetCombine() const { return Current().combine; }
    const Brenmoor::CoreLibrary::CBstr& GetErrorText() const { return m_error; }

    // Splits a condition at its operator (the first of the operator table
    // found outside quotes); also reads the form CONTAINS(column, value).
    static bool SplitCondition(const CSimpleString& condition, CSimpleString& column, CSimpleString& value,
                               LONG& operation);
    // The operator's text (" LIKE " for 5, "<>" for 7, ...); "" for an unknown code.
    static const char* OperatorText(LONG operation);

private:
    bool ParseCondition(CSimpleString condition, LONG combine);
    bool AddMatchItems(LONG index, const CSimpleString& value, LONG combine);
    bool AddItemByIndex(LONG index, CSimpleString value, LONG operation, LONG combine);
    bool AddItemByName(CSimpleString name, CSimpleString value, LONG operation, LONG combine);
    void AddItem(LONG index, const char* name, CSimpleString value, LONG operation, LONG combine, bool trimLike,
                 bool quoted);
    void Fail(const std::string& text);
    const ConditionItem& Current() const;

    CVirtualTable* m_table = nullptr;
    std::vector<ConditionItem> m_items;
    size_t m_position = 0;
    Brenmoor::CoreLibrary::CBstr m_error;
};

}  // namespace Brenmoor::CWCache
