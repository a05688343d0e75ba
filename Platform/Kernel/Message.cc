/*
 * Checks the arguments of the public message functions, turns failures into a last error and a
 * result, and leaves the work to a ThreadQueue. Reading, timers and the quit use the calling
 * thread's own queue; posts and tasks look up the target's queue by thread id. GetMessage
 * alternates between looking and sleeping, while RunOnThread shares a Task with the target thread
 * and sleeps until its state leaves kWaiting.
 */
#include "Platform/Kernel/Message.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/MessageQueue.h"
#include "Platform/Text/Time.h"
#include "Platform/Windows/WindowInternal.h"

using namespace Brenmoor::Platform::MessageDetail;
namespace KernelDetail = Brenmoor::Platform::KernelDetail;

namespace {

// Null, or HWND(-1) ("thread messages only"): the only windows there are.
bool IsThreadWindow(HWND hwnd) {
    return hwnd == nullptr || hwnd == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
}

template <typename T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

}  // namespace

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return Brenmoor::Platform::PostMessageToThread(
        threadId, MSG{nullptr, message, wParam, lParam, 0, {0, 0}});
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (msg == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsThreadWindow(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    std::optional<MSG> found = OwnQueue().Peek(filterMin, filterMax, (remove & PM_REMOVE) != 0);
    if (!found) return FALSE;
    *msg = *found;
    return TRUE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) return Fail(ERROR_INVALID_PARAMETER, -1);
    if (!IsThreadWindow(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, -1);
    ThreadQueue& queue = OwnQueue();
    for (;;) {
        if (std::optional<MSG> found = queue.Peek(filterMin, filterMax, true)) {
            *msg = *found;
            // The quit is copied out as well, so the caller finds the exit code in wParam.
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        // Watches with the filter Peek just used: a queued message outside it must not count as
        // input, or the wait would end at once and this loop would spin.
        queue.Watch(QS_ALLINPUT, filterMin, filterMax);
        KernelDetail::WaitForHandles(0, nullptr, false, INFINITE, &queue);
    }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
    if (msg != nullptr && msg->hwnd != nullptr)
        return Brenmoor::Platform::WindowDetail::DispatchToWindow(*msg);
    if (msg == nullptr || msg->message != WM_TIMER || msg->lParam == 0) return 0;
    ThreadQueue* queue = OwnQueueIfAny();
    // A proc runs only when the thread's timer table and the message agree on it. A message whose
    // timer was killed finds null, and one whose timer was given another proc fails the
    // comparison.
    TIMERPROC proc = queue == nullptr ? nullptr : queue->TimerProc(msg->wParam);
    if (proc != nullptr && reinterpret_cast<LPARAM>(proc) == msg->lParam)
        proc(nullptr, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
}

void PostQuitMessage(int exitCode) { OwnQueue().PostQuit(exitCode); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (hwnd != nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE, UINT_PTR{0});
    // The clamp turns an elapse of 0 into 10 ms.
    return OwnQueue().SetTimer(id, std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM),
                               proc);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd != nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    ThreadQueue* queue = OwnQueueIfAny();
    if (queue == nullptr || !queue->KillTimer(id)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    ThreadQueue& queue = OwnQueue();
    queue.Watch(wakeMask, 0, 0);
    return KernelDetail::WaitForHandles(count, handles, waitAll != FALSE, milliseconds, &queue);
}

namespace Brenmoor::Platform {

BOOL PostMessageToThread(DWORD threadId, const MSG& msg) {
    // The shared pointer keeps the queue alive if its thread ends now; Post then finds it closed
    // and reports the same error as for a thread without a queue.
    std::shared_ptr<ThreadQueue> queue = QueueOf(threadId);
    if (queue == nullptr) return Fail(ERROR_INVALID_THREAD_ID, FALSE);
    MSG stamped = msg;
    stamped.time = GetTickCount();
    DWORD error = queue->Post(stamped);
    return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

bool PostTaskToThread(DWORD threadId, std::function<void()> task) {
    std::shared_ptr<ThreadQueue> queue = QueueOf(threadId);
    auto sent = std::make_shared<Task>();
    sent->work = std::move(task);
    if (queue == nullptr || queue->Send(sent) != ERROR_SUCCESS)
        return Fail(ERROR_INVALID_THREAD_ID, false);
    return true;
}

bool RunOnThread(DWORD threadId, std::function<void()> task) {
    // Run directly, the task needs no queue, and its exception passes straight to the caller.
    if (threadId == GetCurrentThreadId()) {
        task();
        return true;
    }
    std::shared_ptr<ThreadQueue> target = QueueOf(threadId);
    auto sent = std::make_shared<Task>();
    sent->work = std::move(task);
    if (target == nullptr || target->Send(sent) != ERROR_SUCCESS)
        return Fail(ERROR_INVALID_THREAD_ID, false);
    target.reset();  // the queue may go while we wait; the task is told so
    ThreadQueue* own = OwnQueueIfAny();
    std::atomic_ref<std::uint32_t> state(sent->state);
    for (;;) {
        std::uint32_t* words[2] = {&sent->state, own != nullptr ? own->ChangeWord() : nullptr};
        std::uint32_t values[2] = {Task::kWaiting, 0};
        if (own != nullptr) {
            // Read before RunTasks, so that a task arriving after the queue was found empty is not
            // missed: if the word was 5 here and Send makes it 6, the wait below still expects 5
            // and does not sleep on it.
            values[1] = std::atomic_ref<std::uint32_t>(*words[1]).load();
            own->RunTasks();
        }
        // Checked after RunTasks, because the target may have finished while tasks ran here.
        if (state.load() != Task::kWaiting) break;
        KernelDetail::WaitOnWords(words, values, own != nullptr ? 2 : 1,
                                  std::chrono::steady_clock::time_point::max());
    }
    if (state.load() == Task::kDropped) return Fail(ERROR_INVALID_THREAD_ID, false);
    // The error is taken out of the task, so that the queue's thread, which may hold the
    // task longest, never lets go of an exception this thread is still handling: its
    // reference count is the C++ runtime's, which ThreadSanitizer does not see, and it
    // would take that thread's free for a race with this one's reading of the exception.
    if (sent->error) std::rethrow_exception(std::exchange(sent->error, nullptr));
    return true;
}

}  // namespace Brenmoor::Platform
