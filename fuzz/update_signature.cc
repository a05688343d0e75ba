// Fuzz target: the updater's detached signature (Launcher/UpdateSignature.h).
//
// The input is read as chunks: the key setting (text), the signature file, then the
// program; its first byte says whether the program is signed with the target's own key
// (and the setting is that key) and which byte, if any, changes after the signing.
// Checked: a setting that is not 64 hexadecimal digits is no key; a signature file of
// another size than 64 bytes is no signature; a program signed with the key verifies,
// and no longer does once one of its bytes changed.
#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "Launcher/UpdateSignature.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Launcher;

namespace {

struct Scratch {
    Brenmoor::Testing::TempDir dir;
    std::string program = (dir.path() / "Update.exe").string();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::u16string publicHex;
    Scratch() {
        FUZZ_CHECK(sodium_init() >= 0, "sodium starts");
        const unsigned char seed[crypto_sign_SEEDBYTES] = {53};
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
        char hex[sizeof publicKey * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
        publicHex = Brenmoor::Platform::Utf8ToWide(hex);
    }
};

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool IsKeyText(const std::u16string& text) {
    if (text.size() != 64) return false;
    for (char16_t c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// The check the launcher makes: the updater opened once, verified through that open file.
UpdateCheck Check(const std::string& program, const std::u16string& key) {
    Brenmoor::Platform::ProgramFile file;
    FUZZ_CHECK(file.Open(program) == 0, "the program written opens");
    return CheckUpdateSignature(file, program + ".sig", key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    const std::uint8_t mode = in.Byte();
    const std::u16string key = Brenmoor::Fuzz::WideText(in.Chunk());
    std::string signature(in.Chunk());
    std::string program;
    while (!in.AtEnd()) program += static_cast<char>(in.Byte());

    if (mode % 2 == 0) {
        Write(scratch.program, program);
        Write(scratch.program + ".sig", signature);
        const UpdateCheck check = Check(scratch.program, key);
        if (!IsKeyText(key)) {
            FUZZ_CHECK(check == UpdateCheck::kNoKey, "no key without 64 hexadecimal digits");
        } else if (signature.size() != crypto_sign_BYTES) {
            FUZZ_CHECK(check == UpdateCheck::kNoSignature, "no signature without 64 bytes");
        }
        return 0;
    }
    unsigned char signed_[crypto_sign_BYTES];
    crypto_sign_detached(signed_, nullptr, reinterpret_cast<const unsigned char*>(program.data()),
                         program.size(), scratch.secretKey);
    Write(scratch.program + ".sig", std::string(reinterpret_cast<char*>(signed_), sizeof signed_));
    Write(scratch.program, program);
    FUZZ_CHECK(Check(scratch.program, scratch.publicHex) == UpdateCheck::kVerified,
               "a program signed with the key verifies");
    if (program.empty()) return 0;
    program[(mode / 2) % program.size()] ^= 1;
    Write(scratch.program, program);
    FUZZ_CHECK(Check(scratch.program, scratch.publicHex) == UpdateCheck::kBadSignature,
               "a changed program no longer verifies");
    return 0;
}
