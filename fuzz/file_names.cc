// Fuzz target: the names and file specs of the file store (Plugins/Folio/FileNames.h).
//
// The input, read as text, is a spec and a name. Checked: a cleaned spec or name stays
// below the table's root (no "..", ".", empty, rooted or drive component, no ':', '/'
// or NUL); cleaning is idempotent; a writable name names a file other than the
// property file and holds no wildcard.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Text/Text.h"
#include "Plugins/Folio/FileNames.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::CoreLibrary::CBstr;
using namespace Brenmoor::Folio;

using Brenmoor::Fuzz::Of;

namespace {

void CheckBelowRoot(const std::u16string& cleaned) {
    FUZZ_CHECK(cleaned.find_first_of(std::u16string_view(u":/\0", 3)) == std::u16string::npos,
               "no ':', '/' or NUL");
    FUZZ_CHECK(cleaned.empty() || cleaned[0] != u'\\', "not rooted");
    // A trailing '\' (a folder) is kept; every component before it is a name.
    const std::u16string body = !cleaned.empty() && cleaned.back() == u'\\'
                                    ? cleaned.substr(0, cleaned.size() - 1)
                                    : cleaned;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find(u'\\', at);
        if (end == std::u16string::npos) end = body.size();
        const std::u16string part = body.substr(at, end - at);
        FUZZ_CHECK(!part.empty() && part != u"." && part != u"..", "each component a name");
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    const CBstr given(text.c_str(), static_cast<unsigned int>(text.size()));
    if (const std::optional<CBstr> spec = ConfinedSpec(given)) {
        CheckBelowRoot(Of(*spec));
        const std::optional<CBstr> again = ConfinedSpec(*spec);
        FUZZ_CHECK(again && Of(*again) == Of(*spec), "a cleaned spec is clean");
    }
    if (const std::optional<CBstr> name = WritableName(given)) {
        const std::u16string cleaned = Of(*name);
        CheckBelowRoot(cleaned);
        FUZZ_CHECK(!cleaned.empty() && cleaned.back() != u'\\', "a name names a file");
        FUZZ_CHECK(cleaned.find_first_of(u"*?") == std::u16string::npos, "no wildcard");
        FUZZ_CHECK(Brenmoor::Platform::ToLowerAscii(cleaned) !=
                       Brenmoor::Platform::ToLowerAscii(kPropertyFileName),
                   "not the property file");
        const std::optional<CBstr> again = WritableName(*name);
        FUZZ_CHECK(again && Of(*again) == cleaned, "a cleaned name is clean");
    }
    return 0;
}
