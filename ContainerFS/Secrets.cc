/*
 * Turns secrets between clear and masked form, draws new data keys and makes the keystream for the
 * data sectors. A secret is reversed and then XORed with the mask table; unmasking undoes the two
 * steps in the opposite order and needs the same table. The clear data key is expanded to one
 * sector of keystream, which ApplyKeystream XORs over the data, so the same call hides and
 * restores it.
 */
#include "ContainerFS/Secrets.h"

#include <algorithm>
#include <cstring>

#include "Platform/Base/Random.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::ContainerFS {

const MaskTable kDefaultMaskTable = {
    0x5A3C, 0x91E7, 0x2B64, 0xC8D1, 0x7F0A, 0x3E95, 0xD246, 0x0BB8, 0x64F3, 0xA71D, 0x1C82,
    0xE539, 0x48AE, 0xB05F, 0x2D71, 0x96C4, 0x0F2B, 0xDA68, 0x53E0, 0x8C17, 0x31BD, 0xF742,
    0x6A09, 0xC3D6, 0x1E5B, 0x9480, 0x4FA2, 0xB13E, 0x27C9, 0xEC74, 0x5815, 0x83AF};

MaskTable LoadMaskTable() {
    MaskTable table = kDefaultMaskTable;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return table;
    }
    std::uint8_t bytes[2 * kMaskUnits];
    DWORD type = 0;
    DWORD size = sizeof bytes;
    // The size goes in as the room in bytes and comes back as the length found. A longer value
    // fails the query and a shorter one the comparison, so the default stays whole.
    if (RegQueryValueExW(key, u"ContainerMaskTable", nullptr, &type, bytes, &size) ==
            ERROR_SUCCESS &&
        type == REG_BINARY && size == sizeof bytes) {
        for (std::uint32_t i = 0; i < kMaskUnits; ++i) {
            table[i] = std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
    }
    RegCloseKey(key);
    return table;
}

namespace {

std::size_t AreaLength(const SecretArea& area) {
    std::size_t n = 0;
    while (n < kMaxSecretLength && area[n] != 0) ++n;
    return n;
}

}  // namespace

SecretArea MaskSecret(const std::u16string& secret, const MaskTable& table) {
    SecretArea area{};
    const std::size_t n = std::min<std::size_t>(secret.size(), kMaxSecretLength);
    for (std::size_t i = 0; i < n; ++i) area[i] = secret[i];
    const std::size_t length = AreaLength(area);
    std::reverse(area.begin(), area.begin() + length);
    // The zeros after a short secret are XORed too; the same pass when unmasking brings them back,
    // and with them the secret's end.
    for (std::uint32_t i = 0; i < kMaskUnits; ++i) area[i] ^= table[i];
    return area;
}

std::u16string UnmaskSecret(const SecretArea& masked, const MaskTable& table) {
    SecretArea area = masked;
    for (std::uint32_t i = 0; i < kMaskUnits; ++i) area[i] ^= table[i];
    const std::size_t length = AreaLength(area);
    std::reverse(area.begin(), area.begin() + length);
    std::u16string clear(area.begin(), area.begin() + length);
    std::fill(area.begin(), area.end(), 0);
    return clear;
}

bool DrawDataKey(std::u16string* key) {
    key->clear();
    std::uint8_t pool[64];
    while (key->size() < kMaxSecretLength) {
        if (!Platform::FillRandom(pool, sizeof pool)) return false;
        for (std::uint8_t draw : pool) {
            const std::uint8_t c = draw & 0x7F;
            // Dropping values out of range, instead of folding them in, keeps the 90 characters
            // equally likely: 0xC1 becomes 65 and is kept, 0x0A is dropped. About 45 of 64 draws
            // pass, so one pool usually fills the key.
            if (c >= 33 && c <= 122 && key->size() < kMaxSecretLength) key->push_back(c);
        }
    }
    std::memset(pool, 0, sizeof pool);
    return true;
}

std::vector<std::uint8_t> BuildKeystream(const std::u16string& key, std::uint32_t sectorSize) {
    std::string bytes = Platform::WideToNarrow(key, CP_ACP);
    std::vector<std::uint8_t> stream(sectorSize, 0);
    if (bytes.empty()) return stream;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        for (std::size_t j = 0; j < bytes.size() && pos < stream.size(); ++j) {
            auto b = std::uint8_t(bytes[j]);
            // Each pass adds 1 to every key byte, with 255 going to 1 and not 0. Key bytes 41 7A
            // give 42 7B 00 43 7C 00 44 7D in the first eight positions.
            b = b == 255 ? 1 : std::uint8_t(b + 1);
            bytes[j] = char(b);
            stream[pos++] = b;
        }
        ++pos;  // one position per pass stays 0
    }
    std::fill(bytes.begin(), bytes.end(), '\0');
    return stream;
}

void ApplyKeystream(std::uint8_t* data, const std::vector<std::uint8_t>& keystream,
                    std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        // Copying through memcpy allows the eight-byte steps at any alignment; a length of 20
        // takes two of them and four single bytes.
        std::uint64_t d, k;
        std::memcpy(&d, data + i, 8);
        std::memcpy(&k, keystream.data() + i, 8);
        d ^= k;
        std::memcpy(data + i, &d, 8);
    }
    for (; i < length; ++i) data[i] ^= keystream[i];
}

}  // namespace Brenmoor::ContainerFS
