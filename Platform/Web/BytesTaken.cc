#include "Platform/Web/BytesTaken.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace Brenmoor::Platform {

std::optional<std::uint64_t> BytesTaken(int socket) {
    // The kernel counts the bytes received and tells the bytes waiting, one question
    // each; bytes arriving between the two would count as read. With no reader, the
    // bytes waiting only grow: unchanged around the count, none arrived meanwhile.
    for (int tries = 0; socket >= 0 && tries < 100; ++tries) {
        int before = 0, after = 0;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::ioctl(socket, SIOCINQ, &before) != 0 ||
            ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
            ::ioctl(socket, SIOCINQ, &after) != 0)
            return std::nullopt;
        if (before == after) return info.tcpi_bytes_received - static_cast<std::uint64_t>(after);
    }
    return std::nullopt;
}

}  // namespace Brenmoor::Platform
