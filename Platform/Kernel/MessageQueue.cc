/*
 * Keeps one queue per thread and a process-wide table that finds it by thread id. Other threads
 * add messages and tasks under the queue's mutex, then bump the change word to wake the owner,
 * which takes them out through Peek. Before the owner sleeps, Watch stores what it waits for, and
 * Ready and ReadyAt answer from that. When the thread ends, its queue leaves the table and is
 * closed, which releases senders still waiting.
 */
#include "Platform/Kernel/MessageQueue.h"

#include <unistd.h>

#include <atomic>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform::MessageDetail {
namespace {

// The platform's limit of posted messages in one queue.
constexpr std::size_t kMostPosted = 10000;

// Both ends of the range count. 0, 0 lets everything through, but a maximum of 0 alone does not:
// 5, 0 passes no message.
bool Passes(UINT message, UINT filterMin, UINT filterMax) {
    return (filterMin == 0 && filterMax == 0) || (filterMin <= message && message <= filterMax);
}

MSG Message(UINT message, WPARAM wParam, LPARAM lParam) {
    return MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
}

struct Registry {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

// Never destroyed: threads may end (and unregister) while the process exits.
Registry& Queues() {
    static Registry* registry = new Registry;
    return *registry;
}

// Holds the thread's queue; unregisters and closes it when the thread ends. A
// forked child's copy belongs to the parent's thread and is left alone.
struct Owner {
    std::shared_ptr<ThreadQueue> queue;
    pid_t pid = 0;

    bool Holds() const { return queue != nullptr && pid == ::getpid(); }

    ~Owner() {
        if (!Holds()) return;
        {
            Registry& registry = Queues();
            std::lock_guard lock(registry.mutex);
            auto found = registry.queues.find(queue->ThreadId());
            if (found != registry.queues.end() && found->second == queue)
                registry.queues.erase(found);
        }
        // Needed even though the queue has left the table: a thread that looked it up earlier may
        // still hold it and try to post.
        queue->Close();
    }
};

thread_local Owner owner;

}  // namespace

void ThreadQueue::Changed() {
    // The bump comes before the wake, so an owner that read the old value but is not yet asleep
    // can tell that something changed.
    std::atomic_ref<std::uint32_t>(change_).fetch_add(1);
    KernelDetail::WakeAll(&change_);
}

DWORD ThreadQueue::Post(const MSG& msg) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return ERROR_INVALID_THREAD_ID;
        // The quit is a flag, not a queue entry, so a full queue still accepts it and a second
        // quit only replaces the exit code.
        if (msg.message == WM_QUIT) {
            quit_ = true;
            exitCode_ = static_cast<int>(msg.wParam);
        } else if (posted_.size() >= kMostPosted) {
            return ERROR_NOT_ENOUGH_QUOTA;
        } else {
            posted_.push_back(msg);
        }
    }
    Changed();
    return ERROR_SUCCESS;
}

DWORD ThreadQueue::Send(const std::shared_ptr<Task>& task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return ERROR_INVALID_THREAD_ID;
        tasks_.push_back(task);
    }
    Changed();
    return ERROR_SUCCESS;
}

void ThreadQueue::PostQuit(int exitCode) {
    Post(Message(WM_QUIT, static_cast<WPARAM>(exitCode), 0));
}

namespace {
void Finish(Task& task, Task::State state) {
    std::atomic_ref<std::uint32_t>(task.state).store(state);
    KernelDetail::WakeAll(&task.state);
}
}  // namespace

void ThreadQueue::Close() {
    std::deque<std::shared_ptr<Task>> dropped;
    {
        // Setting the flag and taking the tasks under one lock leaves a racing Send two outcomes:
        // its task is dropped here, or it is refused. Otherwise a sender could sleep for good on a
        // task that no thread will run.
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    for (const auto& task : dropped) Finish(*task, Task::kDropped);
}

void ThreadQueue::RunTasks() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            // A task is popped under the lock but run outside it, so it may post or send to this
            // very queue, and a nested RunTasks does not run it twice.
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task->work();
        } catch (...) {
            task->error = std::current_exception();
        }
        Finish(*task, Task::kDone);
    }
}

std::optional<MSG> ThreadQueue::TakePosted(UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard lock(mutex_);
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (!Passes(it->message, filterMin, filterMax)) continue;
        MSG msg = *it;
        if (remove) posted_.erase(it);
        return msg;
    }
    if (quit_ && Passes(WM_QUIT, filterMin, filterMax))
        return Message(WM_QUIT, static_cast<WPARAM>(exitCode_), 0);
    return std::nullopt;
}

std::optional<MSG> ThreadQueue::DueTimer(bool remove) {
    const Clock::time_point now = Clock::now();
    auto first = timers_.end();
    // Finds the timer overdue longest; on a tie the strict comparison keeps the lower id, since
    // the map is ordered by id.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= now && (first == timers_.end() || it->second.due < first->second.due))
            first = it;
    if (first == timers_.end()) return std::nullopt;
    // Missed periods are not made up: a 10 ms timer due at 100 and taken at 135 is next due at
    // 145. Without `remove` it stays due.
    if (remove) first->second.due = now + std::chrono::milliseconds(first->second.elapse);
    return Message(WM_TIMER, first->first, reinterpret_cast<LPARAM>(first->second.proc));
}

std::optional<MSG> ThreadQueue::Peek(UINT filterMin, UINT filterMax, bool remove) {
    RunTasks();
    if (auto msg = TakePosted(filterMin, filterMax, remove)) return msg;
    if (Passes(WM_TIMER, filterMin, filterMax)) return DueTimer(remove);
    return std::nullopt;
}

UINT_PTR ThreadQueue::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    // An id that names no timer of this thread is not used: on a new queue, asking for 77 returns
    // 1. The loop skips 0, which callers read as failure, and ids still taken once the counter has
    // wrapped.
    if (id == 0 || timers_.count(id) == 0) {
        while (nextTimerId_ == 0 || timers_.count(nextTimerId_) != 0) ++nextTimerId_;
        id = nextTimerId_++;
    }
    timers_[id] = Timer{elapse, proc, Clock::now() + std::chrono::milliseconds(elapse)};
    return id;
}

bool ThreadQueue::KillTimer(UINT_PTR id) { return timers_.erase(id) != 0; }

TIMERPROC ThreadQueue::TimerProc(UINT_PTR id) const {
    auto found = timers_.find(id);
    return found == timers_.end() ? nullptr : found->second.proc;
}

void ThreadQueue::Watch(DWORD wakeMask, UINT filterMin, UINT filterMax) {
    wakeMask_ = wakeMask;
    filterMin_ = filterMin;
    filterMax_ = filterMax;
}

bool ThreadQueue::Ready() {
    {
        std::lock_guard lock(mutex_);
        if ((wakeMask_ & QS_SENDMESSAGE) != 0 && !tasks_.empty()) return true;
        if ((wakeMask_ & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) {
            if (quit_ && Passes(WM_QUIT, filterMin_, filterMax_)) return true;
            for (const MSG& msg : posted_)
                if (Passes(msg.message, filterMin_, filterMax_)) return true;
        }
    }
    // Timers need no lock, being the owner's alone. When none is watched ReadyAt gives max, which
    // does not count as due.
    return ReadyAt() <= Clock::now();
}

// A timer falling due does not bump the change word, so a wait has to learn the moment from here.
Clock::time_point ThreadQueue::ReadyAt() {
    Clock::time_point first = Clock::time_point::max();
    if ((wakeMask_ & QS_TIMER) == 0 || !Passes(WM_TIMER, filterMin_, filterMax_)) return first;
    for (const auto& [id, timer] : timers_) first = std::min(first, timer.due);
    return first;
}

ThreadQueue& OwnQueue() {
    if (owner.Holds()) return *owner.queue;
    // Also reached in a forked child, whose copied owner still has the parent's pid: the child
    // gets a queue of its own.
    owner.queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    owner.pid = ::getpid();
    Registry& registry = Queues();
    std::lock_guard lock(registry.mutex);
    registry.queues[owner.queue->ThreadId()] = owner.queue;
    return *owner.queue;
}

ThreadQueue* OwnQueueIfAny() { return owner.Holds() ? owner.queue.get() : nullptr; }

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
    Registry& registry = Queues();
    std::lock_guard lock(registry.mutex);
    auto found = registry.queues.find(threadId);
    return found == registry.queues.end() ? nullptr : found->second;
}

}  // namespace Brenmoor::Platform::MessageDetail
