// The browser automation object on a real headless browser.

#include "Platform/Browser/WebBrowser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/WebBrowserTesting.h"
#include "Platform/Com/Bstr.h"

namespace Brenmoor::Platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(RegisterWebBrowserClass(), S_OK);
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(kWebBrowserProgId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IWebBrowser2,
                                   browser_.ReleaseAndGetVoidAddress()),
                  S_OK);
        sink_ = new Testing::QuitSink();
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(browser_->QueryInterface(IID_IConnectionPointContainer,
                                           container.ReleaseAndGetVoidAddress()),
                  S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID_DWebBrowserEvents2,
                                                 point_.ReleaseAndGetAddressOf()),
                  S_OK);
        ASSERT_EQ(point_->Advise(sink_.Get(), &cookie_), S_OK);
    }
    void TearDown() override {
        point_->Unadvise(cookie_);
        browser_.Reset();
        CoUninitialize();
    }

    bool IsApp(LONG_PTR window) {
        json line =
            CallBrowserWindow(window, "Browser.getBrowserCommandLine", json::object(), false);
        for (const json& arg : line["arguments"]) {
            if (arg.get<std::string>().rfind("--app=", 0) == 0) return true;
        }
        return false;
    }
    json Evaluate(LONG_PTR window, const std::string& expression) {
        return CallBrowserWindow(window, "Runtime.evaluate", {{"expression", expression}},
                                 true)["result"]["value"];
    }
    HRESULT Navigate(const char16_t* url) {
        BSTR text = SysAllocString(url);
        HRESULT hr = browser_->Navigate(text, nullptr, nullptr, nullptr, nullptr);
        SysFreeString(text);
        return hr;
    }

    Testing::BrowserTestEnvironment env_;
    ComPtr<IWebBrowser2> browser_;
    ComPtr<Testing::QuitSink> sink_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// Without menu and tool bars the window is an app window; the page loads, reports its
// address, and a window closed from outside fires one quit on this thread.
TEST_F(WebBrowserTest, AppWindowLoadsAndQuitsWhenClosedFromOutside) {
    ASSERT_EQ(browser_->put_MenuBar(VARIANT_FALSE), S_OK);
    ASSERT_EQ(browser_->put_ToolBar(VARIANT_FALSE), S_OK);
    LONG_PTR window = 0;
    ASSERT_EQ(browser_->get_HWND(&window), S_OK);
    EXPECT_EQ(window >> 32, 1) << "the first slot";
    EXPECT_TRUE(IsApp(window));
    EXPECT_TRUE(ShowBrowserWindowMaximised(window));

    ASSERT_EQ(Navigate(u"data:text/html,<title>x</title>"), S_OK);
    READYSTATE state;
    EXPECT_TRUE(Testing::PumpUntil([&] {
        browser_->get_ReadyState(&state);
        return state == READYSTATE_COMPLETE;
    }));
    BSTR url = nullptr;
    ASSERT_EQ(browser_->get_LocationURL(&url), S_OK);
    EXPECT_EQ(std::u16string(url), u"data:text/html,<title>x</title>");
    SysFreeString(url);

    Testing::ClosePage(window);
    EXPECT_TRUE(Testing::PumpUntil([&] { return sink_->quits > 0; }));
    EXPECT_EQ(Navigate(u"about:blank"), E_FAIL);
    EXPECT_TRUE(Testing::NoProcessesMentioning(BrowserProfileRoot()));
    Testing::PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(sink_->quits.load(), 1);
}

// With the bars the window is a normal one; Offline is network emulation; Quit ends
// the browser and fires the quit once.
TEST_F(WebBrowserTest, NormalWindowOfflineAndQuit) {
    ASSERT_EQ(browser_->put_Visible(VARIANT_TRUE), S_OK);
    LONG_PTR window = 0;
    ASSERT_EQ(browser_->get_HWND(&window), S_OK);
    EXPECT_FALSE(IsApp(window));
    EXPECT_EQ(Evaluate(window, "navigator.onLine"), true);
    ASSERT_EQ(browser_->put_Offline(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Evaluate(window, "navigator.onLine"), false);
    ASSERT_EQ(browser_->put_Offline(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Evaluate(window, "navigator.onLine"), true);

    EXPECT_EQ(browser_->Quit(), S_OK);
    EXPECT_EQ(browser_->Quit(), S_OK);
    EXPECT_EQ(sink_->quits.load(), 1);
    EXPECT_THROW(CallBrowserWindow(window, "Browser.getVersion", json::object(), false),
                 DevToolsError);
    EXPECT_TRUE(Testing::NoProcessesMentioning(BrowserProfileRoot()));
}

// A stopped browser answers nothing: the call times out, the browser is killed and
// the object quits.
TEST_F(WebBrowserTest, AMuteBrowserReadsAsClosed) {
    LONG_PTR window = 0;
    ASSERT_EQ(browser_->get_HWND(&window), S_OK);
    for (const pid_t browser : Testing::ProcessesWith(BrowserProfileRoot()))
        ::kill(browser, SIGSTOP);
    EXPECT_EQ(Navigate(u"about:blank"), E_FAIL);
    EXPECT_TRUE(Testing::PumpUntil([&] { return sink_->quits > 0; }));
    EXPECT_TRUE(Testing::NoProcessesMentioning(BrowserProfileRoot()));
}

// A busy machine can make a browser take longer than a few seconds to answer: a slow
// answer is not a mute browser, and the navigation goes on.
TEST_F(WebBrowserTest, ASlowAnswerIsNotAMuteBrowser) {
    Testing::StandInBrowser program(env_ / "browser", R"(
    *Target.getTargets*) reply '{"targetInfos":[{"type":"page","targetId":"T"}]}';;
    *Target.attachToTarget*) reply '{"sessionId":"S"}';;
    *Browser.getWindowForTarget*) reply '{"windowId":1}';;
    *Page.navigate*) sleep 6; reply '{"frameId":"F"}';;)");
    EXPECT_EQ(Navigate(u"about:blank"), S_OK);
    EXPECT_EQ(sink_->quits.load(), 0);
    EXPECT_EQ(browser_->Quit(), S_OK);
}

// A start that failed (here: the browser ended as it answered its first call) leaves
// nothing behind: the next call starts a browser anew, and the end of the failed one's
// connection quits nothing.
TEST_F(WebBrowserTest, AFailedStartQuitsNothingLater) {
    Testing::StandInBrowser program(env_ / "browser", R"(
    *Target.getTargets*) [ -e "$profile/tried" ] || { touch "$profile/tried"; exit 0; }
        reply '{"targetInfos":[{"type":"page","targetId":"T"}]}';;
    *Target.attachToTarget*) reply '{"sessionId":"S"}';;
    *Browser.getWindowForTarget*) reply '{"windowId":1}';;)");
    LONG_PTR window = 0;
    ASSERT_EQ(browser_->get_HWND(&window), E_FAIL);
    ASSERT_EQ(browser_->get_HWND(&window), S_OK);
    DispatchOwnerTasks();  // what the failed start posted has come by now
    EXPECT_EQ(sink_->quits.load(), 0);
    EXPECT_EQ(Navigate(u"about:blank"), S_OK);
    EXPECT_EQ(browser_->Quit(), S_OK);
    EXPECT_EQ(sink_->quits.load(), 1);
}

// No browser program: the start fails with the reason, and the object stays usable
// for the properties.
TEST_F(WebBrowserTest, NoBrowserProgramFailsTheStart) {
    ::setenv("BRENMOOR_CHROMIUM", "/nonexistent/chromium", 1);
    LONG_PTR window = 0;
    EXPECT_EQ(browser_->get_HWND(&window), E_FAIL);
    ::unsetenv("BRENMOOR_CHROMIUM");
    std::u16string source, description;
    EXPECT_TRUE(TakeErrorText(&source, &description));
    EXPECT_NE(description.find(u"/nonexistent/chromium"), std::u16string::npos);
    EXPECT_EQ(browser_->put_MenuBar(VARIANT_FALSE), S_OK);
    EXPECT_EQ(sink_->quits.load(), 0);
}

}  // namespace
}  // namespace Brenmoor::Platform
