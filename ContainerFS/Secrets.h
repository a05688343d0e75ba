// The two secrets of a volume (password and data key) and the data keystream.
//
// Both secrets are stored masked in their 68-byte superblock areas: the string is
// reversed in place and its first 32 units XORed with the masking table. The table
// is the setting "ContainerMaskTable" (REG_BINARY, 32 little-endian 16-bit words)
// under HKEY_LOCAL_MACHINE\SOFTWARE\Brenmoor Solutions\Marlo5, with a built-in
// default; it binds every volume made or read with it. Masking and the keystream
// hide data from a casual look only; they are no protection against a determined
// reader who has the library or the setting.
//
// Pure functions apart from the registry read and the random draw; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ContainerFS/Layout.h"

namespace Brenmoor::ContainerFS {

using SecretArea = std::array<std::uint16_t, kSecretUnits>;
using MaskTable = std::array<std::uint16_t, kMaskUnits>;

// The masking table from the setting, or the built-in default when the value is
// missing or is not 64 bytes of binary data.
MaskTable LoadMaskTable();
extern const MaskTable kDefaultMaskTable;

// Stores `secret` (at most 32 units) in a zeroed area and masks it.
SecretArea MaskSecret(const std::u16string& secret, const MaskTable& table);
// The clear text of a masked area (up to its terminator, at most 32 units).
std::u16string UnmaskSecret(const SecretArea& area, const MaskTable& table);

// A new data key of 32 printable characters (33..122) from the system's
// cryptographic random source; false when the source fails.
bool DrawDataKey(std::u16string* key);

// The keystream of one sector size from a clear data key.
std::vector<std::uint8_t> BuildKeystream(const std::u16string& key, std::uint32_t sectorSize);

// XORs `length` bytes at `data` with the keystream (length <= keystream size).
void ApplyKeystream(std::uint8_t* data, const std::vector<std::uint8_t>& keystream,
                    std::size_t length);

}  // namespace Brenmoor::ContainerFS
