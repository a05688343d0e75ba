/*
 * Turns raw fuzz bytes into UTF-16 text, tests such text for XML, and hands out bytes and chunks
 * from the front of an input. WideText asks DecodeLenient about each non-ASCII byte and falls back
 * to the byte's own value. InputReader shrinks one view as it reads, so the order of calls decides
 * what each gets.
 */
#include "fuzz/FuzzSupport.h"

namespace Brenmoor::Fuzz {

namespace {

// The length of the UTF-8 sequence at s (surrogates allowed, overlong forms refused)
// and its value, or 0 when none starts there.
std::size_t DecodeLenient(std::string_view s, char32_t* cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5 || n == 0 || s.size() < n) return 0;
    char32_t value = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (b(i) & 0x3F);
    }
    // Overlong two-byte forms already fell out with leads C0 and C1. E0 80 AF would give 0x2F and
    // is refused here, while ED A0 80 gives 0xD800 and passes.
    if ((n == 3 && value < 0x800) || (n == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
    *cp = value;
    return n;
}

}  // namespace

std::u16string WideText(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = cp < 0x80 ? 1 : DecodeLenient(bytes.substr(i), &cp);
        // On 0 cp still holds the byte itself, and stepping one byte keeps the loop moving.
        i += n == 0 ? 1 : n;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, giving D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool IsXmlText(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::uint8_t InputReader::Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
}

std::string_view InputReader::Chunk() {
    const std::size_t n = Byte();
    // substr shortens the chunk at the end of input, so its own size, not n, is removed.
    const std::string_view chunk = rest_.substr(0, n);
    rest_.remove_prefix(chunk.size());
    return chunk;
}

}  // namespace Brenmoor::Fuzz
