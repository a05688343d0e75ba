// Fuzz target: URL and form coding of request values (Platform/Script/ScriptText.h,
// Platform/Net/UrlEncode.h).
//
// The input is a value and, read again, a query or form body and a Cookie header.
// Checked: every encoding decodes back to the bytes it was given, and the query
// encoding leaves nothing that would end or add a field; a parsed form written again
// parses to the same pairs; the request text decoder gives valid UTF-8 and leaves
// valid UTF-8 as it is.
#include <cstdint>
#include <string>

#include "Platform/Net/UrlEncode.h"
#include "Platform/Script/ScriptText.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Platform;

namespace {

bool IsUtf8(const std::string& text) { return WideToUtf8(Utf8ToWide(text)) == text; }

void CheckEncodings(const std::string& value) {
    FUZZ_CHECK(UrlDecode(UrlEncode(value)) == value, "the page encoding decodes back");
    FUZZ_CHECK(UrlDecode(EncodeFormValue(value)) == value, "the form encoding decodes back");
    const std::string query = EncodeUrlQueryValue(value);
    FUZZ_CHECK(UrlDecode(query) == value, "the query encoding decodes back");
    for (unsigned char c : query) {
        FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '&' && c != '#' && c != '+',
                   "an encoded query value holds no separator, blank or control");
    }
}

void CheckForm(const std::string& text) {
    const NameValues pairs = ParseUrlEncoded(text);
    std::string again;
    for (const auto& [name, value] : pairs) {
        if (!again.empty()) again += '&';
        again += UrlEncode(name) + "=" + UrlEncode(value);
    }
    const NameValues reread = ParseUrlEncoded(again);
    // A pair whose name and value are both empty writes "=" and reads back as it was.
    FUZZ_CHECK(reread == pairs, "a form written again parses to the same pairs");
}

void CheckUntrusted(const std::string& text) {
    const std::string script = UntrustedToScript(text);
    FUZZ_CHECK(IsUtf8(script), "request text reaches a page as valid UTF-8");
    if (IsUtf8(text)) FUZZ_CHECK(script == text, "valid UTF-8 is kept as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(Brenmoor::Fuzz::Bytes(data, size));
    CheckEncodings(input);
    CheckForm(input);
    CheckUntrusted(input);
    CheckUntrusted(UrlDecode(input));
    for (const auto& [name, value] : ParseCookieHeader(input)) {
        CheckUntrusted(name);
        CheckUntrusted(value);
    }
    return 0;
}
