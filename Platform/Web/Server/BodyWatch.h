// BodyWatch: ends the reading of request bodies that pass their deadline.
//
// civetweb reads a body in pieces and bounds only the wait for each, so a client that sends
// a byte now and then would hold a connection thread for as long as it likes. A connection
// thread watches its connection while it reads a body; a thread of the watch's own shuts
// down the reading side of each connection still watched at its deadline, and the blocked
// read returns at once with what came (the reply can still be written).
//
// Thread-safe: any connection thread may watch. The watch's thread ends with the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Brenmoor::Platform::Web {

class BodyWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Watches connections to 127.0.0.1:serverPort.
    explicit BodyWatch(std::uint16_t serverPort);
    ~BodyWatch();
    BodyWatch(const BodyWatch&) = delete;
    BodyWatch& operator=(const BodyWatch&) = delete;

    // The connection from clientAddress:clientPort, watched for its life.
    class Watched {
    public:
        Watched(BodyWatch& watch, std::string clientAddress, std::uint16_t clientPort,
                Clock::time_point deadline);
        ~Watched();
        Watched(const Watched&) = delete;
        Watched& operator=(const Watched&) = delete;

    private:
        BodyWatch& watch_;
        std::uint64_t id_;
    };

private:
    struct Entry {
        std::string clientAddress;
        std::uint16_t clientPort;
        Clock::time_point deadline;
    };
    void Run();

    const std::uint16_t serverPort_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;  // guarded by mutex_
    std::uint64_t nextId_ = 0;                // guarded by mutex_
    bool ending_ = false;                     // guarded by mutex_
    std::thread thread_;
};

}  // namespace Brenmoor::Platform::Web
