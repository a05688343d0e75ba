#include "Platform/Web/HostName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Brenmoor::Platform {

std::string HostName() {
    char name[64] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

std::string FirstIpv4Address(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) != nullptr;
    ::freeaddrinfo(found);
    return ok ? dotted : std::string();
}

}  // namespace Brenmoor::Platform
