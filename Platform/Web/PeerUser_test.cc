#include "Platform/Web/PeerUser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Brenmoor::Platform::CurrentUserId;
using Brenmoor::Platform::DropOtherUsersConnections;
using Brenmoor::Platform::LoopbackPeerUser;
using Brenmoor::Platform::StopReadingConnection;

std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A listener on 127.0.0.1 (a free port) and its address.
int Listen(sockaddr_in& address) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    address.sin_port = htons(PortOf(listener));
    return listener;
}

// A child (as the user "nobody" when asOtherUser; it exits 2 when it cannot be, which
// CanBecomeAnotherUser tells beforehand) that connects to `address`, then waits until a
// byte comes on `hold` or its connection ends: it exits 0 when the server ended the
// connection first, 3 when the byte came first.
pid_t ConnectFromChild(const sockaddr_in& address, bool asOtherUser, int hold) {
    pid_t child = ::fork();
    if (child != 0) return child;
    if (asOtherUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(1);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(client, &ready);
    FD_SET(hold, &ready);
    if (::select(std::max(client, hold) + 1, &ready, nullptr, nullptr, nullptr) <= 0) ::_exit(1);
    char byte;
    ::_exit(FD_ISSET(client, &ready) && ::recv(client, &byte, 1, 0) == 0 ? 0 : 3);
}

int ExitOf(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a child may become the user "nobody": it takes root, and the capability to
// change users, which a container may withhold from root. Asked before a test's server
// waits for such a child's connection, which would never come.
bool CanBecomeAnotherUser() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? 0 : 2);
    return ExitOf(child) == 0;
}

// A connection to a listener from a child; the server side asks who owns the client's
// socket.
std::optional<std::uint32_t> OwnerOfConnection(bool asOtherUser) {
    sockaddr_in address;
    int listener = Listen(address);
    int hold[2];
    EXPECT_EQ(::pipe(hold), 0);
    const pid_t child = ConnectFromChild(address, asOtherUser, hold[0]);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    std::optional<std::uint32_t> owner;
    if (accepted >= 0)
        owner = LoopbackPeerUser("127.0.0.1", ntohs(peer.sin_port), "127.0.0.1", PortOf(listener));
    (void)::write(hold[1], "x", 1);
    ExitOf(child);
    ::close(accepted);
    ::close(listener);
    ::close(hold[0]);
    ::close(hold[1]);
    return owner;
}

TEST(PeerUser, TheOwnerOfALoopbackClientIsFound) {
    EXPECT_EQ(OwnerOfConnection(false), CurrentUserId());
    // No such connection.
    EXPECT_EQ(LoopbackPeerUser("127.0.0.1", 1, "127.0.0.1", 1), std::nullopt);
    EXPECT_EQ(LoopbackPeerUser("not an address", 1, "127.0.0.1", 1), std::nullopt);
}

TEST(PeerUser, AnotherUsersClientIsFoundAsTheirs) {
    if (!CanBecomeAnotherUser()) GTEST_SKIP() << "cannot run a child as another user here";
    EXPECT_EQ(OwnerOfConnection(true), 65534u);
}

// Another user's connection ends before the server reads from it; the server's own
// user's connection, and this process's own client socket, stay.
TEST(PeerUser, AnotherUsersAcceptedConnectionIsShutDown) {
    if (!CanBecomeAnotherUser()) GTEST_SKIP() << "cannot run a child as another user here";
    sockaddr_in address;
    int listener = Listen(address);
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t other = ConnectFromChild(address, true, hold[0]);
    const int foreign = ::accept(listener, nullptr, nullptr);
    const pid_t same = ConnectFromChild(address, false, hold[0]);
    const int own = ::accept(listener, nullptr, nullptr);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int mine = ::accept(listener, nullptr, nullptr);
    ASSERT_TRUE(foreign >= 0 && own >= 0 && mine >= 0);

    EXPECT_EQ(DropOtherUsersConnections("127.0.0.1", ntohs(address.sin_port)), 1);
    char byte;
    EXPECT_EQ(::recv(foreign, &byte, 1, MSG_DONTWAIT), 0) << "its reads end at once";
    for (int open : {own, mine, client}) {
        EXPECT_EQ(::recv(open, &byte, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(DropOtherUsersConnections("127.0.0.1", ntohs(address.sin_port)), 0)
        << "a connection shut down already is left alone";
    EXPECT_EQ(DropOtherUsersConnections("not an address", ntohs(address.sin_port)), 0);

    EXPECT_EQ(ExitOf(other), 0) << "the other user's client saw its connection end";
    (void)::write(hold[1], "x", 1);
    EXPECT_EQ(ExitOf(same), 3) << "the same user's client was held until released";
    for (int fd : {foreign, own, mine, client, listener, hold[0], hold[1]}) ::close(fd);
}

// A read blocked on the server's side of a connection returns; the reply still goes out.
TEST(PeerUser, ReadingAConnectionIsStoppedFromOutside) {
    sockaddr_in address;
    int listener = Listen(address);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int server = ::accept(listener, nullptr, nullptr);
    const std::uint16_t port = ntohs(address.sin_port), from = PortOf(client);
    EXPECT_FALSE(StopReadingConnection("127.0.0.1", port, "127.0.0.1", from + 1));
    EXPECT_FALSE(StopReadingConnection("127.0.0.1", port, "not an address", from));
    EXPECT_TRUE(StopReadingConnection("127.0.0.1", port, "127.0.0.1", from));
    char byte;
    EXPECT_EQ(::recv(server, &byte, 1, 0), 0);
    EXPECT_EQ(::send(server, "r", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(client, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'r');
    for (int fd : {client, server, listener}) ::close(fd);
}

}  // namespace
