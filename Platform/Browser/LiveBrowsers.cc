// The registry of live browsers, and the window functions built on it.

#include "Platform/Browser/LiveBrowsers.h"

#include <map>
#include <mutex>

#include "Platform/Browser/WebBrowser.h"

namespace Brenmoor::Platform {
namespace {

// Guards Browsers() and stays held while a visitor runs. It is not recursive, so a visitor must
// not call back into the functions that register, unregister or visit live browsers.
std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<int, LiveBrowser>& Browsers() {
    // Never deleted, so the map is not destroyed at exit under a thread that still uses it.
    static auto* browsers = new std::map<int, LiveBrowser>();
    return *browsers;
}

// Owner thread -> its browser processes, under a lock of its own: ending a browser
// must not wait for a visitor's protocol call to that browser.
std::mutex& OwnedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::multimap<DWORD, ChromiumProcess*>& Owned() {
    static auto* owned = new std::multimap<DWORD, ChromiumProcess*>();
    return *owned;
}

// Runs `act` under the lock, so UnregisterOwnedBrowser waits until it is over; a process that is
// unregistered before it is destroyed cannot vanish midway. `act` itself must not register or
// unregister owned browsers.
void ForEachOwnedBy(DWORD owner, void (ChromiumProcess::*act)()) {
    std::lock_guard<std::mutex> lock(OwnedMutex());
    auto [first, last] = Owned().equal_range(owner);
    for (auto it = first; it != last; ++it) (it->second->*act)();
}

}  // namespace

void RegisterLiveBrowser(const LiveBrowser& browser) {
    std::lock_guard<std::mutex> lock(Mutex());
    // A slot registered again has its old record replaced.
    Browsers()[browser.slot] = browser;
}

void UnregisterLiveBrowser(int slot) {
    std::lock_guard<std::mutex> lock(Mutex());
    Browsers().erase(slot);
}

void RegisterOwnedBrowser(DWORD owner, ChromiumProcess* process) {
    std::lock_guard<std::mutex> lock(OwnedMutex());
    Owned().emplace(owner, process);
}

// The map is keyed by owner, so the process is searched for from the start. It returns right after
// the erase, which invalidates the iterator; a process registered twice loses one entry per call.
void UnregisterOwnedBrowser(ChromiumProcess* process) {
    std::lock_guard<std::mutex> lock(OwnedMutex());
    for (auto it = Owned().begin(); it != Owned().end(); ++it) {
        if (it->second != process) continue;
        Owned().erase(it);
        return;
    }
}

void EndBrowsersOf(DWORD thread) { ForEachOwnedBy(thread, &ChromiumProcess::End); }

void KillBrowsersOf(DWORD thread) { ForEachOwnedBy(thread, &ChromiumProcess::Kill); }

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
    // Goes in slot order, so if two records had the same window the lower slot would be visited.
    for (const auto& [slot, browser] : Browsers()) {
        if (browser.window != window) continue;
        visit(browser);
        return true;
    }
    return false;
}

// True only when the page answered the bring-to-front call. Both calls use the default timeout of
// two minutes and run under the registry lock, so a mute browser can hold up other visits and
// registrations that long.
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
        // An empty session addresses the browser's own channel. Errors from the call pass through
        // the visit to the caller, releasing the lock on the way.
        result =
            browser.client->Call(method, params, onPage ? browser.session : std::string(), timeout);
    });
    // The same kind as a connection that ended, so callers can treat both cases alike.
    if (!found) throw DevToolsError(DevToolsError::Kind::Closed, "no browser shows that window");
    return result;
}

}  // namespace Brenmoor::Platform
