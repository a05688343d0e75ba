/*
 * Turns an operator and a value text into a code and a number once, at construction, so that
 * testing a row is a plain integer comparison. TestPositions applies a list of such conditions to
 * one row and stops at the first that fails. LastPosition examines the same list without a row and
 * works out the highest row number that could still pass.
 */
#include "CWDAL/CPositionPredicate.h"

#include <algorithm>

#include "MetaLibrary/DataType.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

namespace {

CPositionPredicate::Operator OperatorCode(const WCHAR* op) {
    const CoreLibrary::CBstr text(op);
    if (text == u"!=") return CPositionPredicate::opNotEqual;
    if (text == u">=") return CPositionPredicate::opGreaterEqual;
    if (text == u"<=") return CPositionPredicate::opLessEqual;
    if (text == u">") return CPositionPredicate::opGreater;
    if (text == u"<") return CPositionPredicate::opLess;
    if (text == u"=") return CPositionPredicate::opEqual;
    // An unknown operator is no error: it becomes a condition that Test answers with false for
    // every row.
    return CPositionPredicate::opOther;
}

}  // namespace

CPositionPredicate::CPositionPredicate(const WCHAR* op, const WCHAR* value)
    : op_(OperatorCode(op)), value_(MetaLibrary::ReadSignedDecimal(value)) {}

bool CPositionPredicate::Test(LONG position) const {
    switch (op_) {
        case opEqual:
            return position == value_;
        case opLess:
            return position < value_;
        case opGreater:
            return position > value_;
        case opLessEqual:
            return position <= value_;
        case opGreaterEqual:
            return position >= value_;
        case opNotEqual:
            return position != value_;
        default:
            return false;
    }
}

bool TestPositions(const CPositionList& conditions, LONG position) {
    return std::all_of(conditions.begin(), conditions.end(),
                       [position](const CPositionPredicate& c) { return c.Test(position); });
}

std::optional<LONG> LastPosition(const CPositionList& conditions) {
    std::optional<LONG> last;
    for (const CPositionPredicate& c : conditions) {
        std::optional<LONG> end;
        switch (c.GetOperator()) {
            case CPositionPredicate::opLess:
                // "< 3" ends at row 2. Raising the value to at least 1 before subtracting makes
                // every bound of 1 or less give 0 and keeps the lowest LONG from overflowing.
                end = std::max<LONG>(c.GetValue(), 1) - 1;
                break;
            case CPositionPredicate::opLessEqual:
            case CPositionPredicate::opEqual:
                end = c.GetValue();
                break;
            case CPositionPredicate::opOther:
                end = 0;  // never holds
                break;
            default:
                break;
        }
        // All conditions must hold, so the smallest end wins: "<= 20" with "< 11" gives 10.
        if (end && (!last || *end < *last)) last = end;
    }
    return last;
}

}  // namespace Brenmoor::Strata
