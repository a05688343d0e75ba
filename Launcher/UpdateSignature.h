// Whether a downloaded updater may run: its detached Ed25519 signature (the 64 bytes
// of "<program>.sig") must verify over the whole program file against the product's
// public key (`Update_Public_Key`: 64 hexadecimal digits, 32 bytes).
//
// The program is checked as an open file (Platform::ProgramFile), so that the bytes
// verified are the bytes the launcher then starts. The signature file must be a
// regular file of exactly 64 bytes named directly; anything else (a link, a device, a
// FIFO, a larger file) is refused before it is read.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Kernel/Process.h"

namespace Brenmoor::Launcher {

enum class UpdateCheck { kVerified, kNoKey, kNoSignature, kBadSignature };

// The largest updater the launcher reads to verify (it is held in memory whole).
inline constexpr std::size_t kMaxUpdateBytes = std::size_t{256} << 20;

// `program` is the open updater, `signature` the native path of its signature file,
// `publicKeyHex` the setting.
UpdateCheck CheckUpdateSignature(const Platform::ProgramFile& program, const std::string& signature,
                                 const std::u16string& publicKeyHex);

}  // namespace Brenmoor::Launcher
