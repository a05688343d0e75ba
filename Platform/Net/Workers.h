// Threads for exchanges that run while their caller goes on (asynchronous requests).
#pragma once

#include <functional>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform::Net {

// Runs the task on an idle thread of the process's pool, or on a new one when every
// thread is busy, so that tasks never wait for one another. A thread left idle for a
// while ends. Completion is the task's own business.
PLATFORM_API void RunOnWorker(std::function<void()> task);

}  // namespace Brenmoor::Platform::Net
