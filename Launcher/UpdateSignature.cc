#include "Launcher/UpdateSignature.h"

#include <sodium.h>

#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Launcher {

UpdateCheck CheckUpdateSignature(const std::string& program, const std::u16string& publicKeyHex) {
    if (sodium_init() < 0) return UpdateCheck::kNoKey;
    const std::string hex = Platform::WideToUtf8(publicKeyHex);
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(key, sizeof key, hex.data(), hex.size(), nullptr, &keyLength, &end) != 0 ||
        keyLength != sizeof key || end != hex.data() + hex.size())
        return UpdateCheck::kNoKey;
    std::string signature, bytes;
    if (Platform::ReadWholeFile(program + ".sig", &signature) != ERROR_SUCCESS ||
        signature.size() != crypto_sign_BYTES)
        return UpdateCheck::kNoSignature;
    if (Platform::ReadWholeFile(program, &bytes) != ERROR_SUCCESS)
        return UpdateCheck::kBadSignature;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), key) == 0
               ? UpdateCheck::kVerified
               : UpdateCheck::kBadSignature;
}

}  // namespace Brenmoor::Launcher
