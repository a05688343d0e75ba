// The registry of live browsers, and the window functions built on it.

#include "Platform/Browser/LiveBrowsers.h"

#include <signal.h>

#include <map>
#include <mutex>

#include "Platform/Browser/WebBrowser.h"

namespace Brenmoor::Platform {
namespace {

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<int, LiveBrowser>& Browsers() {
    static auto* browsers = new std::map<int, LiveBrowser>();
    return *browsers;
}

// Window id -> process group, under a lock of its own: a kill must not wait for a
// visitor's protocol call to a browser that may be the stopped one.
std::mutex& GroupMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<LONG_PTR, int>& Groups() {
    static auto* groups = new std::map<LONG_PTR, int>();
    return *groups;
}

}  // namespace

void RegisterLiveBrowser(const LiveBrowser& browser) {
    {
        std::lock_guard<std::mutex> lock(GroupMutex());
        Groups()[browser.window] = browser.processGroup;
    }
    std::lock_guard<std::mutex> lock(Mutex());
    Browsers()[browser.slot] = browser;
}

void UnregisterLiveBrowser(int slot) {
    LONG_PTR window = 0;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        auto found = Browsers().find(slot);
        if (found == Browsers().end()) return;
        window = found->second.window;
        Browsers().erase(found);
    }
    std::lock_guard<std::mutex> lock(GroupMutex());
    Groups().erase(window);
}

bool KillBrowserWindow(LONG_PTR window) {
    std::lock_guard<std::mutex> lock(GroupMutex());
    auto found = Groups().find(window);
    if (found == Groups().end() || found->second <= 0) return false;
    return ::kill(-found->second, SIGKILL) == 0;
}

bool VisitLiveBrowserBySlot(int slot, const std::function<void(const LiveBrowser&)>& visit) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto found = Browsers().find(slot);
    if (found == Browsers().end()) return false;
    visit(found->second);
    return true;
}

bool VisitLiveBrowserByWindow(LONG_PTR window,
                              const std::function<void(const LiveBrowser&)>& visit) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto& [slot, browser] : Browsers()) {
        if (browser.window != window) continue;
        visit(browser);
        return true;
    }
    return false;
}

bool ShowBrowserWindowMaximised(LONG_PTR window) {
    bool answered = false;
    VisitLiveBrowserByWindow(window, [&](const LiveBrowser& browser) {
        try {
            try {
                browser.client->Call(
                    "Browser.setWindowBounds",
                    {{"windowId", browser.windowId}, {"bounds", {{"windowState", "maximized"}}}});
            } catch (const DevToolsError& e) {
                // A headless browser has no window state to change.
                if (e.kind() != DevToolsError::Kind::Protocol) throw;
            }
            browser.client->Call("Page.bringToFront", nlohmann::json::object(), browser.session);
            answered = true;
        } catch (const DevToolsError&) {
        }
    });
    return answered;
}

nlohmann::json CallBrowserWindow(LONG_PTR window, const std::string& method,
                                 const nlohmann::json& params, bool onPage,
                                 std::chrono::milliseconds timeout) {
    nlohmann::json result;
    bool found = VisitLiveBrowserByWindow(window, [&](const LiveBrowser& browser) {
        result =
            browser.client->Call(method, params, onPage ? browser.session : std::string(), timeout);
    });
    if (!found) throw DevToolsError(DevToolsError::Kind::Closed, "no browser shows that window");
    return result;
}

}  // namespace Brenmoor::Platform
