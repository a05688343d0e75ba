// CFilterTable: a plug-in table base with a small filter language that works on any
// table through its own GetFieldIndex, GetFieldValue, IsEOF and MoveNext.
//
// A filter text is one or more conditions joined by " AND " (outside quotes). Each
// condition is a field name, an operator ("!=", "<=", ">=", "<", ">", "=", tried in that
// order outside quotes: the first of the list that occurs wins) and a literal. A literal
// quoted with apostrophes or double quotes loses the quotes, and a doubled quote of the
// same kind inside it stands for one, so O'Brien is written 'O''Brien'. The literal is
// converted to the type of the field's value; one that does not convert is an error.
//
// Failures: XError 8976 "Unknown Operator in Expression: ", "Unknown Field in
// Expression: " or "Invalid Value in Expression: " followed by the condition.
// Thread-safety: one table is used by one thread at a time.
#pragma once

#include <vector>

#include "Conduit/CParamTable.h"
#include "Conduit/Export.h"
#include "Plinth/CBstrEx.h"

namespace Brenmoor::Conduit {

struct CFilterExpression {
    LONG field;  // as the table's GetFieldIndex answered
    CBstr op;
    CoreLibrary::CBstrEx value;
};

class CONDUIT_API CFilterTable : public CParamTable {
public:
    CFilterTable();
    ~CFilterTable() noexcept(false) override;

    // Takes the conditions of expression, then moves forward from the current row to
    // the first row that satisfies them all. It neither rewinds first nor filters later
    // moves.
    void Filter(const WCHAR* expression) override;

protected:
    // Replaces the condition list with the conditions of text (empty for a blank text).
    void ProcessExpression(const WCHAR* text);
    unsigned int GetExpressionCount() const;
    // An index not below GetExpressionCount() raises XError 8976 and changes no output.
    void GetExpression(unsigned int index, LONG* field, CBstr& op, CBstr& value) const;
    // Whether the current row satisfies every condition (true for none).
    bool Match();

private:
    void AddExpression(const WCHAR* text);
    static int VariantCompare(VARIANT& left, VARIANT& right);

    std::vector<CFilterExpression>* expressions_;
};

}  // namespace Brenmoor::Conduit
