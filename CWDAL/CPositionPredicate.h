// CPositionPredicate: one "position() op n" condition of an object path, tested against
// the number of a row (counted from 1). A list of them holds for a row when every
// member holds; an empty list holds for every row.
//
// A value type; safe to share between threads once built.
#pragma once

#include <list>
#include <optional>

#include "Platform/Base/Types.h"

namespace Brenmoor::Strata {

class CPositionPredicate {
public:
    enum Operator : LONG {
        opEqual = 0,
        opLess,
        opGreater,
        opLessEqual,
        opGreaterEqual,
        opNotEqual,
        opOther
    };

    // op is matched exactly ("!=", ">=", "<=", ">", "<", "="; anything else never
    // holds); value is read as a decimal integer (leading digits, 0 when none).
    CPositionPredicate(const WCHAR* op, const WCHAR* value);

    Operator GetOperator() const { return op_; }
    LONG GetValue() const { return value_; }
    bool Test(LONG position) const;

private:
    Operator op_;
    LONG value_;
};

using CPositionList = std::list<CPositionPredicate>;

// Whether every condition holds for the row number.
bool TestPositions(const CPositionList& conditions, LONG position);

// The last row number that the conditions can let through (0 or less: none), or none
// when they bound no end (an empty list, or only ">", ">=" and "!=").
std::optional<LONG> LastPosition(const CPositionList& conditions);

}  // namespace Brenmoor::Strata
