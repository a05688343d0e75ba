/*
 * Turns an XPath into steps of predicate terms and answers questions about the revision predicate
 * from them. ReadXPath tries the location path reader first and the predicate reader second.
 * FindRevision and PredicatesWithoutRevision both start from its result and both ask
 * IsRevisionTerm, so a term that counts as the revision in one is left out by the other. Text that
 * cannot be read leaves through Raise as an exception.
 */
#include "Tidewell/XPathTerms.h"

#include <limits>

#include "Platform/Text/Text.h"
#include "Plinth/CXPathLocation.h"
#include "Plinth/CXPathPredicate.h"
#include "Tidewell/Raise.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CBstr;

namespace {

std::u16string Text(const CBstr& text) { return std::u16string(text.c_str(), text.Length()); }

// An empty list gives no terms; one the reader refuses raises 768 with the whole XPath in the
// message, not just the part that failed.
std::vector<XPathTerm> ReadTerms(const CBstr& predicates, const std::u16string& xpath) {
    std::vector<XPathTerm> terms;
    if (predicates.Length() == 0) return terms;
    CoreLibrary::CXPathPredicate reader;
    if (!reader.Load(predicates.c_str())) Raise(768, u"Invalid XPath(%s)", xpath);
    for (bool more = reader.MoveFirst(); more; more = reader.MoveNext()) {
        terms.push_back({Text(reader.GetAttributeName()), Text(reader.GetOperator()),
                         Text(reader.GetValue()), Text(reader.GetRawValue())});
    }
    return terms;
}

}  // namespace

std::vector<XPathStep> ReadXPath(const std::u16string& xpath) {
    std::vector<XPathStep> steps;
    if (xpath.empty()) return steps;
    CoreLibrary::CXPathLocation location;
    if (location.Load(xpath.c_str()) && location.size() != 0) {
        for (bool more = location.MoveFirst(); more; more = location.MoveNext()) {
            steps.push_back(
                {Text(location.GetObjectName()), ReadTerms(location.GetPredicates(), xpath)});
        }
        return steps;
    }
    // Reached when the text does not load as a location path or loads with no steps; ReadTerms
    // raises if it is no predicate list either.
    steps.push_back({u"", ReadTerms(CBstr(xpath.c_str()), xpath)});
    return steps;
}

bool IsRevisionTerm(const XPathTerm& term) {
    return Platform::ToLowerAscii(term.attribute) == u"revision";
}

std::optional<LONG> FindRevision(const std::u16string& xpath) {
    std::optional<LONG> revision;
    for (const XPathStep& step : ReadXPath(xpath)) {
        for (const XPathTerm& term : step.terms) {
            if (!IsRevisionTerm(term)) continue;
            const std::u16string& v = term.value;
            // Ten digits at most keep the sum within long long; the last check keeps it
            // within LONG.
            long long n = 0;
            // A sign or a point fails the digit test below. "2147483648" has ten digits and passes
            // the loop, then fails the LONG check.
            bool valid = !v.empty() && v.size() <= 10;
            for (std::size_t i = 0; valid && i < v.size(); ++i) {
                valid = v[i] >= u'0' && v[i] <= u'9';
                n = n * 10 + (v[i] - u'0');
            }
            if (!valid || n > std::numeric_limits<LONG>::max())
                Raise(768, u"Invalid revision(%s)", v);
            // The loop goes on after a match, so [@Revision=1][@REVISION=2] gives 2, and an
            // invalid earlier term still raises.
            revision = static_cast<LONG>(n);
        }
    }
    return revision;
}

std::u16string PredicateText(const XPathTerm& term) {
    const auto bstr = [](const std::u16string& s) {
        return CBstr(s.c_str(), static_cast<unsigned int>(s.size()));
    };
    // The raw value goes in, not the decoded one, so quotes survive the round trip.
    return Text(CoreLibrary::CXPathPredicate::TermText(bstr(term.attribute), bstr(term.op),
                                                       bstr(term.rawValue)));
}

// Step names are dropped: Customer[@ID=5]/Orders[@Revision=9] gives [@ID=5].
std::u16string PredicatesWithoutRevision(const std::u16string& xpath) {
    std::u16string text;
    for (const XPathStep& step : ReadXPath(xpath)) {
        for (const XPathTerm& term : step.terms) {
            if (!IsRevisionTerm(term)) text += PredicateText(term);
        }
    }
    return text;
}

}  // namespace Brenmoor::Tidewell
