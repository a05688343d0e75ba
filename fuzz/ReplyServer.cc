/*
 * Serves one canned reply to one loopback connection per Answer, on a background thread. Answer
 * first ends the previous round through Done, then starts Serve, which accepts, reads the request,
 * sends the reply and closes. A pipe carries the stop signal: Done writes a byte to it, and each
 * wait polls it beside the socket. The listener stays open between rounds, so the port holds for
 * the object's lifetime.
 */
#include "fuzz/ReplyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace Brenmoor::Fuzz {

namespace {

// Waits for `fd` to be readable; false when `stop` is, or on failure.
bool WaitReadable(int fd, int stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    // Stop wins even when fd is readable too.
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
}

// The request's head and the body its Content-Length announces (read and dropped).
void ReadRequest(int fd, int stop) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Reading single bytes keeps the body out of head, so the length below counts from the
        // right place.
        if (!WaitReadable(fd, stop) || ::read(fd, &c, 1) != 1) return;
        head += c;
    }
    std::size_t length = 0;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) {
        // at is on the CRLF before a header: 2 skips it, and 17 also skips the 15 characters of
        // the name.
        if (strncasecmp(head.c_str() + at + 2, "Content-Length:", 15) == 0)
            length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    char buffer[4096];
    while (length > 0 && WaitReadable(fd, stop)) {
        const ssize_t n = ::read(fd, buffer, std::min(length, sizeof buffer));
        if (n <= 0) return;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace

ReplyServer::ReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so the system picks a free one, which getsockname reads back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
}

ReplyServer::~ReplyServer() {
    Done();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

std::string ReplyServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ReplyServer::Answer(std::string reply) {
    Done();
    thread_ = std::thread([this, reply = std::move(reply)] { Serve(reply); });
}

void ReplyServer::Done() {
    if (!thread_.joinable()) return;
    // Polling does not consume the byte, so it ends every later wait of the thread too. It is
    // drained only after the join; left behind, it would stop the next round at once.
    const char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    char drained;
    (void)!::read(stop_[0], &drained, 1);
}

void ReplyServer::Serve(const std::string& reply) {
    if (!WaitReadable(listener_, stop_[0])) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Closing with unread request data can reset the connection and lose the reply.
    ReadRequest(fd, stop_[0]);
    for (std::size_t done = 0; done < reply.size();) {
        const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace Brenmoor::Fuzz
