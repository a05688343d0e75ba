/*
 * Tests hidden windows from inside one process, from a second process and from a raw channel
 * client. The fixture registers one class whose procedure, Record, appends every message it gets
 * to the shared list seen, and the tests compare that list with what they sent. Nothing reaches
 * the procedure from the queue or the channel unless the owner thread pumps, so each test
 * alternates sending with Pump or PumpUntil. The list is cleared before each test, and a test has
 * to destroy its window before TearDown can unregister the class.
 */
#include "Platform/Windows/Window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Windows/Atom.h"

namespace {

using Brenmoor::Platform::MessageSender;
using Brenmoor::Platform::MessageSenderId;

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    MessageSenderId sender;
    DWORD thread;
    std::u16string atomText;  // the text of wParam's atom when it was one
};

std::vector<Seen> seen;  // written by the owner thread only

LRESULT Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Sender and thread are taken here because MessageSender answers only while the procedure
    // runs.
    Seen entry{message, wParam, lParam, MessageSender(), GetCurrentThreadId(), {}};
    // The procedure owns the atom that came with this message: the text is read first, then the
    // atom is deleted, since afterwards the number may no longer name it.
    if (message == 0x401) {
        Brenmoor::Platform::AtomText(static_cast<ATOM>(wParam), &entry.atomText);
        GlobalDeleteAtomW(static_cast<ATOM>(wParam));
    }
    // Recorded before the default handling, which may call this procedure again: WM_CLOSE is
    // listed first and the WM_DESTROY it causes after it.
    seen.push_back(entry);
    // Differs from 0, which SendMessageW also returns when it fails, so 42 proves that the
    // procedure ran.
    if (message == 0x600) return 42;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Record;
        windowClass.lpszClassName = u"TestWindowClass";
        // Also fails when an earlier test left the class registered, since a taken name gives 0.
        ASSERT_NE(RegisterClassW(&windowClass), 0);
    }
    void TearDown() override { UnregisterClassW(u"TestWindowClass", nullptr); }

    // Dispatches what is queued now.
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    // Dispatches until the procedure has seen `message` (bounded).
    static void PumpUntil(UINT message) {
        Brenmoor::Testing::WaitUntil([&] {
            // Waits at most 10 ms for input, so the loop neither spins nor misses its time limit
            // when nothing comes.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            Pump();
            // Looks at the last entry only: if another message is handled after the awaited one in
            // the same Pump, the wait goes on.
            return !seen.empty() && seen.back().message == message;
        });
    }

    Brenmoor::Testing::TestEnvironment environment_;
};

TEST_F(WindowTest, LocalMessagesReachTheProcedureOnTheOwnerThread) {
    // The class was registered in mixed case; creating in lower case and finding in upper case
    // shows that case is ignored.
    HWND hwnd = CreateWindowW(u"testwindowclass", u"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                              CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_CREATE);
    EXPECT_EQ(FindWindowW(u"TESTWINDOWCLASS", nullptr), hwnd);
    EXPECT_EQ(RegisterClassW(nullptr), 0);

    // A message posted here and one sent from another thread: the sent one is handled
    // while this thread pumps, and may come before the posted one or after it.
    ASSERT_TRUE(PostMessageW(hwnd, 0x601, 7, 8));
    // Atomic because the other thread writes it while this one polls; 0 means no answer yet.
    std::atomic<LRESULT> sent{0};
    std::thread other([&] { sent = SendMessageW(hwnd, 0x600, 0, 0); });
    // This thread must pump before it joins: the sender waits in SendMessageW until the procedure
    // has run here, so joining first would block both. The three entries are WM_CREATE, 0x601 and
    // 0x600.
    ASSERT_TRUE(Brenmoor::Testing::WaitUntil([&] {
        Pump();
        return sent != 0 && seen.size() == 3;
    }));
    other.join();
    EXPECT_EQ(sent, 42);
    const auto posted = std::find_if(seen.begin() + 1, seen.end(),
                                     [](const Seen& entry) { return entry.message == 0x601; });
    ASSERT_NE(posted, seen.end());
    EXPECT_EQ(posted->wParam, 7u);
    EXPECT_EQ(posted->lParam, 8);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const Seen& entry) { return entry.message == 0x600; }),
              1);
    for (const Seen& entry : seen) {
        EXPECT_EQ(entry.thread, GetCurrentThreadId());
        EXPECT_EQ(entry.sender, 0);
    }

    EXPECT_FALSE(UnregisterClassW(u"TestWindowClass", nullptr));  // it has a window
    ASSERT_TRUE(PostMessageW(hwnd, 0x601, 0, 0));
    // Runs the procedure directly, so WM_DESTROY is recorded while the 0x601 posted just before is
    // still queued.
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(seen.back().message, WM_DESTROY);
    Pump();  // the message queued before the window went is dropped
    EXPECT_EQ(seen.back().message, WM_DESTROY);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, 0x601, 0, 0));
    EXPECT_EQ(FindWindowW(u"TestWindowClass", nullptr), nullptr);
}

TEST_F(WindowTest, WmCloseAndACreateThatFailsDestroyTheWindow) {
    HWND hwnd =
        CreateWindowW(u"TestWindowClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // No pumping is needed: a message sent from the owner thread runs the procedure at once, and
    // Record passes WM_CLOSE on to DefWindowProcW.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(seen.back().message, WM_DESTROY);
    EXPECT_EQ(CreateWindowW(u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

// The other process: finds the window, posts an application name in an atom, sends
// a pause (its result becomes the exit code) and ends, which closes its connection.
[[noreturn]] void RunSender(const std::u16string& name) {
    HWND hwnd = nullptr;
    if (!Brenmoor::Testing::WaitUntil(
            [&] { return (hwnd = FindWindowW(u"testWINDOWclass", nullptr)) != nullptr; }))
        ::_exit(100);
    ATOM atom = GlobalAddAtomW(name.c_str());
    if (!PostMessageW(hwnd, 0x401, atom, 0)) ::_exit(101);
    // The send follows the post over the same connection, so its return means that the post was
    // handled too, and ending the process cuts nothing off.
    LRESULT paused = SendMessageW(hwnd, 0x600, 0, 0);
    ::_exit(static_cast<int>(paused));
}

TEST_F(WindowTest, AnotherProcessPostsWithAnAtomSendsAndIsToldApartUntilItGoes) {
    // 13 + 600 = 613 units, so the frame has 28 + 1226 = 1254 bytes; the quotes and spaces must
    // arrive unchanged.
    const std::u16string name = u"shop \"north\" " + std::u16string(600, u'x');
    // Forked before the window exists: the child has the class but no window of it, so its
    // FindWindowW has to go to the endpoint.
    const pid_t child = ::fork();
    if (child == 0) RunSender(name);
    HWND hwnd =
        CreateWindowW(u"TestWindowClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    PumpUntil(WM_SENDERGONE);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that failed exits with 100 (no window found) or 101 (post refused) instead of 42.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);

    // WM_CREATE, the post, the send and the notice of the closed connection, in that order.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].message, 0x401u);
    EXPECT_EQ(seen[1].atomText, name);
    EXPECT_EQ(GlobalFindAtomW(name.c_str()), 0);  // the procedure deleted its copy
    EXPECT_EQ(seen[2].message, 0x600u);
    EXPECT_EQ(seen[3].message, static_cast<UINT>(WM_SENDERGONE));
    EXPECT_NE(seen[2].sender, 0);
    EXPECT_EQ(seen[1].sender, seen[2].sender);
    // The notice carries the id in wParam, which is unsigned, hence the cast before comparing.
    EXPECT_EQ(static_cast<MessageSenderId>(seen[3].wParam), seen[2].sender);
    DestroyWindow(hwnd);
}

TEST_F(WindowTest, MalformedRequestsOnTheChannelChangeNothing) {
    HWND hwnd =
        CreateWindowW(u"TestWindowClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Speaks to the endpoint directly, because PostMessageW and SendMessageW produce only
    // well-formed frames. The class name has only letters, so its path needs no escapes.
    Brenmoor::Platform::LocalServerClient client(Brenmoor::Platform::RuntimeFolder() +
                                                 "/window-TESTWINDOWCLASS.sock");
    // The first two are shorter than the 28-byte header. The last is 30 bytes long but claims 9
    // units, which would take 46.
    const std::vector<std::vector<BYTE>> garbage = {
        {},
        {1, 2, 3},
        std::vector<BYTE>(28, 0),                           // delivery 0
        std::vector<BYTE>(28, 0xFF),                        // delivery out of range
        {1, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0,  // a post whose text is longer
         0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a', 0},       // than what came
    };
    for (const auto& request : garbage) {
        std::vector<BYTE> reply;
        EXPECT_EQ(client.Call(request, &reply), E_INVALIDARG) << request.size();
    }
    client.Disconnect();
    PumpUntil(WM_SENDERGONE);
    // Starts at 1 because entry 0 is the WM_CREATE of the window made above.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, WM_SENDERGONE);
    DestroyWindow(hwnd);
}

}  // namespace
