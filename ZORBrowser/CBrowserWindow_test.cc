// ZORBrowser.BrowserWindow on a real headless browser, and on a scripted browser
// object whose set-up steps fail (the warnings).

#include "ZORBrowser/CBrowserWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Browser/WebBrowserTesting.h"
#include "Platform/Com/Guid.h"
#include "Platform/Registry/Registry.h"
#include "ZORBrowser/BrowserWindowTesting.h"

namespace Brenmoor::ZORBrowser {
namespace {

using nlohmann::json;
using Platform::ComPtr;
using namespace std::chrono_literals;

// The helpers go through the ProgID, the class factory and the COM interface, as a client does,
// and do not touch the C++ class behind them. Those that cannot return an error use EXPECT, so a
// failing call is recorded and the test goes on.
class BrowserWindowTest : public BrowserComponentTest {
protected:
    // Returns the HRESULT instead of asserting it, because one test needs a creation that fails. A
    // pointer already held in window is released first.
    HRESULT Create(ComPtr<IBrowserWindow>& window) {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(kBrowserWindowProgId, &clsid);
        if (FAILED(hr)) return hr;
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBrowserWindow,
                                window.ReleaseAndGetVoidAddress());
    }
    // An input BSTR stays with the caller under the COM rules, so it is freed here whether open
    // succeeds or not.
    static HRESULT Open(IBrowserWindow* window, const char16_t* url, bool fullScreen) {
        BSTR text = SysAllocString(url);
        HRESULT hr = window->open(text, fullScreen ? VARIANT_TRUE : VARIANT_FALSE);
        SysFreeString(text);
        return hr;
    }
    // The flag starts as VARIANT_FALSE, so a call that fails without writing it reads as closed.
    static bool IsOpen(IBrowserWindow* window) {
        VARIANT_BOOL open = VARIANT_FALSE;
        EXPECT_EQ(window->get_isOpen(&open), S_OK);
        return open != VARIANT_FALSE;
    }
    // Gives 0 when the window has no browser object behind it. After close the call must still
    // return S_OK, with a null object, which is what the test for 0 relies on.
    static LONG_PTR WindowOf(IBrowserWindow* window) {
        ComPtr<IDispatch> object;
        EXPECT_EQ(window->get__WebBrowserPtr(object.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IWebBrowser2> browser;
        LONG_PTR id = 0;
        if (object && SUCCEEDED(object->QueryInterface(IID_IWebBrowser2,
                                                       browser.ReleaseAndGetVoidAddress()))) {
            browser->get_HWND(&id);
        }
        return id;
    }
    // Asks the running browser for its own command line, so the answer shows how it was really
    // started and not what the window object believes.
    static bool IsApp(LONG_PTR window) {
        json line = Platform::CallBrowserWindow(window, "Browser.getBrowserCommandLine",
                                                json::object(), false);
        // A reply without arguments gives a null JSON value, whose range is empty, so the answer
        // is then false.
        const json& args = line["arguments"];
        return std::any_of(args.begin(), args.end(), [](const json& arg) {
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a prefix test: "--app=data:x" matches, "--x--app=" does not.
            return arg.get<std::string>().rfind("--app=", 0) == 0;
        });
    }
    // The find is case-sensitive, and the warnings come in two spellings, "Failed(...)" and
    // "failed(...)", hence the two patterns. Lines keep their log order, which the test of the
    // failing steps compares.
    std::vector<std::string> Warnings() {
        std::vector<std::string> found;
        for (const std::string& line : EventLog::Testing::LogLines(env_ / "log")) {
            if (line.find("Failed") != std::string::npos ||
                line.find("failed(") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
};

// Full screen opens an app window on the page; close twice is S_OK; open after close
// fails and starts nothing; the pointer to the browser goes with the window.
TEST_F(BrowserWindowTest, OpenFullScreenThenCloseTwice) {
    ComPtr<IBrowserWindow> window;
    ASSERT_EQ(Create(window), S_OK);
    // A window counts as open from its creation, before the first call of open.
    EXPECT_TRUE(IsOpen(window.Get()));
    ASSERT_EQ(Open(window.Get(), u"data:text/html,<title>shop</title>", true), S_OK);
    // The id has to be taken now: after close there is no browser object left to ask.
    LONG_PTR id = WindowOf(window.Get());
    EXPECT_TRUE(IsApp(id));
    // A successful open does not mean that the page has loaded, so the title is polled until it
    // appears.
    EXPECT_TRUE(Testing::PumpUntil([&] {
        return Platform::CallBrowserWindow(id, "Runtime.evaluate",
                                           {{"expression", "document.title"}},
                                           true)["result"]["value"] == "shop";
    }));

    EXPECT_EQ(window->close(), S_OK);
    EXPECT_EQ(window->close(), S_OK);
    EXPECT_FALSE(IsOpen(window.Get()));
    EXPECT_EQ(WindowOf(window.Get()), 0);
    EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));
    EXPECT_TRUE(FAILED(Open(window.Get(), u"about:blank", false)));
    // An open that started a browser before it failed would show in this count.
    EXPECT_EQ(Testing::ProcessesMentioning(Platform::BrowserProfileRoot()), 0);
    EXPECT_TRUE(Warnings().empty());
}

// A window closed from outside reads as closed once the thread dispatched the quit;
// close then does nothing; the last release of an open window closes it.
TEST_F(BrowserWindowTest, ClosedFromOutsideAndLastRelease) {
    ComPtr<IBrowserWindow> window;
    ASSERT_EQ(Create(window), S_OK);
    ASSERT_EQ(Open(window.Get(), u"about:blank", false), S_OK);
    LONG_PTR id = WindowOf(window.Get());
    // With the test above this shows that the full screen argument alone decides between an app
    // window and a normal one.
    EXPECT_FALSE(IsApp(id));
    // The customer ends the browser (its only window closed).
    Platform::CallBrowserWindow(id, "Browser.close", json::object(), false);
    // The window reads as closed once the thread dispatched the quit.
    EXPECT_TRUE(Testing::PumpUntil([&] { return !IsOpen(window.Get()); }));
    EXPECT_EQ(window->close(), S_OK);
    // A quit from outside is as final as close: the object does not start a second browser.
    EXPECT_TRUE(FAILED(Open(window.Get(), u"about:blank", false)));
    EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));

    // The first object is closed for good, so the last release needs a fresh one.
    ComPtr<IBrowserWindow> second;
    ASSERT_EQ(Create(second), S_OK);
    ASSERT_EQ(Open(second.Get(), u"about:blank", false), S_OK);
    // Proves that a browser is running, since otherwise the check after the release would pass
    // without showing anything.
    EXPECT_GT(Testing::ProcessesMentioning(Platform::BrowserProfileRoot()), 0);
    // Drops the only reference without a call of close, so the release itself has to end the
    // browser.
    second.Reset();
    EXPECT_TRUE(Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()));
    EXPECT_TRUE(Warnings().empty());
}

// A scripted browser object: every set-up step fails, the window still opens (the
// failures are warnings), and a failing disconnect on close is the sixth warning.
class FailingBrowser final
    : public Platform::DispatchObject<FailingBrowser, IWebBrowser2, IConnectionPointContainer> {
public:
    // The class factory makes the object and the test holds no pointer to it, so the results come
    // out through statics. finds counts for the whole process: the connect has to be the first
    // lookup of all.
    static inline int finds = 0;
    static inline bool navigated = false;

    FailingBrowser() : events_(this, DIID_DWebBrowserEvents2) {}
    static const Platform::DispatchTable<FailingBrowser>& Table() {
        static const Platform::DispatchTable<FailingBrowser> table{};
        return table;
    }
    HRESULT get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    // Only hiding fails, so the single put_Visible warning expected below comes from a call with
    // VARIANT_FALSE, and showing the window succeeds.
    HRESULT put_Visible(VARIANT_BOOL value) override { return value ? S_OK : E_ACCESSDENIED; }
    HRESULT get_MenuBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_MenuBar(VARIANT_BOOL) override { return E_ACCESSDENIED; }
    HRESULT get_ToolBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_ToolBar(VARIANT_BOOL) override { return E_ACCESSDENIED; }
    HRESULT get_Offline(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Offline(VARIANT_BOOL) override { return E_ACCESSDENIED; }
    HRESULT get_HWND(LONG_PTR* window) override {
        *window = 7;
        return S_OK;
    }
    HRESULT get_ReadyState(READYSTATE*) override { return E_NOTIMPL; }
    HRESULT get_LocationURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT Navigate(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        // Reached only if open carried on after the steps that failed.
        navigated = true;
        return S_OK;
    }
    HRESULT Stop() override { return S_OK; }
    // Quit succeeds and raises no event, so the disconnect is the one step of close that can add a
    // warning.
    HRESULT Quit() override { return S_OK; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // The first lookup (advise) works, later ones (unadvise) fail.
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        // The old count is compared: the first call sees 0 and goes on, the second sees 1 and
        // returns E_UNEXPECTED, the 8000FFFF in the last expected warning.
        if (finds++ > 0) return E_UNEXPECTED;
        Platform::ConnectionPoint* points[] = {&events_};
        return Platform::FindConnectionPointIn(points, 1, riid, point);
    }

private:
    Platform::ConnectionPoint events_;
};

// Puts the scripted class behind the browser's ProgID, runs a window through open and close, then
// removes the ProgID altogether.
TEST_F(BrowserWindowTest, FailingSetUpStepsAreWarnings) {
    // {F7B460B1-9FBD-4741-A9F0-A321EBDF45AC}
    const CLSID fake = {
        0xF7B460B1, 0x9FBD, 0x4741, {0xA9, 0xF0, 0xA3, 0x21, 0xEB, 0xDF, 0x45, 0xAC}};
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(Platform::ClassFactory<FailingBrowser>::Get(IID_IClassFactory,
                                                          factory.ReleaseAndGetVoidAddress()),
              S_OK);
    DWORD cookie = 0;
    // Registers the factory for this process under the fake class id, so creation needs no server
    // entry in the registry. The cookie is kept to revoke it later.
    ASSERT_EQ(CoRegisterClassObject(fake, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    // The ProgID must already lead to a class, as this delete has to succeed. The registration
    // after it leads to the scripted class.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"InternetExplorer.Application\\CLSID"),
              ERROR_SUCCESS);
    const WCHAR* const progIds[] = {kWebBrowserProgId};
    ASSERT_EQ(Platform::RegisterProgIds(fake, progIds, 1), S_OK);

    ComPtr<IBrowserWindow> window;
    ASSERT_EQ(Create(window), S_OK);
    ASSERT_EQ(Open(window.Get(), u"http://localhost:80/", true), S_OK);
    EXPECT_TRUE(FailingBrowser::navigated);
    EXPECT_EQ(window->close(), S_OK);
    std::vector<std::string> warnings = Warnings();
    // Listed in the order the steps run. 80070005 is E_ACCESSDENIED, which the scripted setters
    // return.
    const char* expected[] = {"Failed(80070005) put_Visible", "Failed(80070005) put_MenuBar",
                              "Failed(80070005) put_ToolBar", "Failed(80070005) put_Offline",
                              "DispEventUnadvise failed(8000FFFF)"};
    // Comes before the loop and stops the test on a mismatch, so the index below stays in range
    // and an extra warning is a failure too.
    ASSERT_EQ(warnings.size(), std::size(expected)) << ::testing::PrintToString(warnings);
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NE(warnings[i].find(expected[i]), std::string::npos) << warnings[i];
    }
    CoRevokeClassObject(cookie);

    // No browser class under the ProgID: the window cannot be made.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"InternetExplorer.Application\\CLSID"),
              ERROR_SUCCESS);
    // The CLSID subkey had to go first, because RegDeleteKeyW refuses a key that still has
    // subkeys.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"InternetExplorer.Application"), ERROR_SUCCESS);
    ComPtr<IBrowserWindow> none;
    EXPECT_TRUE(FAILED(Create(none)));
}

}  // namespace
}  // namespace Brenmoor::ZORBrowser
