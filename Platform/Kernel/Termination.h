// TerminationRequests: the requests to end the process (SIGTERM and SIGINT) turned
// into an ordinary call, for programs that end in order (a server that stops serving,
// a host that runs its Exit command).
//
// While the object lives, those signals no longer end the process: each one calls
// `onRequest` on a thread the object owns, so the call may lock, allocate or log
// (nothing runs inside the signal handler but a write to a pipe). A request that
// arrives while the call runs is delivered after it. The dispositions in force
// before are restored when the object is destroyed, after the call in progress has
// returned; from then on the signals act as before.
//
// One object at a time in a process: constructing a second one while the first
// lives throws std::logic_error; failing to set up throws std::system_error.
// Construct and destroy on one thread; `onRequest` must not destroy the object.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

class PLATFORM_API TerminationRequests {
public:
    explicit TerminationRequests(std::function<void()> onRequest);
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Brenmoor::Platform
