// Fuzz target: the object path parsers (CXPathLocation, CXPathPredicate).
//
// The input, read as text, is loaded as a location path; each step's predicate text
// goes through the predicate parser, and so does the whole input. Checked: a step
// always has a name, trimmed, and its predicates start at '['; a term's attribute is
// a non-empty name, its operator one of the parser's, and a value written without
// quotes holds no white space and reads as written.
#include <cstdint>
#include <string>

#include "Plinth/CBstrEx.h"
#include "Plinth/CXPathLocation.h"
#include "Plinth/CXPathPredicate.h"
#include "fuzz/FuzzSupport.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CBstrEx;
using Brenmoor::CoreLibrary::CXPathLocation;
using Brenmoor::CoreLibrary::CXPathPredicate;

namespace {

std::u16string Of(const CBstr& text) { return text.c_str() == nullptr ? u"" : text.c_str(); }

bool IsTrimmed(const std::u16string& s) {
    using Brenmoor::CoreLibrary::IsWhiteSpace;
    return s.empty() || (!IsWhiteSpace(s.front()) && !IsWhiteSpace(s.back()));
}

void CheckPredicates(const CBstr& text) {
    CXPathPredicate predicate;
    if (!predicate.Load(text.c_str())) {
        FUZZ_CHECK(predicate.GetLastError().Length() > 0, "a refused predicate says why");
        return;
    }
    for (bool more = predicate.MoveFirst(); more; more = predicate.MoveNext()) {
        const std::u16string attribute = Of(predicate.GetAttributeName());
        const std::u16string op = Of(predicate.GetOperator());
        FUZZ_CHECK(!attribute.empty() && attribute[0] != u'@', "an attribute name without '@'");
        FUZZ_CHECK(op == u"!=" || op == u"<=" || op == u">=" || op == u"=" || op == u"<" ||
                       op == u">" || op == u"contains",
                   "an operator of the list");
        const std::u16string raw = Of(predicate.GetRawValue());
        FUZZ_CHECK(IsTrimmed(raw), "the raw value is trimmed");
        CBstrEx unquoted(predicate.GetRawValue());
        if (!unquoted.RemoveQuotes()) {
            FUZZ_CHECK(CBstrEx(predicate.GetRawValue()).FindWhiteSpace() < 0,
                       "an unquoted value holds no white space");
            FUZZ_CHECK(Of(predicate.GetValue()) == raw, "an unquoted value reads as written");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    CXPathLocation location;
    const bool loaded = location.Load(text.c_str());
    FUZZ_CHECK(loaded || location.GetLastError().Length() > 0, "a refused path says why");
    unsigned int steps = 0;
    for (bool more = location.MoveFirst(); more; more = location.MoveNext(), ++steps) {
        const std::u16string name = Of(location.GetObjectName());
        const std::u16string predicates = Of(location.GetPredicates());
        FUZZ_CHECK(!name.empty() && IsTrimmed(name), "a step has a trimmed name");
        FUZZ_CHECK(predicates.empty() || predicates[0] == u'[', "predicates start at '['");
        CheckPredicates(location.GetPredicates());
    }
    FUZZ_CHECK(steps == location.size(), "the cursor visits every step");
    CheckPredicates(CBstr(text.c_str()));
    return 0;
}
