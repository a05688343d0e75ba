// This computer's host name and the first IPv4 address it resolves to, as the host's
// web server records them at start-up.
//
// Thread-safe (each call asks the resolver on its own).
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The host name cut to 63 bytes (the size the system's callers keep); empty when the
// kernel does not tell it.
PLATFORM_API std::string HostName();

// The dotted form of the first IPv4 address `host` resolves to; empty when it does
// not resolve.
PLATFORM_API std::string FirstIpv4Address(const std::string& host);

}  // namespace Brenmoor::Platform
