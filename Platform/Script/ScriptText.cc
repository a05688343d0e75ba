/*
 * Converts text between the script engine's strings, standard UTF-8 and UTF-16, and encodes or
 * decodes it for HTML, URLs, forms and cookies. The Unicode conversions share one path: Walk calls
 * Decode for one sequence at a time, joins surrogate halves and hands each code point to a sink
 * that writes the wanted form. Form bodies and cookie headers go through Split, which cuts the
 * text first and calls UrlDecode on the parts afterwards. The functions keep no state between
 * calls.
 */
#include "Platform/Script/ScriptText.h"

#include <cctype>

#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// Decodes one sequence at text[i]; advances i. A bad one (cut short, overlong, past
// U+10FFFF) is U+FFFD for its first byte alone, so each of its bytes becomes one: an
// overlong form must never stand for the character it spells ("\xC0\xBC" for '<').
char32_t Decode(std::string_view text, std::size_t& i) {
    // The least code point that needs 0, 1, 2 or 3 further bytes. C0 BC decodes to 0x3C, which is
    // below 0x80, so it is refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // Checks the index of the last byte here, so the loop below can read without bounds tests. A
    // continuation byte in first place has extra -1 and ends here too.
    if (extra != 0 && (extra < 0 || i + extra >= text.size())) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < kLeast[extra] || c > 0x10FFFF) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return c;
}

// The code points of a script string, surrogate halves paired.
template <class Sink>
void Walk(std::string_view text, Sink sink) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = Decode(text, i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Looks ahead with a second index, so that whatever follows a lone high half is not
            // lost but decoded again in the next round. For D83D and DE00 the sum is 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            std::size_t j = i;
            char32_t low = j < text.size() ? Decode(text, j) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i = j;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        sink(c);
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

NameValues Split(std::string_view text, char separator, bool trim) {
    NameValues out;
    while (!text.empty()) {
        std::size_t end = text.find(separator);
        std::string_view piece = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (trim) piece = TrimSpacesAndTabs(piece);
        if (piece.empty()) continue;
        // Cuts at the first '=', so "a=1=2" gives the value "1=2"; a piece without one gets an
        // empty value.
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
        // Decoding comes after the cutting, so an escaped separator such as %26 stays inside its
        // value.
        out.emplace_back(UrlDecode(trim ? TrimSpacesAndTabs(name) : name), UrlDecode(value));
    }
    return out;
}

}  // namespace

std::string ScriptToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendScriptText(out, text);
    return out;
}

std::string UntrustedToScript(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Walk(text, [&](char32_t c) { PutUtf8(out, c); });
    return out;
}

void AppendScriptText(std::string& out, std::string_view text) {
    // Encoded surrogate halves begin with the byte ED, so text without it has nothing to join and
    // is appended unchanged.
    if (text.find('\xED') == std::string_view::npos) {
        out.append(text);
        return;
    }
    Walk(text, [&](char32_t c) { PutUtf8(out, c); });
}

std::u16string ScriptToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    Walk(text, [&](char32_t c) {
        if (c >= 0x10000) {
            // Reverses the joining in Walk: 0x1F600 gives D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    });
    return out;
}

std::string HtmlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum must not get a negative value and the shift below has to give an
    // index from 0 to 15.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi = -1, lo = -1;
        if (text[i] == '%' && i + 2 < text.size()) {
            hi = HexValue(text[i + 1]);
            lo = HexValue(text[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits, so decoded bytes are not looked at again: %2B stays a plus
            // sign and %2541 becomes %41.
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

NameValues ParseUrlEncoded(std::string_view text) { return Split(text, '&', false); }

NameValues ParseCookieHeader(std::string_view text) { return Split(text, ';', true); }

}  // namespace Brenmoor::Platform
