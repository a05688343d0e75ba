#include "Platform/Web/Server/BodyWatch.h"

#include <algorithm>
#include <utility>

#include "Platform/Web/PeerUser.h"

namespace Brenmoor::Platform::Web {

BodyWatch::BodyWatch(std::uint16_t serverPort)
    : serverPort_(serverPort), thread_([this] { Run(); }) {}

BodyWatch::~BodyWatch() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

BodyWatch::Watched::Watched(BodyWatch& watch, std::string clientAddress, std::uint16_t clientPort,
                            Clock::time_point deadline)
    : watch_(watch) {
    {
        const std::lock_guard<std::mutex> lock(watch_.mutex_);
        id_ = watch_.nextId_++;
        watch_.entries_.emplace(id_, Entry{std::move(clientAddress), clientPort, deadline});
    }
    watch_.changed_.notify_all();
}

BodyWatch::Watched::~Watched() {
    const std::lock_guard<std::mutex> lock(watch_.mutex_);
    watch_.entries_.erase(id_);
}

void BodyWatch::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        const auto first = std::min_element(
            entries_.begin(), entries_.end(),
            [](const auto& a, const auto& b) { return a.second.deadline < b.second.deadline; });
        if (first == entries_.end()) {
            changed_.wait(lock);
        } else if (const Clock::time_point deadline = first->second.deadline;
                   Clock::now() < deadline) {
            // A copy: the wait reads its deadline again once it has the lock back, when a
            // connection may have erased the entry.
            changed_.wait_until(lock, deadline);
        } else {
            // Stopped outside the lock: a connection whose body came meanwhile loses at most
            // the rest of its keep-alive.
            const Entry late = first->second;
            entries_.erase(first);
            lock.unlock();
            StopReadingConnection("127.0.0.1", serverPort_, late.clientAddress, late.clientPort);
            lock.lock();
        }
    }
}

}  // namespace Brenmoor::Platform::Web
