// TerminationRequests: the requests to end the process (SIGTERM and SIGINT) turned
// into an ordinary call, for programs that end in order (a server that stops serving,
// a host that runs its Exit command).
//
// No handler is involved. The program calls BlockTerminationSignals first in main,
// before any thread starts, so every thread (a library's too) inherits a mask that
// blocks both signals: a request sent to the process then waits there, never cutting
// into a thread, until the object reads it on a thread of its own and calls
// `onRequest` there, so the call may lock, allocate or log, and the request is seen
// whatever the other threads wait in. A request that came before the object was made
// is delivered once it is; one that arrives while the call runs is delivered after it.
// Programs started with StartDetached and the browser get an empty mask back.
//
// The destructor returns once the call in progress has; it then unblocks the signals
// in the destroying thread, so from then on they act as their dispositions say (by
// default they end the process), a request still waiting included.
//
// One object at a time in a process: constructing a second one while the first lives,
// or one in a thread that does not block the signals, throws std::logic_error; failing
// to set up throws std::system_error. Construct and destroy on one thread;
// `onRequest` must not destroy the object.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts
// from then on.
PLATFORM_API void BlockTerminationSignals();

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
