// ReplyServer: a loopback HTTP peer for the targets that read what a server sends.
//
// It listens on 127.0.0.1 at a free port. Answer(reply) serves the next connection on a
// thread of its own: it reads the request's head and as much body as its
// Content-Length says, writes `reply` as it stands and closes. Done() ends the serving
// thread whether or not a connection came. One target thread uses it.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace Brenmoor::Fuzz {

class ReplyServer {
public:
    ReplyServer();
    ~ReplyServer();
    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const;
    void Answer(std::string reply);
    void Done();

private:
    void Serve(const std::string& reply);

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace Brenmoor::Fuzz
