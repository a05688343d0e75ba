// CBrowserControl: launching, watching and releasing the browser threads.

#include "ZORRuntime/CBrowserControl.h"

#include <string>

#include "Platform/Base/MessageBox.h"
#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/Com.h"
#include "Platform/Text/Format.h"
#include "Platform/Text/Time.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/cwtry"
#include "ZORRuntime/CBrowserWindow2.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CActivity;

namespace {

void RunBrowserWindow(BrowserThreadEntry& entry) {
    const std::u16string page =
        entry.pages->defaultDocument ? entry.pages->defaultDocument(entry.application) : u"";
    const std::u16string url = StartUrl(entry.port, entry.application, page);
    CBrowserWindow2 window;
    if (!window.Init()) {
        MessageBoxW(nullptr, u"Failed to initialise Web Browser", u"Error", MB_OK);
        return;
    }
    const bool fullScreen =
        entry.pages->isFullScreen && entry.pages->isFullScreen(entry.application);
    if (!window.open(url, fullScreen)) {
        // A release ends the browser under the start: the failure is the release's.
        if (entry.stopEvent->Wait(0)) {
            window.Uninit();
            return;
        }
        MessageBoxW(nullptr,
                    u"Failed to launch the browser.\nPlease ensure you have installed a web "
                    u"browser such as Microsoft Internet Explorer\n",
                    u"ZORRuntime", MB_OK);
        window.Uninit();
        return;
    }
    entry.window = window.Window();
    for (int i = 0; !entry.closed; ++i) {
        DispatchWaitingMessages();
        if (entry.stopEvent->Wait(50)) break;
        if (i % 10 == 0 && !window.isOpen()) entry.closed = true;
    }
    window.Uninit();
}

}  // namespace

std::u16string StartUrl(WORD port, const std::u16string& application,
                        const std::u16string& startPage) {
    std::u16string url = Platform::Format(u"http://localhost:%i", static_cast<int>(port));
    if (!application.empty()) url += u"/" + application;
    return url + u"/" + startPage;
}

CBrowserControl::CBrowserControl(WORD port, StartPages pages)
    : pages_(std::move(pages)), port_(port) {}

CBrowserControl::~CBrowserControl() { ReleaseBrowserWindows(); }

bool CBrowserControl::LaunchIE(const std::u16string& application) {
    CActivity main("CBrowserControl::LaunchIE");
    for (const auto& entry : entries_) {
        if (!entry->closed && entry->application == application) return true;
    }
    auto entry = std::make_unique<BrowserThreadEntry>();
    entry->thread = std::make_unique<CWorkerThread>();
    entry->application = application;
    entry->stopEvent = std::make_unique<CWaitEvent>(false, true);
    entry->port = port_;
    entry->pages = &pages_;
    BrowserThreadEntry* placed = entry.get();
    CWorkerThread* thread = placed->thread.get();
    thread->SetStopAction([thread] { Platform::KillBrowsersOf(thread->GetThreadId()); });
    entries_.push_back(std::move(entry));
    placed->thread->Start(&CBrowserControl::BrowserThreadProc, placed);
    return true;
}

unsigned CBrowserControl::BrowserThreadProc(void* parameter) {
    CActivity main("CBrowserControl::BrowserThreadProc");
    auto& entry = *static_cast<BrowserThreadEntry*>(parameter);
    CoInitialize(nullptr);
    try {
        RunBrowserWindow(entry);
    } catch (const CoreLibrary::XAbcBase& e) {
        CoreLibrary::XError(e, main, 0).ReportError();
    } catch (...) {
        CoreLibrary::CCWEventLogBridge::_Warning(u"Unhandled exception in BrowserThreadProc",
                                                 nullptr, 0);
    }
    // However the thread ends, its window is gone: the application can be launched
    // again (a failed start would otherwise block it for good).
    entry.closed = true;
    CoUninitialize();
    return 0;
}

void CBrowserControl::ReleaseBrowserWindows() {
    CActivity main("CBrowserControl::ReleaseBrowserWindows");
    if (entries_.empty()) return;
    for (const auto& entry : entries_) {
        entry->closed = true;
        entry->stopEvent->Set();
    }
    // Every browser is ended at once, and the threads together get a second to go with
    // them. A call in flight would keep its thread for as long as the browser takes to
    // answer it: a page the stopped server no longer serves, a browser still starting.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        CWorkerThread* running = nullptr;
        for (const auto& entry : entries_) {
            if (!entry->thread->IsRunning()) continue;
            running = entry->thread.get();
            // Again on every round: a thread may start its browser after the first.
            Platform::EndBrowsersOf(running->GetThreadId());
        }
        if (running == nullptr || GetTickCount64() - start >= 1000) break;
        running->Join(10);
    }
    for (const auto& entry : entries_) {
        if (!entry->thread->IsRunning()) continue;
        entry->thread->Terminate();
        if (entry->thread->Join(1000)) continue;
        CoreLibrary::CCWEventLogBridge::_Warning(u"ZORRuntime failed to join thread", nullptr, 0);
    }
    // Each entry waits for its thread to end before it goes (BrowserThreadEntry).
    entries_.clear();
}

}  // namespace Brenmoor::ZORRuntime
