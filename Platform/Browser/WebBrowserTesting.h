// Tests only: an event sink for the browser automation object's quit, a wait that
// keeps the calling thread's owner queue dispatched, and closing a window from outside
// (header only).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Browser/OwnerQueue.h"
#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/ComObject.h"

namespace Brenmoor::Testing {

// Counts OnQuit calls; connect it with Connect and keep the cookie.
class QuitSink final : public Platform::ComObject<QuitSink, IDispatch> {
public:
    std::atomic<int> quits{0};

    void* QueryOtherInterface(REFIID riid) {
        return riid == DIID_DWebBrowserEvents2 ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        if (id == DISPID_ONQUIT) ++quits;
        return S_OK;
    }
};

// Dispatches the owner queue until `done` holds or `timeout` passed; the result of done.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kPatience) {
    return WaitUntil(
        [&] {
            Platform::DispatchOwnerTasks();
            return done();
        },
        timeout);
}

// Closes the page a window shows, as the customer closing the window would.
inline void ClosePage(LONG_PTR window) {
    nlohmann::json targets =
        Platform::CallBrowserWindow(window, "Target.getTargets", nlohmann::json::object(), false);
    for (const nlohmann::json& info : targets["targetInfos"]) {
        if (info.value("type", "") != "page") continue;
        Platform::CallBrowserWindow(window, "Target.closeTarget", {{"targetId", info["targetId"]}},
                                    false);
        return;
    }
}

}  // namespace Brenmoor::Testing
