// The shop ended as scripts/run ends it at Ctrl-C: SIGTERM to the installed runtime host
// with its browser, at the moments that used to keep it for the length of a call to the
// browser (a page load that never ends, a browser still starting), idle, and with a browser
// that does not answer (its main process stopped, or its page in an endless script). Each
// time the host and every process of its browser end, well within a call's allowance. The
// bound is generous, not a speed check: the benchmark bench_sample_start times the end.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Base/ListenerTesting.h"
#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

class ShutdownTest : public ShopRun {
protected:
    // Each test launches the host itself, after changing what its browser meets.
    void SetUp() override { Install(); }

    // The shop's start page, as the host's browser opens it first.
    void SetStartPage(const std::string& text) {
        std::ofstream(Pages() / "default.asp", std::ios::trunc) << text;
    }

    // Launches the host and waits until its browser has loaded the start page.
    void LaunchToALoadedPage() {
        LoopbackListener loaded;
        SetStartPage("<html><body onload=\"new Image().src = '" + loaded.Url("/loaded") +
                     "'\">Shop</body></html>");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(loaded.Wait(true));
    }

    // The main process of the host's browser: the host's child with a browser profile.
    pid_t HostsBrowser() const {
        for (const pid_t host : ProcessesWith(HostProgram().string()))
            for (const pid_t pid : ProcessesWith(Platform::BrowserProfileRoot()))
                if (StatusOf(pid).parent == host) return pid;
        return 0;
    }
};

TEST_F(ShutdownTest, SigtermEndsTheHostAndEveryBrowserProcess) {
    {
        SCOPED_TRACE("during a page load");
        LoopbackListener never;
        SetStartPage("<% Response.Redirect('" + never.Url("/never") + "'); %>");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(never.Wait(false));
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
    {
        SCOPED_TRACE("while its browser starts");
        StandInBrowser program(environment_ / "browser", R"(
    *) touch "$profile/asked";;)");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(WaitUntil(
            [] { return std::filesystem::exists(Platform::ProfileSlotDir(0) + "/asked"); }));
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
    {
        SCOPED_TRACE("idle");
        ASSERT_NO_FATAL_FAILURE(LaunchToALoadedPage());
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
        // Its browser ended under its window's close: nothing failed to report.
        EXPECT_EQ(Logs().find("CBrowserWindow::close"), std::string::npos) << Logs();
    }
    {
        SCOPED_TRACE("with its browser stopped");
        ASSERT_NO_FATAL_FAILURE(LaunchToALoadedPage());
        const pid_t browser = HostsBrowser();
        ASSERT_NE(browser, 0);
        ASSERT_EQ(::kill(browser, SIGSTOP), 0);
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
    {
        SCOPED_TRACE("with its page in an endless script");
        LoopbackListener looping;
        // The request waits for its answer; the loop follows at once (a page of another
        // origin may not read the answer: that error is caught).
        SetStartPage("<html><body onload=\"var r = new XMLHttpRequest(); r.open('GET', '" +
                     looping.Url("/looping") +
                     "', false); try { r.send(); } catch (e) {} for (;;) {}\">Shop</body></html>");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(looping.Wait(true));
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
}

}  // namespace
}  // namespace Brenmoor::Testing
