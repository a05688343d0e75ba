/*
 * Runs a procedure on a std::thread and hands out a waitable handle for its end. The thread and
 * the handle share one small state block: the thread sets its flag as the last step, and the
 * handle's wait and destructor read it. Because both own the block, either may go first.
 */
#include "Platform/Kernel/Thread.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Brenmoor::Platform {
namespace {

// What the thread and its handle share: the handle may go first.
struct Ending {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;  // guarded by lock
};

// The flag is never cleared, so the handle stays signalled: later waits, and several waiters, all
// succeed.
class ThreadObject final : public HandleObject {
public:
    ThreadObject(std::thread thread, std::shared_ptr<Ending> ending)
        : thread_(std::move(thread)), ending_(std::move(ending)) {}
    ~ThreadObject() override {
        // A joinable std::thread that is destroyed ends the program, so each branch settles it.
        // The wait of 0 only asks whether the flag is set.
        if (Wait(0) == WAIT_OBJECT_0) {
            thread_.join();  // it is past its procedure: the join is short
        } else {
            thread_.detach();
        }
    }

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> hold(ending_->lock);
        // Checked before sleeping and after each wake-up, so an end that came before the wait is
        // seen and a spurious wake-up is not taken for one.
        const auto done = [this] { return ending_->done; };
        if (milliseconds == INFINITE) {
            ending_->ended.wait(hold, done);
        } else if (!ending_->ended.wait_for(hold, std::chrono::milliseconds(milliseconds), done)) {
            return WAIT_TIMEOUT;
        }
        return WAIT_OBJECT_0;
    }

private:
    std::thread thread_;
    std::shared_ptr<Ending> ending_;
};

}  // namespace

HANDLE StartThread(std::function<void()> procedure) {
    auto ending = std::make_shared<Ending>();
    try {
        // `ending` is copied, not moved, since the handle needs it too. `mutable` lets the body
        // clear `procedure`.
        std::thread thread([ending, procedure = std::move(procedure)]() mutable {
            procedure();
            procedure = nullptr;  // what it captured goes before the end is signalled
            {
                std::lock_guard<std::mutex> hold(ending->lock);
                ending->done = true;
            }
            ending->ended.notify_all();
        });
        return new ThreadObject(std::move(thread), std::move(ending));
    } catch (const std::system_error&) {
        // std::thread's constructor reports a refused thread by throwing; callers get it as a null
        // handle and an error code.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// hardware_concurrency() may return 0 when the count is unknown.
unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace Brenmoor::Platform
