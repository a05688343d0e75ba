// Which local user owns the other end of a loopback TCP connection, so that a server
// bound to the loopback address can refuse connections from other users of the machine.
//
// The kernel's socket diagnostics (NETLINK_SOCK_DIAG) are asked for the one socket whose
// source is the client's address and port and whose destination is the server's; the
// answer names the user that created it. Thread-safe: each call uses its own netlink socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The user id owning the IPv4 socket connected from clientAddress:clientPort to
// serverAddress:serverPort (dotted addresses), or nothing when no such socket is found
// (it belongs to another network namespace, it closed, or the address is not IPv4).
PLATFORM_API std::optional<std::uint32_t> LoopbackPeerUser(const std::string& clientAddress,
                                                           std::uint16_t clientPort,
                                                           const std::string& serverAddress,
                                                           std::uint16_t serverPort);

// The calling process's effective user id.
PLATFORM_API std::uint32_t CurrentUserId();

}  // namespace Brenmoor::Platform
