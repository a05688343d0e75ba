/*
 * Holds at most one thread handle and learns the thread's state by waiting on it, so no flag is
 * shared with the worker.
 */
#include "Tidewell/CWorkerThread.h"

#include "Platform/Kernel/Thread.h"

namespace Brenmoor::Tidewell {

CWorkerThread::~CWorkerThread() { Detach(); }

bool CWorkerThread::Begin(std::function<void()> procedure) {
    if (IsRunning()) {
        lastError_ = u"Current thread still active";
        return false;
    }
    Detach();  // the previous thread has ended: this joins it
    thread_ = Platform::StartThread(std::move(procedure));
    if (thread_ == nullptr) {
        lastError_ = u"Failed to create thread";
        return false;
    }
    return true;
}

bool CWorkerThread::IsRunning() const {
    return thread_ != nullptr && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT;
}

bool CWorkerThread::Join(LONG milliseconds) {
    if (thread_ == nullptr) return true;
    // Clamped before the cast: -1 as a DWORD would be INFINITE and block until the thread ends.
    const DWORD wait = milliseconds <= 0 ? 0 : static_cast<DWORD>(milliseconds);
    return WaitForSingleObject(thread_, wait) == WAIT_OBJECT_0;
}

void CWorkerThread::Detach() {
    if (thread_ != nullptr) CloseHandle(thread_);
    // Cleared so that a later Detach, such as the destructor's, does not close the handle twice.
    thread_ = nullptr;
}

}  // namespace Brenmoor::Tidewell
