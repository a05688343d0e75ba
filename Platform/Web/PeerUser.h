// Which local user owns the other end of a loopback TCP connection, so that a server
// bound to the loopback address can refuse connections from other users of the machine,
// and how a server ends, or sets options on, a connection that a library it uses holds.
//
// The kernel's socket diagnostics (NETLINK_SOCK_DIAG) name the user that created a socket:
// LoopbackPeerUser asks for the one client socket of a connection; DropOtherUsersConnections
// lists every client socket connected to the server's port, so a server can end another
// user's connections as soon as they are accepted, before it reads a byte of them. The
// server's own socket of a connection is found among the process's descriptors by its two
// addresses. Thread-safe: each call uses its own netlink socket.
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

// Shuts down (both ways) this process's accepted connections on serverAddress:serverPort
// (dotted IPv4) whose client socket belongs to another user than the caller's effective
// one; the number shut down. The sockets stay open for their owners to close: the owner's
// next read sees the end at once. Cheap while no other user is connected (one listing of
// the port's clients); otherwise this process's descriptors are looked through.
PLATFORM_API int DropOtherUsersConnections(const std::string& serverAddress,
                                           std::uint16_t serverPort);

// Shuts down the reading side of this process's socket connected from
// serverAddress:serverPort to clientAddress:clientPort (dotted IPv4): a read blocked on it
// returns at once, and replies can still be written. False when there is no such socket.
PLATFORM_API bool StopReadingConnection(const std::string& serverAddress, std::uint16_t serverPort,
                                        const std::string& clientAddress, std::uint16_t clientPort);

// The descriptor of this process's socket connected from serverAddress:serverPort to
// clientAddress:clientPort (dotted IPv4), for its owner to set options on; nothing when
// there is none. The descriptors of the process are looked through, so a server asks once
// per connection.
PLATFORM_API std::optional<int> ConnectionSocket(const std::string& serverAddress,
                                                 std::uint16_t serverPort,
                                                 const std::string& clientAddress,
                                                 std::uint16_t clientPort);

// Shuts down the reading side of every socket of this process bound to
// serverAddress:serverPort (dotted IPv4): its listening socket and the connections it
// accepted. A wait on any of them ends at once (an accept fails, a read sees the end), so a
// library serving there can stop without waiting out its polls; the sockets stay open for
// their owner to close. The number shut down.
PLATFORM_API int StopReadingServerSockets(const std::string& serverAddress,
                                          std::uint16_t serverPort);

// The calling process's effective user id.
PLATFORM_API std::uint32_t CurrentUserId();

}  // namespace Brenmoor::Platform
