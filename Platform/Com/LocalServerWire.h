// Internal to the local-server channel's sources: socket and framing helpers
// shared by its server and client ends.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "Platform/Com/LocalServer.h"

namespace Brenmoor::Platform::LocalWire {

// Fills a Unix-domain address; false when the path is empty or too long.
bool MakeAddress(const std::string& path, sockaddr_un* address);
// A connected, blocking socket (close-on-exec), or -1 with *error = errno.
int Connect(const std::string& path, int* error);
// The process at the other end of a connected socket, or 0 when unknown.
pid_t PeerProcess(int fd);
void PutU32(BYTE* out, std::uint32_t value);
std::uint32_t GetU32(const BYTE* in);
// Sends the pieces in order, all of them (no SIGPIPE), waiting up to
// timeoutMilliseconds whenever a non-blocking socket is full; false on any failure.
// The pieces are consumed (advanced past what was sent).
bool WriteAll(int fd, iovec* pieces, size_t count, int timeoutMilliseconds);

}  // namespace Brenmoor::Platform::LocalWire
