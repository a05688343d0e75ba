/*
 * Both encoders run the same byte loop and differ only in the test that picks the bytes to escape
 * and in how a space is written.
 */
#include "Platform/Net/UrlEncode.h"

namespace Brenmoor::Platform {
namespace {

bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+' || c == ' ';
}

bool KeptInForm(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '*';
}

// `value` with the bytes `escape` picks as "%XX" and, with `plusForSpace`, a space as "+".
template <class Escape>
std::string Encode(std::string_view value, Escape escape, bool plusForSpace) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Comes before the escape test, which would pick the space too and write "%20".
        if (plusForSpace && c == ' ') {
            out += '+';
        } else if (escape(c)) {
            out += '%';
            // The high half comes first: 0xE9 gives 'E', then '9'. The shift relies on `c` being
            // unsigned, as a negative char would index outside the table.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

std::string EncodeUrlQueryValue(std::string_view value) {
    return Encode(value, NeedsEscape, false);
}

std::string EncodeFormValue(std::string_view value) {
    return Encode(
        value, [](unsigned char c) { return !KeptInForm(c); }, true);
}

}  // namespace Brenmoor::Platform
