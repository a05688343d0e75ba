/*
 * Random bytes are collected by repeated kernel calls until the whole request is filled, and
 * RandomId prints 16 of them as hex. A failed draw is a false return in FillRandom and an
 * exception in RandomId.
 */
#include "Platform/Base/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace Brenmoor::Platform {

bool FillRandom(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // getrandom hands out at most 32 MiB per call and may be cut short by a signal.
        ssize_t got = ::getrandom(out, length, 0);
        if (got < 0) {
            // An interrupted call wrote nothing, so the same pointer and length are simply tried
            // again.
            if (errno == EINTR) continue;
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        out += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string RandomId() {
    unsigned char bytes[16];
    if (!FillRandom(bytes, sizeof bytes)) throw std::runtime_error("the random source failed");
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

bool SameSecret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    unsigned char differ = 0;
    // Differences are gathered with OR instead of leaving at the first one, which keeps the loop's
    // length independent of the contents.
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return differ == 0;
}

}  // namespace Brenmoor::Platform
