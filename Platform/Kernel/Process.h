// Programs started and left to run on their own.
//
// Thread-safe; safe in a process with threads (the child calls only async-signal-safe
// functions before it executes the program).
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

struct DetachedStart {
    std::string program;            // native path, executed as it stands (no search)
    std::vector<std::string> args;  // after the program's own name, each one argument
    std::string directory;          // working folder; empty: the caller's
    bool quietStreams = false;      // standard streams to /dev/null (else inherited)
};

// Starts the program in a session of its own, as nobody's child here (it leaves no
// zombie and outlives the caller), with every signal unblocked. Returns once it has
// been executed: 0, or the errno of the failed chdir or exec (or of the fork).
PLATFORM_API int StartDetached(const DetachedStart& start);

}  // namespace Brenmoor::Platform
