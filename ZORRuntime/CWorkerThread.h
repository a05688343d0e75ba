// CWorkerThread: one thread of the host (a browser thread), started with a procedure
// and a parameter, joined while the joining thread keeps dispatching its messages.
//
// There is no safe way to kill a thread here: Terminate runs the stop action its owner
// set (a browser thread's: kill its browser), after which the thread's calls fail and
// it ends on its own; the destructor waits for that end. Every member is called from
// the owning thread; the procedure runs on the worker.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::ZORRuntime {

// Dispatches every message waiting for the calling thread's queue, then the quit
// events of the browser objects it owns (their owner queue).
void DispatchWaitingMessages();

class CWorkerThread {
public:
    using Procedure = unsigned (*)(void* parameter);

    CWorkerThread() = default;
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // False with the error text "Current thread still active" while the thread runs,
    // or "Failed to create thread".
    bool Start(Procedure procedure, void* parameter);
    bool IsRunning() const;
    // True when the thread ended within `milliseconds`; dispatches the calling
    // thread's messages every ten milliseconds meanwhile.
    bool Join(DWORD milliseconds);
    // When running: the stop action (see above).
    void Terminate();
    void SetStopAction(std::function<void()> action) { stopAction_ = std::move(action); }

    const std::u16string& GetErrorText() const { return errorText_; }
    DWORD GetThreadId() const { return threadId_; }

private:
    void Reap();

    HANDLE thread_ = nullptr;  // the platform's thread, signalled when it ended
    std::atomic<DWORD> threadId_{0};
    std::u16string errorText_;
    std::function<void()> stopAction_;
};

}  // namespace Brenmoor::ZORRuntime
