#include "Platform/Kernel/Message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Time.h"

namespace {

using namespace std::chrono_literals;
using Brenmoor::Platform::RunOnThread;

// A thread that makes its queue, reports its id, then runs `body`.
class QueueThread {
public:
    explicit QueueThread(std::function<void()> body) {
        std::promise<DWORD> started;
        std::future<DWORD> id = started.get_future();
        thread_ = std::thread([&started, body = std::move(body)] {
            MSG msg;
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            started.set_value(GetCurrentThreadId());
            body();
        });
        id_ = id.get();
    }
    ~QueueThread() {
        if (thread_.joinable()) thread_.join();
    }
    DWORD Id() const { return id_; }
    void Join() { thread_.join(); }

private:
    std::thread thread_;
    DWORD id_ = 0;
};

// Runs GetMessage/DispatchMessage until WM_QUIT; the exit code.
int RunLoop(const std::function<void(const MSG&)>& seen = nullptr) {
    MSG msg;
    BOOL r;
    while ((r = GetMessage(&msg, nullptr, 0, 0)) != 0) {
        EXPECT_NE(r, -1);
        if (seen) seen(msg);
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    EXPECT_EQ(msg.message, WM_QUIT);
    return static_cast<int>(msg.wParam);
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { CloseHandle(h); }
    operator HANDLE() const { return h; }
};

TEST(MessageQueue, PostedMessagesComeInOrderThroughTheFilter) {
    std::vector<UINT> got;
    int exitCode = 0;
    std::promise<void> posted;
    QueueThread loop([&] {
        posted.get_future().wait();
        MSG msg;
        // A filter picks the later message first; PM_NOREMOVE leaves it.
        ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
        EXPECT_EQ(msg.wParam, 20u);
        ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
        EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, nullptr);
        exitCode = RunLoop([&](const MSG& m) { got.push_back(m.message); });
    });
    EXPECT_TRUE(PostThreadMessage(loop.Id(), WM_USER + 1, 10, 0));
    EXPECT_TRUE(PostThreadMessage(loop.Id(), WM_USER + 2, 20, 0));
    EXPECT_TRUE(PostThreadMessage(loop.Id(), WM_USER + 3, 30, 0));
    // A quit posted by another thread comes after what was posted before it.
    EXPECT_TRUE(PostThreadMessage(loop.Id(), WM_QUIT, 7, 0));
    posted.set_value();
    loop.Join();
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
    EXPECT_EQ(exitCode, 7);
    // The thread ended: its queue went with it.
    EXPECT_FALSE(PostThreadMessage(loop.Id(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, BadTargetsWindowsAndAFullQueueFail) {
    std::thread([] {
        // A thread without a queue cannot be posted to.
        DWORD self = GetCurrentThreadId();
        EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
        MSG msg;
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        HWND window = reinterpret_cast<HWND>(0x1234);
        EXPECT_FALSE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_EQ(GetMessage(&msg, window, 0, 0), -1);
        EXPECT_EQ(SetTimer(window, 1, 100, nullptr), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        // The queue holds 10,000 posted messages, no more; nothing is lost.
        for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostThreadMessage(self, WM_USER, i, 0));
        EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        int count = 0;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) EXPECT_EQ(msg.wParam, WPARAM(count++));
        EXPECT_EQ(count, 10000);
    }).join();
}

TEST(MessageQueue, QuitEndsEveryNestedLoop) {
    std::vector<std::string> trace;
    int outerCode = -1;
    QueueThread loop([&] {
        outerCode = RunLoop([&](const MSG& m) {
            if (m.message != WM_USER) return;
            trace.push_back("outer");
            // A nested loop, as a modal wait runs one: it ends on the quit and so
            // does the loop around it.
            PostQuitMessage(3);
            PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0);
            int innerCode = RunLoop([&](const MSG& n) {
                if (n.message == WM_USER + 1) trace.push_back("posted before quit");
            });
            trace.push_back("inner ended " + std::to_string(innerCode));
            // Nested dispatch that merely drains the queue still finds the quit posted.
            MSG msg;
            EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
            EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
        });
    });
    PostThreadMessage(loop.Id(), WM_USER, 0, 0);
    loop.Join();
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "posted before quit", "inner ended 3"}));
    EXPECT_EQ(outerCode, 3);
}

std::atomic<int> ticks{0};
void CountTick(HWND, UINT message, UINT_PTR id, DWORD) {
    EXPECT_EQ(message, WM_TIMER);
    if (++ticks == 3) {
        EXPECT_TRUE(KillTimer(nullptr, id));
        PostQuitMessage(0);
    }
}
void MustNotRun(HWND, UINT, UINT_PTR, DWORD) { ADD_FAILURE() << "a forged timer message ran"; }

TEST(MessageQueue, TimersFallDueInTheLoopAndStopWhenKilled) {
    std::thread([] {
        ticks = 0;
        UINT_PTR counted = SetTimer(nullptr, 0, 10, CountTick);
        ASSERT_NE(counted, 0u);
        // A timer without a proc arrives as WM_TIMER with its id; giving its id again
        // replaces it rather than adding a second one.
        UINT_PTR plain = SetTimer(nullptr, 0, 0, nullptr);
        ASSERT_NE(plain, counted);
        EXPECT_EQ(SetTimer(nullptr, plain, 15, nullptr), plain);
        int plainTicks = 0;
        // A posted WM_TIMER naming a proc the thread never registered calls nothing.
        PostThreadMessage(GetCurrentThreadId(), WM_TIMER, counted,
                          reinterpret_cast<LPARAM>(&MustNotRun));
        RunLoop([&](const MSG& m) {
            if (m.message == WM_TIMER && m.wParam == plain) ++plainTicks;
        });
        EXPECT_EQ(ticks, 3);
        EXPECT_GE(plainTicks, 1);
        EXPECT_TRUE(KillTimer(nullptr, plain));
        EXPECT_FALSE(KillTimer(nullptr, plain));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        // Killed timers produce nothing more.
        Sleep(30);
        MSG msg;
        EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    }).join();
}

TEST(MessageQueue, MsgWaitEndsForObjectsInputOrTime) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread([&] {
        const HANDLE handles[] = {event};
        MSG msg;
        // Nothing waiting: the time runs out.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
        // A message posted from elsewhere during the wait ends it with the count.
        DWORD self = GetCurrentThreadId();
        std::thread poster([self] {
            Sleep(20);
            PostThreadMessage(self, WM_USER, 0, 0);
        });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, Brenmoor::Testing::kPatienceMs,
                                            QS_ALLINPUT),
                  WAIT_OBJECT_0 + 1);
        poster.join();
        // A message already seen but left in the queue still counts.
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
        // ... unless the mask leaves posted messages out.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);
        // The object comes first; waiting for all needs the input as well.
        SetEvent(event);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, TRUE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, TRUE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
        // A timer wakes a wait that watches timers, with no object at all.
        UINT_PTR timer = SetTimer(nullptr, 0, 30, nullptr);
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0);
        KillTimer(nullptr, timer);
        // Bad arguments.
        const HANDLE bad[] = {nullptr};
        EXPECT_EQ(MsgWaitForMultipleObjects(1, bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS, event);
        EXPECT_EQ(
            MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0, QS_ALLINPUT),
            WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }).join();
}

TEST(MessageQueue, RunOnThreadRunsThereAndWaits) {
    QueueThread loop([] { RunLoop(); });
    DWORD ranOn = 0;
    ASSERT_TRUE(RunOnThread(loop.Id(), [&] { ranOn = GetCurrentThreadId(); }));
    EXPECT_EQ(ranOn, loop.Id());
    // An exception that leaves the task reaches the caller; the loop goes on.
    EXPECT_THROW(RunOnThread(loop.Id(), [] { throw std::runtime_error("task failed"); }),
                 std::runtime_error);
    // On the calling thread itself the task runs at once.
    ASSERT_TRUE(RunOnThread(GetCurrentThreadId(), [&] { ranOn = GetCurrentThreadId(); }));
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    // Two queue threads running tasks on each other do not deadlock: the one waiting
    // runs the task sent to it meanwhile.
    bool nested = false;
    std::thread([&] {
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const DWORD caller = GetCurrentThreadId();
        ASSERT_TRUE(RunOnThread(loop.Id(), [&] {
            EXPECT_TRUE(RunOnThread(caller, [&] { nested = GetCurrentThreadId() == caller; }));
        }));
    }).join();
    EXPECT_TRUE(nested);
    PostThreadMessage(loop.Id(), WM_QUIT, 0, 0);
}

TEST(MessageQueue, RunOnThreadFailsWhenTheQueueIsGone) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // A thread that never looks at its queue again and ends with the task still waiting.
    QueueThread idle([released] { released.wait(); });
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread sender([&] {
        result = RunOnThread(idle.Id(), [&] { ran = true; }) ? 1 : 0;
        if (result == 0) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
        }
    });
    Sleep(20);
    release.set_value();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
    idle.Join();
    EXPECT_FALSE(RunOnThread(idle.Id(), [] {}));
}

TEST(MessageQueue, PostedTasksRunThereInOrderWithSentOnesAndBeforePostedMessages) {
    std::vector<int> order;  // touched by the owner thread only
    const DWORD owner = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue
    ASSERT_TRUE(PostThreadMessage(owner, WM_USER, 0, 0));
    std::thread([&] {
        EXPECT_TRUE(Brenmoor::Platform::PostTaskToThread(owner, [&] { order.push_back(1); }));
        EXPECT_TRUE(Brenmoor::Platform::PostTaskToThread(owner, [&] { order.push_back(2); }));
    }).join();
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));  // run before the posted message came out

    QueueThread ended([] {});
    ended.Join();
    EXPECT_FALSE(Brenmoor::Platform::PostTaskToThread(ended.Id(), [] {}));
}

}  // namespace
