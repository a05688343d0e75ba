// CXPathPredicate: splits the predicate text of one path step ("[@a='x' and @b>=2]")
// into terms: attribute, operator, value and the value as written.
//
// Bracket groups follow each other ("[a=1][b=2]"); inside one, terms are joined by
// " and " (lower case, one blank each side) outside quoted text. A term is
// "contains(@attribute, value)" or "@attribute op value" with op one of "!=", "<=",
// ">=", "=", "<", ">", tried in that order (the first that occurs anywhere is taken).
// Attribute names must be XML names (or a function call such as "position()"); a
// value is quoted (' or ", the quotes removed and entities decoded) or a text without
// white space. It only parses: values are data, and a caller that builds a query from
// them passes them as literals, never as pasted text.
//
// Owns its list of terms; copies are independent. Not for concurrent use.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Base/Types.h"
#include "Plinth/CActivity.h"
#include "Plinth/CBstr.h"
#include "Plinth/CBstrEx.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CXPathPredicate {
public:
    CXPathPredicate() = default;
    CXPathPredicate(const CXPathPredicate&) = default;
    CXPathPredicate& operator=(const CXPathPredicate&) = default;
    virtual ~CXPathPredicate();

    // Clears the terms and the cursor, then parses text; false with the last error set
    // on a syntax error (terms added before it stay). Errors of the library itself (out
    // of memory) are thrown as XError.
    bool Load(const WCHAR* text);

    bool MoveFirst();
    bool MoveNext();
    bool IsEOF() const { return cursor_ >= terms_.size(); }

    // Of the current term (empty at the end): the attribute without its leading '@';
    // the operator; the value (unquoted and decoded when quoted); the value as written;
    // whether the value was written in quotes (a text literal, whatever it holds).
    CBstr GetAttributeName();
    CBstr GetOperator();
    CBstr GetValue();
    CBstr GetRawValue();
    bool IsValueQuoted() const { return !IsEOF() && terms_[cursor_].quoted; }
    CBstr GetLastError() { return error_; }

    // One term written back so that Load reads it again as the same term:
    // "[@attribute op rawValue]", or "[contains(@attribute,rawValue)]".
    static CBstr TermText(const CBstr& attribute, const CBstr& op, const CBstr& rawValue);

private:
    struct Term {
        CBstr attribute, op, value, rawValue;
        bool quoted = false;
    };
    bool Fail(const WCHAR* text);
    bool ExtractGroups(const CBstrEx& text, CActivity& frame, std::vector<CBstrEx>* groups);
    bool AddTerms(const CBstrEx& group);
    bool AddTerm(const CBstrEx& text);
    bool AddTerm(const CBstr& attribute, const WCHAR* op, const CBstr& value);

    std::vector<Term> terms_;
    std::uint32_t cursor_ = 0;
    CBstr error_;
};

}  // namespace Brenmoor::CoreLibrary
