// Whether a downloaded updater may run: its detached Ed25519 signature (the 64 bytes
// of "<program>.sig") must verify over the whole program file against the product's
// public key (`Update_Public_Key`: 64 hexadecimal digits, 32 bytes).
#pragma once

#include <string>

namespace Brenmoor::Launcher {

enum class UpdateCheck { kVerified, kNoKey, kNoSignature, kBadSignature };

// `program` and its signature beside it are native paths; `publicKeyHex` the setting.
UpdateCheck CheckUpdateSignature(const std::string& program, const std::u16string& publicKeyHex);

}  // namespace Brenmoor::Launcher
