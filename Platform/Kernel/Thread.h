// Threads of the process: the one way the system starts a thread of its own.
//
// StartThread runs a procedure on a new thread and returns the thread's handle, a
// HandleObject (Handle.h) that is signalled once the procedure has returned and
// everything it captured is destroyed: WaitForSingleObject on it waits for that
// (without polling), with a time limit or without. CloseHandle on a thread that has
// ended joins it; on one that still runs, it lets the thread finish alone (there is
// no safe way to kill a thread), so a procedure must own everything it uses. The
// procedure must not throw.
//
// Thread-safe; a handle may be waited on by several threads but closed only once.
#pragma once

#include <functional>

#include "Platform/Base/Handle.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The new thread's handle, or null with ERROR_NOT_ENOUGH_MEMORY when the system
// refuses another thread.
PLATFORM_API HANDLE StartThread(std::function<void()> procedure);

// How many threads the machine runs at once (at least 1).
PLATFORM_API unsigned ProcessorCount();

}  // namespace Brenmoor::Platform
