// CWorkerThread: the one worker thread of a Synchronise object.
//
// Begin starts a procedure on a new thread unless the previous one still runs ("Current
// thread still active"; "Failed to create thread" when the system refuses). Join waits
// up to a time for the thread to end, without polling. There is no way to kill a
// thread: a worker that does not end in time is detached by the owner and finishes on
// the references it holds (the procedure must own everything it uses). The destructor
// detaches a thread that still runs and joins one that has ended.
//
// Thread-safety: the object is used by its owner's thread only.
#pragma once

#include <functional>
#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Tidewell {

class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // False with the reason in LastError when no thread was started.
    bool Begin(std::function<void()> procedure);
    bool IsRunning() const;
    // True as soon as the thread is not running; false when `milliseconds` ran out (a
    // time of 0 or less fails at once while it runs).
    bool Join(LONG milliseconds);
    // Lets a thread that still runs go on alone.
    void Detach();
    std::u16string LastError() const { return lastError_; }

private:
    HANDLE thread_ = nullptr;  // the platform's thread, signalled when it ended
    std::u16string lastError_;
};

}  // namespace Brenmoor::Tidewell
