// Fuzz target: the request path rules of the host's web server
// (ZORRuntime/CWebServerPath.h).
//
// The input, read as text, is a request page as a client sent it. Checked: a decoded
// path holds no NUL, encodes back (each byte but '/' and '\' as an escape) to a page that decodes
// to it again, and, where StaysInside accepts it, joins its base to a path below the base: no "..",
// drive, ':' or root form in any component.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"
#include "ZORRuntime/CWebServerPath.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::CoreLibrary::CBstr;
using namespace Brenmoor::ZORRuntime;

using Brenmoor::Fuzz::Of;

namespace {

// Every byte of the text's UTF-8 but '/' and '\' (which may not be escaped) as an escape.
std::u16string Escaped(const std::u16string& text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string page = u"/";
    for (unsigned char c : Brenmoor::Platform::WideToUtf8(text)) {
        if (c == '/' || c == '\\') {
            page += static_cast<char16_t>(c);
            continue;
        }
        page += u'%';
        page += kHex[c >> 4];
        page += kHex[c & 15];
    }
    return page;
}

void CheckBelowBase(const std::u16string& name) {
    constexpr std::u16string_view kBase = u"base";
    const std::optional<std::u16string> joined = Brenmoor::Platform::ConfineToBase(kBase, name);
    FUZZ_CHECK(joined.has_value(), "StaysInside and the confinement agree");
    FUZZ_CHECK(joined->compare(0, kBase.size(), kBase) == 0, "the join starts at the base");
    const std::u16string below = joined->substr(kBase.size());
    FUZZ_CHECK(below.empty() || below[0] == u'\\', "the base is a whole component");
    FUZZ_CHECK(below.find(u':') == std::u16string::npos, "no drive or stream");
    for (std::size_t at = 0; at < below.size();) {
        const std::size_t next = below.find(u'\\', at + 1);
        const std::u16string part = below.substr(at + 1, next - at - 1);
        FUZZ_CHECK(part != u".." && part != u"." && !part.empty(), "no climbing or empty part");
        FUZZ_CHECK(part.find(u'/') == std::u16string::npos, "one separator only");
        at = next == std::u16string::npos ? below.size() : next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string page = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    const std::optional<CBstr> decoded = DecodeRequestPath(page);
    if (!decoded) return 0;
    const std::u16string name = Of(*decoded);
    FUZZ_CHECK(name.find(u'\0') == std::u16string::npos, "a decoded path holds no NUL");
    const std::optional<CBstr> again = DecodeRequestPath(Escaped(name));
    FUZZ_CHECK(again && Of(*again) == name, "an escaped path decodes to itself");
    if (StaysInside(*decoded)) CheckBelowBase(name);
    return 0;
}
