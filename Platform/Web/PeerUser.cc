#include "Platform/Web/PeerUser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Brenmoor::Platform {
namespace {

// Closes the netlink socket on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool Ask(int fd, const inet_diag_sockid& id) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id = id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

}  // namespace

std::optional<std::uint32_t> LoopbackPeerUser(const std::string& clientAddress,
                                              std::uint16_t clientPort,
                                              const std::string& serverAddress,
                                              std::uint16_t serverPort) {
    inet_diag_sockid id{};
    if (::inet_pton(AF_INET, clientAddress.c_str(), &id.idiag_src[0]) != 1 ||
        ::inet_pton(AF_INET, serverAddress.c_str(), &id.idiag_dst[0]) != 1)
        return std::nullopt;
    id.idiag_sport = htons(clientPort);
    id.idiag_dport = htons(serverPort);
    id.idiag_if = 0;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    Fd netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.fd < 0 || !Ask(netlink.fd, id)) return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t length = ::recv(netlink.fd, buffer, sizeof buffer, 0);
    if (length <= 0) return std::nullopt;
    // The first message answers: the socket's record, an error or the end of the dump.
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    const auto received = static_cast<std::size_t>(length);
    if (received < sizeof(nlmsghdr) || header->nlmsg_len > received) return std::nullopt;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
}

std::uint32_t CurrentUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace Brenmoor::Platform
