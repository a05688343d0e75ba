#include "Plugins/Folio/Base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace Brenmoor::Folio {

namespace {

constexpr char16_t kAlphabet[] =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char16_t kPad = u'=';
constexpr BYTE kInvalid = 0xFF;

// The 6-bit value of every alphabet character below 128; kInvalid for all else.
constexpr std::array<BYTE, 128> MakeInverse() {
    std::array<BYTE, 128> table{};
    for (BYTE& entry : table) entry = kInvalid;
    for (BYTE value = 0; value < 64; ++value) table[kAlphabet[value]] = value;
    return table;
}

constexpr std::array<BYTE, 128> kInverse = MakeInverse();

// The two characters of every 12-bit value, laid out as they stand in memory, so that a
// group of three bytes takes two look-ups and two stores.
constexpr std::array<std::uint32_t, 4096> MakePairs() {
    std::array<std::uint32_t, 4096> table{};
    for (std::uint32_t value = 0; value < table.size(); ++value) {
        const std::uint32_t first = kAlphabet[value >> 6], second = kAlphabet[value & 0x3F];
        table[value] = std::endian::native == std::endian::little ? first | second << 16
                                                                  : second | first << 16;
    }
    return table;
}

constexpr std::array<std::uint32_t, 4096> kPairs = MakePairs();

}  // namespace

std::uint64_t Base64EncodedLength(std::uint64_t count) { return (count + 2) / 3 * 4; }

void Base64Encode(const BYTE* bytes, std::size_t count, WCHAR* out) {
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        std::memcpy(out, &kPairs[group >> 12], sizeof(std::uint32_t));
        std::memcpy(out + 2, &kPairs[group & 0xFFF], sizeof(std::uint32_t));
        out += 4;
    }
    const std::size_t rest = count - i;
    if (rest == 0) return;
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : kPad;
    *out++ = kPad;
}

std::int64_t Base64Decode(const WCHAR* text, std::size_t length, BYTE* out) {
    if (text == nullptr || length == 0) return 0;
    BYTE* const start = out;
    std::size_t i = 0;
    while (i < length) {
        std::uint32_t bits = 0;
        int taken = 0;
        while (taken < 4 && i < length) {
            const char16_t c = text[i++];
            if (c == kPad) break;  // ends the group early; the next one starts after it
            if (c >= kInverse.size() || kInverse[c] == kInvalid) return -1;
            bits = (bits << 6) | kInverse[c];
            ++taken;
        }
        // The group's bits stand at the top of 24: 4 characters give 3 bytes, 3 give 2
        // (2 low bits dropped), 2 give 1 (4 dropped), 1 gives none.
        bits <<= 6 * (4 - taken);
        if (taken >= 2) *out++ = static_cast<BYTE>(bits >> 16);
        if (taken >= 3) *out++ = static_cast<BYTE>(bits >> 8);
        if (taken == 4) *out++ = static_cast<BYTE>(bits);
    }
    return out - start;
}

}  // namespace Brenmoor::Folio
