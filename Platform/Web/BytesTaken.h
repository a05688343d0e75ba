// How many bytes a library serving a connection has read from it so far: the bytes the
// kernel received on the socket less those still waiting in its queue. A server whose
// library reads requests into a buffer of its own learns from it how far into the
// connection that buffer can reach, which the library does not say.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The bytes read so far from the connected TCP socket `socket`; nothing when the socket
// is not one (or -1) or the bytes kept arriving faster than they could be counted.
// Requires: nothing reads the socket during the call (the caller is its reader), so
// that the count is exact.
PLATFORM_API std::optional<std::uint64_t> BytesTaken(int socket);

}  // namespace Brenmoor::Platform
