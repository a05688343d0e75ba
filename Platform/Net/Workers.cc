// Starting a thread (stack, guard page, scheduling) cost more than a small upload over
// loopback; a thread kept for the next exchange only has to be woken.
#include "Platform/Net/Workers.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Brenmoor::Platform::Net {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(30);

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    size_t idle = 0;  // threads waiting for a task
};

// Never destroyed: idle threads may still wait on it while the process exits.
Pool* pool = nullptr;

Pool& ThePool() {
    static std::once_flag once;
    std::call_once(once, [] {
        pool = new Pool;
        // A forked child has none of the parent's threads: it starts with a pool of its
        // own (the old one, whose lock a vanished thread may hold, is left alone).
        pthread_atfork(nullptr, nullptr, [] { pool = new Pool; });
    });
    return *pool;
}

void Serve(Pool& p) {
    std::unique_lock guard(p.lock);
    for (;;) {
        ++p.idle;
        bool got = p.wake.wait_for(guard, kIdleLife, [&] { return !p.tasks.empty(); });
        --p.idle;
        if (!got) return;
        std::function<void()> task = std::move(p.tasks.front());
        p.tasks.pop_front();
        guard.unlock();
        task();
        task = nullptr;  // its captures go before the thread counts as idle
        guard.lock();
    }
}

}  // namespace

void RunOnWorker(std::function<void()> task) {
    Pool& p = ThePool();
    std::lock_guard guard(p.lock);
    p.tasks.push_back(std::move(task));
    if (p.idle >= p.tasks.size()) {
        p.wake.notify_one();
    } else {
        std::thread([&p] { Serve(p); }).detach();
    }
}

}  // namespace Brenmoor::Platform::Net
