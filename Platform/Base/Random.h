// The system's cryptographic random source, and the comparison of the secrets drawn from it.
//
// FillRandom draws bytes from the kernel's random generator (getrandom), which
// never hands out predictable output once the system has booted. It is for
// secrets such as keys; ordinary randomness (test seeds, jitter) does not need it.
// Thread-safe; stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// Fills `length` bytes at `buffer` with random bytes. Returns false (with the
// last error set) when the source fails; the buffer's content is then undefined.
PLATFORM_API bool FillRandom(void* buffer, std::size_t length);

// 128 random bits as 32 upper-case hex digits: an id no one can guess. Throws
// std::runtime_error when the source fails.
PLATFORM_API std::string RandomId();

// Whether a text given from outside equals a secret, in a time that does not depend on
// where they first differ, so the secret cannot be found out a byte at a time.
PLATFORM_API bool SameSecret(std::string_view given, std::string_view secret);

}  // namespace Brenmoor::Platform
