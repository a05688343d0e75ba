// Fuzz target: the file store's base64 (Plugins/Folio/Base64.h).
//
// The input's bytes are encoded and decoded; the input read as text is decoded and its
// bytes encoded and decoded again. Buffers have exactly the size the header promises is
// enough. Checked: encoding gives the promised length in the alphabet and decodes back;
// a decoded text gives at most its length in bytes and encodes to a text that decodes
// to them; a refused text holds a character outside the alphabet.
#include "Plugins/Folio/Base64.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Folio;

namespace {

bool InAlphabet(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'/';
}

std::u16string Encoded(const std::vector<BYTE>& bytes) {
    std::u16string text(Base64EncodedLength(bytes.size()), u'\0');
    Base64Encode(bytes.data(), bytes.size(), text.data());
    return text;
}

// Decodes into a buffer of exactly text.size() bytes; nothing for a refused text.
std::optional<std::vector<BYTE>> Decoded(const std::u16string& text) {
    std::vector<BYTE> out(text.size());
    const std::int64_t n = Base64Decode(text.data(), text.size(), out.data());
    if (n < 0) return std::nullopt;
    FUZZ_CHECK(static_cast<std::uint64_t>(n) <= text.size(), "at most one byte per character");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void CheckRoundTrip(const std::vector<BYTE>& bytes) {
    const std::u16string text = Encoded(bytes);
    FUZZ_CHECK(text.size() % 4 == 0, "whole groups of four");
    for (char16_t c : text) FUZZ_CHECK(InAlphabet(c) || c == u'=', "the alphabet and padding");
    const auto back = Decoded(text);
    FUZZ_CHECK(back && *back == bytes, "an encoding decodes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckRoundTrip(std::vector<BYTE>(data, data + size));
    const std::u16string text = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    const auto bytes = Decoded(text);
    if (!bytes) {
        bool outside = false;
        for (char16_t c : text) outside = outside || !(InAlphabet(c) || c == u'=');
        FUZZ_CHECK(outside, "only a character outside the alphabet refuses a text");
        return 0;
    }
    CheckRoundTrip(*bytes);
    return 0;
}
