// Fuzz target: the revision terms of synchronisation XPaths and the revision file path
// built from them (Tidewell/XPathTerms.h, Tidewell/CStreamRepository.h).
//
// The input's first chunk is an object name, the rest an XPath (text). Checked: a
// failure is XError 768; a revision is a whole number of LONG's range; the predicates
// written back without the revision read again as the same terms and hold no revision;
// a revision file path stays below the repository's root.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"
#include "Tidewell/CStreamRepository.h"
#include "Tidewell/XPathTerms.h"
#include "fuzz/FuzzErrors.h"

using namespace Brenmoor::Tidewell;

namespace {

// Runs `action`; false when it raised the clear error 768.
template <class Action>
bool Runs(Action action) {
    try {
        action();
        return true;
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        if (e.GetRootErrorNumber() != 768) Brenmoor::Fuzz::Report(e);
        FUZZ_CHECK(e.GetRootErrorNumber() == 768, "XPath errors are 768");
        return false;
    }
}

std::vector<XPathTerm> OtherTerms(const std::u16string& xpath) {
    std::vector<XPathTerm> terms;
    for (const XPathStep& step : ReadXPath(xpath))
        for (const XPathTerm& term : step.terms)
            if (!IsRevisionTerm(term)) terms.push_back(term);
    return terms;
}

bool SameTerms(const std::vector<XPathTerm>& a, const std::vector<XPathTerm>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].attribute != b[i].attribute || a[i].op != b[i].op ||
            a[i].rawValue != b[i].rawValue || a[i].value != b[i].value)
            return false;
    }
    return true;
}

void CheckBelowRoot(const std::u16string& spec) {
    for (std::size_t at = 0; at <= spec.size();) {
        std::size_t end = spec.find(u'\\', at);
        if (end == std::u16string::npos) end = spec.size();
        const std::u16string part = spec.substr(at, end - at);
        FUZZ_CHECK(part != u"..", "no component climbs");
        FUZZ_CHECK(part.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string::npos,
                   "no other separator and no NUL");
        FUZZ_CHECK(at != 0 || (!part.empty() && part.find(u':') == std::u16string::npos),
                   "the path is relative to the root");
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The schema library looks for models in this scratch registry (none there).
    static Brenmoor::Testing::TestEnvironment env;
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    const std::u16string objectName = Brenmoor::Fuzz::WideText(in.Chunk());
    std::string rest;
    while (!in.AtEnd()) rest += static_cast<char>(in.Byte());
    const std::u16string xpath = Brenmoor::Fuzz::WideText(rest);

    std::optional<LONG> revision;
    if (!Runs([&] { revision = FindRevision(xpath); })) return 0;
    FUZZ_CHECK(!revision || *revision >= 0, "a revision is a whole number");
    std::u16string others;
    FUZZ_CHECK(Runs([&] { others = PredicatesWithoutRevision(xpath); }),
               "a readable XPath is read again");
    std::vector<XPathTerm> again;
    FUZZ_CHECK(Runs([&] { again = OtherTerms(others); }), "the terms written back read again");
    FUZZ_CHECK(SameTerms(again, OtherTerms(xpath)), "the terms written back are the same terms");
    FUZZ_CHECK(!FindRevision(others), "no revision is left");

    std::u16string spec;
    if (Runs([&] {
            spec = CStreamRepository::getFileSpec(u"Shop", objectName, xpath, true,
                                                  revision.value_or(0));
        }))
        CheckBelowRoot(spec);
    return 0;
}
