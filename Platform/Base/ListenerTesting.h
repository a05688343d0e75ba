// Tests and benchmarks only (header only, no test framework): a loopback port of the
// test's own for a page to reach, so the test learns that the page got that far (its load
// event made a request) or keeps it waiting (a request that is never answered).
//
// Wait takes the next connection; an answered one gets an empty reply and is closed, any
// other is held open, unanswered, until Clear or the listener's end. Clear also drops the
// connections waiting to be taken: a browser may connect ahead of its request (a
// preconnect), which the next Wait would otherwise take for the request. Used by one
// thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::Testing {

class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        Clear();
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // 0 when no socket could be made.
    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // True when a connection came within `timeout`.
    bool Wait(bool answer, std::chrono::milliseconds timeout = kPatience) {
        int connection = -1;
        if (!WaitUntil([&] { return (connection = ::accept4(fd_, nullptr, nullptr, 0)) >= 0; },
                       timeout))
            return false;
        if (!answer) {
            held_.push_back(connection);
            return true;
        }
        static const std::string kEmpty =
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(connection, kEmpty.data(), kEmpty.size());
        ::close(connection);
        return true;
    }
    void Clear() {
        for (const int connection : held_) ::close(connection);
        held_.clear();
        for (int connection; (connection = ::accept4(fd_, nullptr, nullptr, 0)) >= 0;)
            ::close(connection);
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

}  // namespace Brenmoor::Testing
