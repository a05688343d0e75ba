// The browser automation object (WebBrowser.h): one Chromium per object, started on
// first use and driven over the protocol.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/LiveBrowsers.h"
#include "Platform/Browser/OwnerQueue.h"
#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

using nlohmann::json;

// Drives one Chromium process per automation object and turns its end into a single OnQuit. HWND,
// Visible = TRUE and Navigate go through Start, which launches the browser when there is none;
// later protocol calls go through Call. The protocol's reader thread touches only the Shared
// block: it records page loads there and posts the quit to the owner thread's queue. BrowserGone
// then runs on the owner thread, tears the browser down through EndBrowser and fires the event. A
// failed start uses the same teardown but leaves quit_ false, so the object can start again.
class WebBrowserObject;

// What the protocol's reader thread of one browser shares with the object; each start
// has its own. The object clears `self` (on its own thread) when that browser goes, so a
// quit posted late finds nobody: a failed start's, whose connection ended as its browser
// was killed, must not end the browser of a later start.
struct Shared {
    Shared(DWORD ownerThread, WebBrowserObject* object) : owner(ownerThread), self(object) {}

    std::mutex mutex;
    // Launch writes target and session under the mutex while the reader thread may already be
    // comparing events with them.
    std::string target;
    std::string session;
    // Atomic because the owner thread reads and writes it without the mutex, while the reader
    // thread sets COMPLETE.
    std::atomic<READYSTATE> readyState{READYSTATE_UNINITIALIZED};
    // The first poster wins: a closing page, the ending connection and a time-out can all report
    // the same end, but one task is queued.
    std::atomic<bool> quitPosted{false};
    const DWORD owner;
    WebBrowserObject* self;  // touched on the owner thread only
};

class WebBrowserObject final
    : public DispatchObject<WebBrowserObject, IWebBrowser2, IConnectionPointContainer> {
public:
    // The members initialise in declaration order, so owner_ is ready when shared_ uses it. This
    // first Shared has no object behind it; it lets ReadyState be read and EndBrowser run before
    // any start without a null check.
    WebBrowserObject()
        : events_(this, DIID_DWebBrowserEvents2),
          owner_(EnsureOwnerQueue()),
          shared_(std::make_shared<Shared>(owner_, nullptr)) {}
    ~WebBrowserObject() override { EndBrowser(); }

    static const DispatchTable<WebBrowserObject>& Table();

    HRESULT get_Visible(VARIANT_BOOL* value) override { return Read(visible_, value); }
    HRESULT put_Visible(VARIANT_BOOL value) override;
    HRESULT get_MenuBar(VARIANT_BOOL* value) override { return Read(menuBar_, value); }
    HRESULT put_MenuBar(VARIANT_BOOL value) override { return Store(menuBar_, value); }
    HRESULT get_ToolBar(VARIANT_BOOL* value) override { return Read(toolBar_, value); }
    HRESULT put_ToolBar(VARIANT_BOOL value) override { return Store(toolBar_, value); }
    HRESULT get_Offline(VARIANT_BOOL* value) override { return Read(offline_, value); }
    HRESULT put_Offline(VARIANT_BOOL value) override;
    HRESULT get_HWND(LONG_PTR* window) override;
    HRESULT get_ReadyState(READYSTATE* state) override;
    HRESULT get_LocationURL(BSTR* url) override;
    HRESULT Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override;
    HRESULT Stop() override;
    HRESULT Quit() override;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        ConnectionPoint* points[] = {&events_};
        return FindConnectionPointIn(points, 1, riid, ppCP);
    }

    // On the owner thread: the browser went (or was found mute); fires OnQuit once.
    void BrowserGone();

private:
    static HRESULT Read(bool flag, VARIANT_BOOL* value) {
        if (!value) return E_POINTER;
        *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Any nonzero value counts as true, not just VARIANT_TRUE (-1). For MenuBar and ToolBar this
    // only records the flag; Launch reads it at the next start, so a change does not alter a
    // running browser.
    HRESULT Store(bool& flag, VARIANT_BOOL value) {
        if (quit_) return Failure("the browser has quit");
        flag = value != VARIANT_FALSE;
        return S_OK;
    }
    static HRESULT Failure(const std::string& reason) {
        SetErrorText(u"Browser", Utf8ToWide(reason).c_str());
        return E_FAIL;
    }

    HRESULT Start();
    void Launch();
    // A protocol call on the page's channel (or the browser's); a time-out kills the
    // mute browser and posts the quit before the error goes on.
    json Call(const char* method, json params = json::object(), bool onPage = true);
    void ApplyOffline();
    void EndBrowser();

    HRESULT CallVisible(DispatchCall& call);
    HRESULT CallMenuBar(DispatchCall& call);
    HRESULT CallToolBar(DispatchCall& call);
    HRESULT CallOffline(DispatchCall& call);
    HRESULT CallHWND(DispatchCall& call);
    HRESULT CallReadyState(DispatchCall& call);
    HRESULT CallLocationURL(DispatchCall& call);
    HRESULT CallNavigate(DispatchCall& call) {
        return Navigate(call.Bstr(0), nullptr, nullptr, nullptr, nullptr);
    }
    HRESULT CallStop(DispatchCall&) { return Stop(); }
    HRESULT CallQuit(DispatchCall&) { return Quit(); }
    HRESULT Flag(DispatchCall& call, bool flag, HRESULT (WebBrowserObject::*put)(VARIANT_BOOL)) {
        if (call.IsPut()) return (this->*put)(call.Value().boolVal);
        return call.ReturnBool(flag);
    }

    ConnectionPoint events_;
    const DWORD owner_;
    std::shared_ptr<Shared> shared_;  // the current (or last) browser's
    bool visible_ = false;
    bool menuBar_ = true;
    bool toolBar_ = true;
    bool offline_ = false;
    // Set once the emulation has been sent; from then on switching Offline off must be sent to the
    // browser too.
    bool offlineApplied_ = false;
    bool quit_ = false;
    ProfileSlot slot_;
    std::unique_ptr<ChromiumProcess> browser_;
    LONG_PTR window_ = 0;
};

// May run on the reader thread, so it never touches the object itself. The task holds its own
// reference to Shared and looks at self only when it runs on the owner thread, where EndBrowser
// may have cleared it in the meantime.
void PostQuit(const std::shared_ptr<Shared>& shared) {
    if (shared->quitPosted.exchange(true)) return;
    PostToOwner(shared->owner, [shared] {
        if (shared->self) shared->self->BrowserGone();
    });
}

const DispatchTable<WebBrowserObject>& WebBrowserObject::Table() {
    const WORD property = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;
    static const DispatchTable<WebBrowserObject> table{
        {u"Visible", 402, property, {}, &WebBrowserObject::CallVisible, 0, VT_BOOL},
        {u"MenuBar", 406, property, {}, &WebBrowserObject::CallMenuBar, 0, VT_BOOL},
        {u"ToolBar", 407, property, {}, &WebBrowserObject::CallToolBar, 0, VT_BOOL},
        {u"Offline", 550, property, {}, &WebBrowserObject::CallOffline, 0, VT_BOOL},
        {u"HWND", -515, DISPATCH_PROPERTYGET, {}, &WebBrowserObject::CallHWND},
        {u"ReadyState", -525, DISPATCH_PROPERTYGET, {}, &WebBrowserObject::CallReadyState},
        {u"LocationURL", 211, DISPATCH_PROPERTYGET, {}, &WebBrowserObject::CallLocationURL},
        {u"Navigate",
         104,
         DISPATCH_METHOD,
         {VT_BSTR, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT},
         &WebBrowserObject::CallNavigate,
         4},
        {u"Stop", 106, DISPATCH_METHOD, {}, &WebBrowserObject::CallStop},
        {u"Quit", 300, DISPATCH_METHOD, {}, &WebBrowserObject::CallQuit},
    };
    return table;
}

HRESULT WebBrowserObject::CallVisible(DispatchCall& call) {
    return Flag(call, visible_, &WebBrowserObject::put_Visible);
}
HRESULT WebBrowserObject::CallMenuBar(DispatchCall& call) {
    return Flag(call, menuBar_, &WebBrowserObject::put_MenuBar);
}
HRESULT WebBrowserObject::CallToolBar(DispatchCall& call) {
    return Flag(call, toolBar_, &WebBrowserObject::put_ToolBar);
}
HRESULT WebBrowserObject::CallOffline(DispatchCall& call) {
    return Flag(call, offline_, &WebBrowserObject::put_Offline);
}
HRESULT WebBrowserObject::CallHWND(DispatchCall& call) {
    LONG_PTR window = 0;
    HRESULT hr = get_HWND(&window);
    // The id needs more than 32 bits; a double holds whole numbers exactly up to 2^53, so the slot
    // in the high half and the window id in the low half both survive.
    return FAILED(hr) ? hr : call.Return(static_cast<double>(window));
}
HRESULT WebBrowserObject::CallReadyState(DispatchCall& call) {
    READYSTATE state;
    get_ReadyState(&state);
    return call.Return(static_cast<LONG>(state));
}
HRESULT WebBrowserObject::CallLocationURL(DispatchCall& call) {
    BSTR url = nullptr;
    HRESULT hr = get_LocationURL(&url);
    if (SUCCEEDED(hr)) hr = call.Return(std::u16string_view(url, SysStringLen(url)));
    SysFreeString(url);
    return hr;
}

// Does nothing when a browser is already running. On failure EndBrowser drops whatever Launch had
// set up, including browser_, so the next call gets past the check above and launches afresh.
HRESULT WebBrowserObject::Start() {
    if (quit_) return Failure("the browser has quit");
    if (browser_) return S_OK;
    try {
        Launch();
        return S_OK;
    } catch (const std::exception& e) {
        EndBrowser();
        return Failure(e.what());
    }
}

void WebBrowserObject::Launch() {
    // Must be replaced before the new process exists: late events of an earlier browser keep
    // writing to their own Shared and cannot change this one's state.
    shared_ = std::make_shared<Shared>(owner_, this);
    slot_ = ProfileSlot::AcquireFree();
    ChromiumOptions options(slot_.Dir());
    options.app = !menuBar_ && !toolBar_;
    std::shared_ptr<Shared> shared = shared_;
    // Runs on the reader thread and captures the Shared, not this, since the object may be gone by
    // the time an event arrives. The session check keeps the load event of another page from
    // marking ours complete.
    auto onEvent = [shared](const DevToolsEvent& event) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (event.method == "Page.loadEventFired" && event.sessionId == shared->session) {
            shared->readyState = READYSTATE_COMPLETE;
        } else if ((event.method == "Target.targetDestroyed" &&
                    event.params.value("targetId", "") == shared->target) ||
                   (event.method == "Target.detachedFromTarget" &&
                    event.params.value("sessionId", "") == shared->session)) {
            PostQuit(shared);
        }
    };
    browser_ = std::make_unique<ChromiumProcess>(options, onEvent, [shared] { PostQuit(shared); });
    // Registered before the first protocol call, so that EndBrowsersOf and KillBrowsersOf can
    // reach a browser that hangs during its start.
    RegisterOwnedBrowser(owner_, browser_.get());
    std::string target = browser_->FirstPage();
    std::string session = browser_->Client().Attach(target);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->target = target;
        shared_->session = session;
    }
    // Page events are sent only after this. The session is stored above first, so the first load
    // event already matches it.
    browser_->Client().Call("Page.enable", json::object(), session);
    // A time-out in Call from here on also posts a quit, but Start's EndBrowser clears self before
    // the owner thread can dispatch that task, so a failed start fires no OnQuit.
    Call("Target.setDiscoverTargets", {{"discover", true}}, false);
    json window = Call("Browser.getWindowForTarget", {{"targetId", target}}, false);
    const int windowId = window.value("windowId", 0);
    // Slot 0 with browser window 7 gives (1 << 32) | 7 = 4294967303. Adding 1 to the slot keeps
    // the id of a started browser from being 0, even for slot 0.
    window_ = (static_cast<LONG_PTR>(slot_.Number() + 1) << 32) | windowId;
    ApplyOffline();
    // Comes last, so visitors find only a browser that is fully set up. The registry gets a raw
    // client pointer, which EndBrowser must withdraw before the process object is destroyed.
    RegisterLiveBrowser({slot_.Number(), window_, windowId, &browser_->Client(), session});
}

json WebBrowserObject::Call(const char* method, json params, bool onPage) {
    std::string session;
    if (onPage) {
        // The lock covers only the copy. Held across the call, it would block the reader thread in
        // onEvent while this thread waits for an answer.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        session = shared_->session;
    }
    try {
        return browser_->Client().Call(method, std::move(params), session);
    } catch (const DevToolsError& e) {
        if (e.kind() == DevToolsError::Kind::Timeout) {
            browser_->Kill();
            PostQuit(shared_);
        }
        throw;
    }
}

// Sends nothing until Offline is first TRUE; then Network.enable goes out once, before the
// conditions. A later FALSE is sent as offline = false to lift the emulation. The -1 throughputs
// mean no throttling. offlineApplied_ is set only after both calls succeed, so a failed first
// attempt is repeated in full.
void WebBrowserObject::ApplyOffline() {
    if (!offline_ && !offlineApplied_) return;  // never emulated: nothing to undo
    if (!offlineApplied_) Call("Network.enable");
    Call("Network.emulateNetworkConditions", {{"offline", offline_},
                                              {"latency", 0},
                                              {"downloadThroughput", -1},
                                              {"uploadThroughput", -1}});
    offlineApplied_ = true;
}

// FALSE is only recorded: it neither hides the window nor starts a browser. TRUE starts one if
// needed and brings its page to the front each time it is set.
HRESULT WebBrowserObject::put_Visible(VARIANT_BOOL value) {
    if (quit_) return Failure("the browser has quit");
    visible_ = value != VARIANT_FALSE;
    if (!visible_) return S_OK;
    HRESULT hr = Start();
    if (FAILED(hr)) return hr;
    try {
        Call("Page.bringToFront");
        return S_OK;
    } catch (const DevToolsError& e) {
        return Failure(e.what());
    }
}

HRESULT WebBrowserObject::put_Offline(VARIANT_BOOL value) {
    HRESULT hr = Store(offline_, value);
    // Without a browser the stored flag is enough, because Launch applies it before the start
    // completes.
    if (FAILED(hr) || !browser_) return hr;
    try {
        ApplyOffline();
        return S_OK;
    } catch (const DevToolsError& e) {
        return Failure(e.what());
    }
}

HRESULT WebBrowserObject::get_HWND(LONG_PTR* window) {
    if (!window) return E_POINTER;
    *window = 0;
    HRESULT hr = Start();
    if (SUCCEEDED(hr)) *window = window_;
    return hr;
}

HRESULT WebBrowserObject::get_ReadyState(READYSTATE* state) {
    if (!state) return E_POINTER;
    *state = shared_->readyState;
    return S_OK;
}

// Unlike HWND, this does not start a browser: before the start and after the quit it fails. The
// caller owns the returned string. The catch is wider than DevToolsError because reading a reply
// of unexpected shape throws a JSON exception.
HRESULT WebBrowserObject::get_LocationURL(BSTR* url) {
    if (!url) return E_POINTER;
    *url = nullptr;
    if (!browser_ || quit_) return Failure("the browser is not running");
    try {
        std::string target;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            target = shared_->target;
        }
        json info = Call("Target.getTargetInfo", {{"targetId", target}}, false);
        *url = SysAllocString(Utf8ToWide(info["targetInfo"].value("url", "")).c_str());
        return *url ? S_OK : E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

HRESULT WebBrowserObject::Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    HRESULT hr = Start();
    if (FAILED(hr)) return hr;
    try {
        // Set before the call, because the load event can arrive on the reader thread before the
        // reply does; setting it afterwards could overwrite COMPLETE, and a caller polling
        // ReadyState would wait forever.
        shared_->readyState = READYSTATE_LOADING;
        json reply =
            Call("Page.navigate",
                 {{"url", WideToUtf8(std::u16string_view(url ? url : u"", SysStringLen(url)))}});
        // A navigation that fails, for example on an unknown host, still gets a normal protocol
        // reply; the reason is in errorText, not in an exception.
        if (reply.contains("errorText")) return Failure(reply["errorText"].get<std::string>());
        return S_OK;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

HRESULT WebBrowserObject::Stop() {
    if (quit_) return Failure("the browser has quit");
    if (!browser_) return S_OK;
    try {
        Call("Page.stopLoading");
        return S_OK;
    } catch (const DevToolsError& e) {
        // Nothing loads in a browser whose connection has ended (its quit is on the way):
        // ended by a release, its window's close must not report a failure.
        if (e.kind() == DevToolsError::Kind::Closed) return S_OK;
        return Failure(e.what());
    }
}

// Fires OnQuit before it returns instead of through the queue, even when no browser was started. A
// second call succeeds without a second event.
HRESULT WebBrowserObject::Quit() {
    if (quit_) return S_OK;
    if (browser_) browser_->Quit();
    BrowserGone();
    return S_OK;
}

// The order matters. Clearing self first disarms quits already queued; both registries hold raw
// pointers, so they are cleared before the process object goes; the profile slot is given up only
// once the process is gone, so no new browser opens a profile still in use. Running it again is
// harmless, as when the destructor follows a quit: slot_ and browser_ are empty by then.
void WebBrowserObject::EndBrowser() {
    shared_->self = nullptr;
    if (slot_) UnregisterLiveBrowser(slot_.Number());
    if (browser_) UnregisterOwnedBrowser(browser_.get());
    browser_.reset();  // kills what is left of the browser and reaps it
    slot_ = ProfileSlot();
}

void WebBrowserObject::BrowserGone() {
    if (quit_) return;
    // Set before the teardown and the event, so a sink that calls Quit from its handler gets S_OK
    // at once instead of a second OnQuit.
    quit_ = true;
    // Keeps the connection end that EndBrowser is about to cause from posting another task.
    shared_->quitPosted = true;
    EndBrowser();
    // A sink may drop the last reference to us while it handles the event.
    ComPtr<IWebBrowser2> keep(this);
    events_.FireDispatch(DISPID_ONQUIT, nullptr, 0);
}

}  // namespace

HRESULT RegisterWebBrowserClass() {
    // The static's initialiser runs once even when threads race here, and its result is kept, so a
    // failed class registration is reported again on each later call and not retried. The ProgID
    // step below runs on every call that gets past it.
    static HRESULT result = [] {
        ComPtr<IClassFactory> factory;
        HRESULT hr = ClassFactory<WebBrowserObject>::Get(IID_IClassFactory,
                                                         factory.ReleaseAndGetVoidAddress());
        DWORD cookie = 0;
        if (SUCCEEDED(hr)) {
            hr = CoRegisterClassObject(CLSID_WebBrowserApplication, factory.Get(),
                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        }
        return hr;
    }();
    if (FAILED(result)) return result;
    const WCHAR* const progIds[] = {kWebBrowserProgId};
    return RegisterProgIds(CLSID_WebBrowserApplication, progIds, 1);
}

}  // namespace Brenmoor::Platform
