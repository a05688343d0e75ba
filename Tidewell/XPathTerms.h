// The predicate terms of an XPath as the synchronisation flows read them, and the one
// rule that finds the revision predicate among them.
//
// An XPath is read as a location path ("Customer[@ID=5]/Orders[@Revision=3]"), its
// steps' predicates in order; text that is no location path (a bare list such as
// "[@StoreID=1][@Revision=4]") is read as one list of predicates. A term is the
// revision predicate when its attribute is "Revision" in any letter case: the download
// that appends one, the removal before a replacement and the revision files all use
// this rule, so a spelling such as "@revision" never means two things at once.
//
// Errors: XError 768 "Invalid XPath(%s)" for text neither reader accepts; XError 768
// "Invalid revision(%s)" for a revision value that is not a decimal whole number of
// LONG's range (it would otherwise pick another revision file or ask the host for
// another revision).
// Stateless; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Tidewell {

struct XPathTerm {
    std::u16string attribute;  // without '@'
    std::u16string op;         // "=", "!=", ..., or "contains"
    std::u16string value;      // unquoted and decoded
    std::u16string rawValue;   // as written
};

struct XPathStep {
    std::u16string name;  // empty for a bare list of predicates
    std::vector<XPathTerm> terms;
};

// The steps of an XPath (one nameless step for a bare list; none for empty text).
std::vector<XPathStep> ReadXPath(const std::u16string& xpath);

bool IsRevisionTerm(const XPathTerm& term);

// The value of the last revision term of the XPath; none when it has none.
std::optional<LONG> FindRevision(const std::u16string& xpath);

// The term written back as a predicate: "[@a" + op + raw + "]", or
// "[contains(@a," + raw + ")]".
std::u16string PredicateText(const XPathTerm& term);

// The XPath's predicates other than revision terms, each written back.
std::u16string PredicatesWithoutRevision(const std::u16string& xpath);

}  // namespace Brenmoor::Tidewell
