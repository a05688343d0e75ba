#include "Platform/Web/PeerUser.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

namespace Brenmoor::Platform {
namespace {

// Closes a descriptor on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Sends a request for the IPv4 TCP sockets `id` names: the one socket it names exactly,
// or with `dump` every socket in `states` whose ports are those of `id` that are not 0.
bool Ask(int fd, const inet_diag_sockid& id, bool dump = false, std::uint32_t states = ~0u) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    message.request.id = id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

// Reads the records of a dump until its end; false when it failed or broke off.
bool ReadDump(int fd, const std::function<void(const inet_diag_msg&)>& visit) {
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length <= 0) return false;
        int left = static_cast<int>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return false;  // an error
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return false;
            visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
        }
    }
}

// Whether `fd` is a TCP socket connected from serverAddress:serverPort to one of `peers`
// (addresses and ports in network order).
bool ConnectedTo(int fd, std::uint32_t serverAddress, std::uint16_t serverPort,
                 const std::set<std::pair<std::uint32_t, std::uint16_t>>& peers) {
    sockaddr_in local{}, remote{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        size != sizeof local || local.sin_family != AF_INET ||
        local.sin_addr.s_addr != serverAddress || local.sin_port != serverPort)
        return false;
    size = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0 ||
        size != sizeof remote)
        return false;
    return peers.contains({remote.sin_addr.s_addr, remote.sin_port});
}

// Calls `visit` with each of this process's descriptors until it returns false.
void VisitDescriptors(const std::function<bool(int)>& visit) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == ::dirfd(folder)) continue;
        // Looked at in place: a copy would have to be closed again, and closing any
        // descriptor of a file drops the process's POSIX record locks on it (a library's
        // database, say).
        if (!visit(static_cast<int>(number))) break;
    }
    ::closedir(folder);
}

// Shuts down (`how`) this process's sockets that `chosen` picks; how many. Between the
// look and the shutdown a number could pass to another socket only if its owner closed
// it in that instant.
int ShutDownSockets(const std::function<bool(int)>& chosen, int how) {
    int count = 0;
    VisitDescriptors([&](int fd) {
        if (chosen(fd) && ::shutdown(fd, how) == 0) ++count;
        return true;
    });
    return count;
}

// Shuts down (`how`: SHUT_RD, SHUT_RDWR) this process's sockets connected from the
// server's address to one of `peers`; how many.
int ShutDownConnections(std::uint32_t serverAddress, std::uint16_t serverPort,
                        const std::set<std::pair<std::uint32_t, std::uint16_t>>& peers, int how) {
    return ShutDownSockets(
        [&](int fd) { return ConnectedTo(fd, serverAddress, serverPort, peers); }, how);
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

int DropOtherUsersConnections(const std::string& serverAddress, std::uint16_t serverPort) {
    inet_diag_sockid id{};
    if (::inet_pton(AF_INET, serverAddress.c_str(), &id.idiag_dst[0]) != 1) return 0;
    id.idiag_dport = htons(serverPort);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // Established clients only: one whose connection was shut down already is in CLOSE_WAIT.
    std::set<std::pair<std::uint32_t, std::uint16_t>> foreign;
    {
        Fd netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
        if (netlink.fd < 0 || !Ask(netlink.fd, id, true, 1u << TCP_ESTABLISHED)) return 0;
        const std::uint32_t me = CurrentUserId();
        // The dump filters by port only: the address is checked here.
        ReadDump(netlink.fd, [&](const inet_diag_msg& client) {
            if (client.idiag_uid != me && client.id.idiag_dst[0] == id.idiag_dst[0] &&
                client.id.idiag_dport == id.idiag_dport)
                foreign.insert({client.id.idiag_src[0], client.id.idiag_sport});
        });
    }
    return foreign.empty()
               ? 0
               : ShutDownConnections(id.idiag_dst[0], id.idiag_dport, foreign, SHUT_RDWR);
}

bool StopReadingConnection(const std::string& serverAddress, std::uint16_t serverPort,
                           const std::string& clientAddress, std::uint16_t clientPort) {
    in_addr server{}, client{};
    if (::inet_pton(AF_INET, serverAddress.c_str(), &server) != 1 ||
        ::inet_pton(AF_INET, clientAddress.c_str(), &client) != 1)
        return false;
    return ShutDownConnections(server.s_addr, htons(serverPort),
                               {{client.s_addr, htons(clientPort)}}, SHUT_RD) > 0;
}

std::optional<int> ConnectionSocket(const std::string& serverAddress, std::uint16_t serverPort,
                                    const std::string& clientAddress, std::uint16_t clientPort) {
    in_addr server{}, client{};
    if (::inet_pton(AF_INET, serverAddress.c_str(), &server) != 1 ||
        ::inet_pton(AF_INET, clientAddress.c_str(), &client) != 1)
        return std::nullopt;
    std::optional<int> found;
    VisitDescriptors([&](int fd) {
        if (ConnectedTo(fd, server.s_addr, htons(serverPort), {{client.s_addr, htons(clientPort)}}))
            found = fd;
        return !found;
    });
    return found;
}

int StopReadingServerSockets(const std::string& serverAddress, std::uint16_t serverPort) {
    in_addr server{};
    if (::inet_pton(AF_INET, serverAddress.c_str(), &server) != 1) return 0;
    return ShutDownSockets(
        [&](int fd) {
            sockaddr_in local{};
            socklen_t size = sizeof local;
            return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                   size == sizeof local && local.sin_family == AF_INET &&
                   local.sin_addr.s_addr == server.s_addr && local.sin_port == htons(serverPort);
        },
        SHUT_RD);
}

std::uint32_t CurrentUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace Brenmoor::Platform
