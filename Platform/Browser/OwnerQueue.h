// Per-thread queues of tasks posted from other threads, for objects that belong to
// one thread (apartment objects) but learn of events on a reader thread.
//
// A thread gets its queue by calling EnsureOwnerQueue (an object does so when it is
// created); PostToOwner appends a task to a thread's queue and fails when the thread
// has none (it ended); DispatchOwnerTasks runs the calling thread's waiting tasks, in
// order, including tasks posted while it runs. A thread that waits for such events
// (a browser thread's message loop, a test) calls DispatchOwnerTasks as part of
// dispatching its messages. The queue goes when its thread ends, with its tasks.
// All functions are thread-safe; tasks run on their owner thread only.
#pragma once

#include <functional>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

using OwnerTask = std::function<void()>;

// The calling thread's id after making sure it has a queue.
PLATFORM_API DWORD EnsureOwnerQueue();
PLATFORM_API bool PostToOwner(DWORD threadId, OwnerTask task);
// Runs the calling thread's waiting tasks; returns how many ran.
PLATFORM_API int DispatchOwnerTasks();

}  // namespace Brenmoor::Platform
