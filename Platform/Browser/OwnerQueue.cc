// Owner queues: a registry of per-thread task lists keyed by thread id.

#include "Platform/Browser/OwnerQueue.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Kernel/Kernel.h"

namespace Brenmoor::Platform {
namespace {

// Lets one thread hand work to another by thread id. The registry mutex guards the map from ids to
// queues, and each queue's own mutex guards its tasks, so tasks are appended without holding up
// the whole registry. The owner dispatches through its thread-local pointer and needs no registry
// lock. Shared ownership keeps a queue valid for a poster that looked it up just before its thread
// ended.
struct Queue {
    std::mutex mutex;
    std::deque<OwnerTask> tasks;
};

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<DWORD, std::shared_ptr<Queue>>& Registry() {
    // The map is never deleted, so a thread that ends while statics are being destroyed can still
    // erase its entry.
    static auto* registry = new std::map<DWORD, std::shared_ptr<Queue>>();
    return *registry;
}

// Removes the thread's queue when the thread ends.
struct ThreadQueue {
    std::shared_ptr<Queue> queue;
    DWORD thread = 0;
    ~ThreadQueue() {
        if (!queue) return;
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().erase(thread);
    }
};

thread_local ThreadQueue t_queue;

}  // namespace

DWORD EnsureOwnerQueue() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<Queue>();
        t_queue.thread = GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry()[t_queue.thread] = t_queue.queue;
    }
    return t_queue.thread;
}

bool PostToOwner(DWORD threadId, OwnerTask task) {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto found = Registry().find(threadId);
        if (found == Registry().end()) return false;
        queue = found->second;
    }
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->tasks.push_back(std::move(task));
    return true;
}

int DispatchOwnerTasks() {
    if (!t_queue.queue) return 0;
    int ran = 0;
    for (;;) {
        OwnerTask task;
        {
            std::lock_guard<std::mutex> lock(t_queue.queue->mutex);
            if (t_queue.queue->tasks.empty()) return ran;
            task = std::move(t_queue.queue->tasks.front());
            t_queue.queue->tasks.pop_front();
        }
        // Runs with no lock held, so a task may post to this same queue without deadlock.
        task();
        ++ran;
    }
}

}  // namespace Brenmoor::Platform
