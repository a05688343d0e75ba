#include "Platform/Web/PeerUser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Brenmoor::Platform::CurrentUserId;
using Brenmoor::Platform::LoopbackPeerUser;

std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A listener on 127.0.0.1 and a connection to it from a child (as the user "nobody" when
// asOtherUser); the server side asks who owns the client's socket.
std::optional<std::uint32_t> OwnerOfConnection(bool asOtherUser, bool* skipped) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    address.sin_port = htons(PortOf(listener));
    int done[2];
    EXPECT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (asOtherUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        char byte;
        (void)::read(done[0], &byte, 1);  // keep the connection until asked
        ::_exit(0);
    }
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    std::optional<std::uint32_t> owner;
    if (accepted >= 0)
        owner = LoopbackPeerUser("127.0.0.1", ntohs(peer.sin_port), "127.0.0.1", PortOf(listener));
    (void)::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    *skipped = WIFEXITED(status) && WEXITSTATUS(status) == 2;
    ::close(accepted);
    ::close(listener);
    ::close(done[0]);
    ::close(done[1]);
    return owner;
}

TEST(PeerUser, TheOwnerOfALoopbackClientIsFound) {
    bool skipped = false;
    EXPECT_EQ(OwnerOfConnection(false, &skipped), CurrentUserId());
    if (CurrentUserId() == 0) {
        std::optional<std::uint32_t> other = OwnerOfConnection(true, &skipped);
        if (!skipped) {
            EXPECT_EQ(other, 65534u);
        }
    }
    // No such connection.
    EXPECT_EQ(LoopbackPeerUser("127.0.0.1", 1, "127.0.0.1", 1), std::nullopt);
    EXPECT_EQ(LoopbackPeerUser("not an address", 1, "127.0.0.1", 1), std::nullopt);
}

}  // namespace
