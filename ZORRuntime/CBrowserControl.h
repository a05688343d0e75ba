// CBrowserControl: one browser thread per opened application of the local web
// interface.
//
// LaunchIE opens the application's window unless one is open (the name compared
// exactly, letter case included); each window lives on a thread of its own
// (BrowserThreadProc), which shows the start page "http://localhost:<port>[/<app>]/
// <start page>", dispatches its messages, and ends when the customer closed the
// window (found within about half a second) or on ReleaseBrowserWindows. A start that
// fails because of the release shows no message. Entries of closed windows stay until
// ReleaseBrowserWindows.
//
// The start page and the full-screen flag come from the web server, through the two
// lookups of StartPages, which the host binds to its server.
//
// ReleaseBrowserWindows asks every thread to stop and ends every browser at once
// (Platform::EndBrowsersOf: a call in flight to it fails at once, one still starting
// included), then waits up to 1000 ms for the threads together (dispatching the caller's
// messages all along). A thread still running then has its browsers killed and 1000 ms
// more; one that has not ended by then gets the warning "ZORRuntime failed to join
// thread". Threads are never killed: they end as their browser's calls fail, and the
// release returns once they have (an entry, which its thread reads, never goes before
// the thread).
//
// Thread-safety: LaunchIE and ReleaseBrowserWindows run on the main thread only. A
// browser thread reads its own entry and writes only its closed flag and window id.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"
#include "ZORRuntime/CWaitEvent.h"
#include "ZORRuntime/CWorkerThread.h"

namespace Brenmoor::ZORRuntime {

struct StartPages {
    // The application's start page ("" for the root application); empty when none.
    std::function<std::u16string(const std::u16string& application)> defaultDocument;
    std::function<bool(const std::u16string& application)> isFullScreen;
};

// "http://localhost:<port>", then "/" + application when there is one, then "/", then
// the start page. The port is always written, 80 included.
std::u16string StartUrl(WORD port, const std::u16string& application,
                        const std::u16string& startPage);

class CBrowserControl;

// The thread is the last member, so it goes first: its destructor waits for the thread to
// end, and only then go the stop event and the rest the thread reads.
struct BrowserThreadEntry {
    std::u16string application;
    std::atomic<bool> closed{false};
    std::unique_ptr<CWaitEvent> stopEvent;
    WORD port = 0;
    const StartPages* pages = nullptr;
    std::atomic<LONG_PTR> window{0};  // the browser's window id once open
    std::unique_ptr<CWorkerThread> thread;
};

class CBrowserControl {
public:
    CBrowserControl(WORD port, StartPages pages);
    virtual ~CBrowserControl();
    CBrowserControl(const CBrowserControl&) = delete;
    CBrowserControl& operator=(const CBrowserControl&) = delete;

    bool LaunchIE(const std::u16string& application);
    void ReleaseBrowserWindows();

    static unsigned BrowserThreadProc(void* entry);

    // For the host's tests: the entries in launch order.
    const std::vector<std::unique_ptr<BrowserThreadEntry>>& Entries() const { return entries_; }

private:
    std::vector<std::unique_ptr<BrowserThreadEntry>> entries_;
    StartPages pages_;
    WORD port_;
};

}  // namespace Brenmoor::ZORRuntime
