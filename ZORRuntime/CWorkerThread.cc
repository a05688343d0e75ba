// CWorkerThread: the platform's thread underneath, with the host's cooperative stop.

#include "ZORRuntime/CWorkerThread.h"

#include <algorithm>
#include <chrono>

#include "Platform/Browser/OwnerQueue.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Kernel/Thread.h"

namespace Brenmoor::ZORRuntime {

void DispatchWaitingMessages() {
    MSG msg;
    // The quit stays posted once it came: leave it for the thread's own loop.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    Platform::EnsureOwnerQueue();
    Platform::DispatchOwnerTasks();
}

CWorkerThread::~CWorkerThread() { Reap(); }

void CWorkerThread::Reap() {
    if (thread_ == nullptr) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

bool CWorkerThread::Start(Procedure procedure, void* parameter) {
    if (IsRunning()) {
        errorText_ = u"Current thread still active";
        return false;
    }
    Reap();
    thread_ = Platform::StartThread([this, procedure, parameter] {
        threadId_ = GetCurrentThreadId();
        procedure(parameter);
    });
    if (thread_ == nullptr) {
        errorText_ = u"Failed to create thread";
        return false;
    }
    return true;
}

bool CWorkerThread::IsRunning() const {
    return thread_ != nullptr && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT;
}

bool CWorkerThread::Join(DWORD milliseconds) {
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes sure the caller has a queue
    Platform::EnsureOwnerQueue();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (!IsRunning()) {
            Reap();
            return true;
        }
        DispatchWaitingMessages();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Ends at once when the thread does, else in time for the next messages.
        WaitForSingleObject(thread_, static_cast<DWORD>(std::min<long long>(left.count(), 10)));
    }
}

void CWorkerThread::Terminate() {
    if (IsRunning() && stopAction_) stopAction_();
}

}  // namespace Brenmoor::ZORRuntime
