// Inside the thread message queues (Message.h): one thread's queue and the
// process-wide table of queues by thread id. Not for use outside Message*.cc.
//
// Posted messages, tasks and the quit are guarded by the queue's mutex, since any
// thread may add them; timers belong to the owning thread and are touched by it alone.
// Every change another thread makes bumps the change word, on which the owner sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Kernel/KernelShared.h"
#include "Platform/Kernel/Message.h"

namespace Brenmoor::Platform::MessageDetail {

using Clock = std::chrono::steady_clock;

// A task one thread runs on another's queue, and how it ended.
struct Task {
    enum State : std::uint32_t { kWaiting, kDone, kDropped };
    std::function<void()> work;
    std::exception_ptr error;
    std::uint32_t state = kWaiting;  // futex word the sender sleeps on
};

struct Timer {
    UINT elapse;
    TIMERPROC proc;
    Clock::time_point due;
};

class ThreadQueue final : public KernelDetail::WaitSource {
public:
    explicit ThreadQueue(DWORD threadId) : threadId_(threadId) {}

    DWORD ThreadId() const { return threadId_; }

    // From any thread. ERROR_SUCCESS, or why nothing was queued.
    DWORD Post(const MSG& msg);
    DWORD Send(const std::shared_ptr<Task>& task);
    void PostQuit(int exitCode);
    // Drops the waiting tasks and refuses new ones; called when the owner ends.
    void Close();

    // The owning thread only.
    void RunTasks();
    std::optional<MSG> Peek(UINT filterMin, UINT filterMax, bool remove);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc);
    bool KillTimer(UINT_PTR id);
    // The proc of the thread's timer `id`, null when there is none.
    TIMERPROC TimerProc(UINT_PTR id) const;
    // What the next wait watches for: input of `wakeMask` that passes the filter.
    void Watch(DWORD wakeMask, UINT filterMin, UINT filterMax);

    std::uint32_t* ChangeWord() override { return &change_; }
    bool Ready() override;
    Clock::time_point ReadyAt() override;

private:
    void Changed();
    std::optional<MSG> TakePosted(UINT filterMin, UINT filterMax, bool remove);
    std::optional<MSG> DueTimer(bool remove);

    const DWORD threadId_;
    std::mutex mutex_;
    std::deque<MSG> posted_;
    std::deque<std::shared_ptr<Task>> tasks_;
    bool quit_ = false;
    int exitCode_ = 0;
    bool closed_ = false;
    std::uint32_t change_ = 0;
    std::map<UINT_PTR, Timer> timers_;
    UINT_PTR nextTimerId_ = 1;
    DWORD wakeMask_ = QS_ALLINPUT;
    UINT filterMin_ = 0;
    UINT filterMax_ = 0;
};

// The calling thread's queue, made at the first call.
ThreadQueue& OwnQueue();
// The calling thread's queue when it has one, else null.
ThreadQueue* OwnQueueIfAny();
// The queue of thread `threadId`, null when it has none.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId);

}  // namespace Brenmoor::Platform::MessageDetail
