// The browser threads on real headless browsers: launching, the customer's close,
// release with a hung browser or a busy thread, and the two start failures.

#include "ZORRuntime/CBrowserControl.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Platform/Browser/WebBrowserTesting.h"
#include "Platform/Kernel/Message.h"
#include "ZORBrowser/BrowserWindowTesting.h"

namespace Brenmoor::ZORRuntime {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(StartUrl, KeepsThePortAndJoinsTheParts) {
    const struct {
        WORD port;
        const char16_t* application;
        const char16_t* page;
        const char16_t* url;
    } cases[] = {
        {80, u"shop", u"start.asp", u"http://localhost:80/shop/start.asp"},
        {8080, u"", u"default.htm", u"http://localhost:8080/default.htm"},
        {80, u"", u"", u"http://localhost:80/"},
        {65535, u"Shop", u"", u"http://localhost:65535/Shop/"},
    };
    for (const auto& c : cases) EXPECT_EQ(StartUrl(c.port, c.application, c.page), c.url);
}

class BrowserControlTest : public ZORBrowser::BrowserComponentTest {
protected:
    void SetUp() override {
        BrowserComponentTest::SetUp();
        pages_.defaultDocument = [](const std::u16string& app) {
            return app == u"shop" ? std::u16string(u"start.html") : std::u16string();
        };
        pages_.isFullScreen = [](const std::u16string& app) { return app == u"shop"; };
    }

    bool LogHas(const std::string& text) {
        for (const std::string& line : EventLog::Testing::LogLines(env_ / "log")) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    static LONG_PTR WaitForWindow(const BrowserThreadEntry& entry) {
        Testing::PumpUntil([&] { return entry.window != 0 || entry.closed; });
        return entry.window;
    }

    Testing::PageServer server_;
    StartPages pages_;
};

// The start page opens once per application, full screen as an app window; after the
// customer closed it, the next launch opens a new window; release ends everything.
TEST_F(BrowserControlTest, LaunchOnceRelaunchAfterCloseAndRelease) {
    CBrowserControl control(static_cast<WORD>(server_.port()), pages_);
    ASSERT_TRUE(control.LaunchIE(u"shop"));
    ASSERT_TRUE(control.LaunchIE(u"shop"));
    ASSERT_EQ(control.Entries().size(), 1u);
    LONG_PTR window = WaitForWindow(*control.Entries()[0]);
    ASSERT_NE(window, 0);
    EXPECT_TRUE(Testing::PumpUntil([&] { return server_.Hits("/shop/start.html") == 1; }));
    json line =
        Platform::CallBrowserWindow(window, "Browser.getBrowserCommandLine", json::object(), false);
    EXPECT_NE(line.dump().find("--app="), std::string::npos);

    Platform::CallBrowserWindow(window, "Browser.close", json::object(), false);
    EXPECT_TRUE(Testing::PumpUntil([&] { return control.Entries()[0]->closed.load(); }));
    ASSERT_TRUE(control.LaunchIE(u"shop"));
    ASSERT_EQ(control.Entries().size(), 2u);
    LONG_PTR second = WaitForWindow(*control.Entries()[1]);
    ASSERT_NE(second, 0);
    // The browser may take the page from its cache this time.
    const std::string start =
        "http://localhost:" + std::to_string(server_.port()) + "/shop/start.html";
    EXPECT_TRUE(Testing::PumpUntil([&] {
        return Platform::CallBrowserWindow(second, "Runtime.evaluate",
                                           {{"expression", "location.href"}},
                                           true)["result"]["value"] == start;
    }));

    control.ReleaseBrowserWindows();
    EXPECT_TRUE(control.Entries().empty());
    EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));
}

// A thread still busy when its join runs out (here: running a task of its queue until the
// release has warned, and a second on, while the release clears up) keeps its entry, whose
// stop event it waits on next, until it has ended: the release returns once the thread is
// done, and nothing of it is left.
TEST_F(BrowserControlTest, AThreadBusyPastItsJoinKeepsItsEntryUntilItEnds) {
    CBrowserControl control(static_cast<WORD>(server_.port()), pages_);
    ASSERT_TRUE(control.LaunchIE(u"shop"));
    ASSERT_NE(WaitForWindow(*control.Entries()[0]), 0);
    const DWORD browserThread = control.Entries()[0]->thread->GetThreadId();
    std::atomic<bool> busy{false};
    std::thread holder([&] {
        const auto holdUntilTheJoinFailed = [&] {
            busy = true;
            EXPECT_TRUE(
                Testing::WaitUntil([&] { return LogHas("ZORRuntime failed to join thread"); }));
            std::this_thread::sleep_for(1s);  // busy on: no event to wait for
        };
        EXPECT_TRUE(Testing::WaitUntil(
            [&] { return Platform::RunOnThread(browserThread, holdUntilTheJoinFailed); }));
    });
    EXPECT_TRUE(Testing::WaitUntil([&] { return busy.load(); }));
    control.ReleaseBrowserWindows();
    holder.join();
    EXPECT_TRUE(LogHas("ZORRuntime failed to join thread"));
    EXPECT_TRUE(control.Entries().empty());
    EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));
}

// A stopped browser cannot answer, nor end of itself: the release kills it, and nothing
// of it is left.
TEST_F(BrowserControlTest, ReleaseForcesAHungBrowserDown) {
    CBrowserControl control(static_cast<WORD>(server_.port()), pages_);
    ASSERT_TRUE(control.LaunchIE(u""));
    ASSERT_NE(WaitForWindow(*control.Entries()[0]), 0);
    for (const pid_t browser : Testing::ProcessesWith(Platform::BrowserProfileRoot()))
        ::kill(browser, SIGSTOP);
    control.ReleaseBrowserWindows();
    EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));
}

// A call to the browser that is in flight at the release (a browser that never answers
// as it starts, a page load that never ends) is abandoned: the release does not wait for
// the call's allowance, shows no start failure, and leaves no browser behind.
TEST_F(BrowserControlTest, ReleaseAbandonsACallInFlight) {
    const struct {
        const char* what;
        const char* arms;  // the stand-in browser's: each notes the call it leaves unanswered
    } cases[] = {
        {"starting", R"(
    *Target.getTargets*) touch "$profile/asked";;)"},
        {"loading", R"(
    *Target.getTargets*) reply '{"targetInfos":[{"type":"page","targetId":"T"}]}';;
    *Target.attachToTarget*) reply '{"sessionId":"S"}';;
    *Browser.getWindowForTarget*) reply '{"windowId":1}';;
    *Page.navigate*) touch "$profile/asked";;)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventLog::Testing::CapturedSystemLog log;
        Testing::StandInBrowser program(env_ / "browser", c.arms);
        CBrowserControl control(static_cast<WORD>(server_.port()), pages_);
        ASSERT_TRUE(control.LaunchIE(u"shop"));
        ASSERT_TRUE(Testing::PumpUntil(
            [] { return std::filesystem::exists(Platform::ProfileSlotDir(0) + "/asked"); }));
        const auto start = std::chrono::steady_clock::now();
        control.ReleaseBrowserWindows();
        // Generous (a loaded machine), yet well short of the allowance the call would wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  Platform::DevToolsClient::kDefaultTimeout / 2);
        EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));
        for (const std::string& message : log.messages())
            EXPECT_EQ(message.find("Failed to launch"), std::string::npos) << message;
        std::filesystem::remove(Platform::ProfileSlotDir(0) + "/asked");
    }
}

// Both start failures show their message from the browser thread and end only it;
// the application can be launched again.
TEST_F(BrowserControlTest, StartFailuresShowTheirMessages) {
    EventLog::Testing::CapturedSystemLog log;
    {
        ::setenv("BRENMOOR_CHROMIUM", "/nonexistent/chromium", 1);
        CBrowserControl control(static_cast<WORD>(server_.port()), pages_);
        control.LaunchIE(u"shop");
        EXPECT_TRUE(Testing::PumpUntil([&] { return control.Entries()[0]->closed.load(); }));
        control.LaunchIE(u"shop");
        EXPECT_EQ(control.Entries().size(), 2u);
        ::unsetenv("BRENMOOR_CHROMIUM");
    }
    std::string detail;
    ASSERT_EQ(Platform::CallServerRegistration(ZORBROWSER_LIBRARY, true, &detail), S_OK) << detail;
    {
        CBrowserControl control(static_cast<WORD>(server_.port()), pages_);
        control.LaunchIE(u"shop");
        EXPECT_TRUE(Testing::PumpUntil([&] { return control.Entries()[0]->closed.load(); }));
    }
    std::string all;
    for (const std::string& message : log.messages()) all += message + "\n";
    EXPECT_NE(all.find("ZORRuntime: Failed to launch the browser.\nPlease ensure"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Error: Failed to initialise Web Browser"), std::string::npos) << all;
}

}  // namespace
}  // namespace Brenmoor::ZORRuntime
