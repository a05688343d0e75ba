/*
 * Decides whether an updater may run by parsing the key setting, then reading the signature file,
 * then the program, so the first step that fails determines the result.
 */
#include "Launcher/UpdateSignature.h"

#include <sodium.h>

#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Launcher {

UpdateCheck CheckUpdateSignature(const Platform::ProgramFile& program, const std::string& signature,
                                 const std::u16string& publicKeyHex) {
    // A repeated call returns 1, so only a negative value is a failure.
    if (sodium_init() < 0) return UpdateCheck::kNoKey;
    const std::string hex = Platform::WideToUtf8(publicKeyHex);
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    const char* end = nullptr;
    // Given an end pointer, the parser returns 0 even when it stops early: 64 digits and a blank
    // fail only the `end` comparison, an empty setting only the length.
    if (sodium_hex2bin(key, sizeof key, hex.data(), hex.size(), nullptr, &keyLength, &end) != 0 ||
        keyLength != sizeof key || end != hex.data() + hex.size())
        return UpdateCheck::kNoKey;
    // Verification takes no signature length and reads 64 bytes, so a shorter file must be refused
    // first.
    std::string signatureBytes, bytes;
    // Downloaded with the update and checked by the key: read as foreign input.
    if (Platform::ReadSmallFile(signature, crypto_sign_BYTES, &signatureBytes, nullptr,
                                Platform::Input::Foreign) != ERROR_SUCCESS ||
        signatureBytes.size() != crypto_sign_BYTES)
        return UpdateCheck::kNoSignature;
    if (program.Read(kMaxUpdateBytes, &bytes) != ERROR_SUCCESS) return UpdateCheck::kBadSignature;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signatureBytes.data()),
               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key) == 0
               ? UpdateCheck::kVerified
               : UpdateCheck::kBadSignature;
}

}  // namespace Brenmoor::Launcher
