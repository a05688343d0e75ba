// CBrowserWindow: one browser window driven through the platform's automation object.

#include "ZORBrowser/CBrowserWindow.h"

#include <new>

#include "Platform/Text/Format.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/cwtry"

namespace Brenmoor::ZORBrowser {

using CoreLibrary::CActivity;
using Platform::ComPtr;
using Platform::DispatchCall;

// The quit sink: a separate object so that the browser's reference to it does not
// keep the window alive; the window clears `owner` when it goes.
class CBrowserWindowSink final : public Platform::ComObject<CBrowserWindowSink, IDispatch> {
public:
    CBrowserWindow* owner = nullptr;

    // A connection point asks its sink for the event interface. That is a dispatch interface,
    // called through IDispatch::Invoke, so the same pointer serves for it.
    void* QueryOtherInterface(REFIID riid) {
        return riid == DIID_DWebBrowserEvents2 ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    // Only the quit has a handler; other events are accepted and ignored.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        // A null owner means the window has gone while the browser still held the sink; the event
        // is then dropped.
        if (id == DISPID_ONQUIT && owner) owner->eventOnQuit();
        return S_OK;
    }
};

CBrowserWindow::CBrowserWindow() : sink_(new CBrowserWindowSink()) { sink_->owner = this; }

// Closes the browser first, then cuts the sink's link. If the disconnect failed, the browser may
// still hold the sink, and a late quit event must not reach a destroyed window.
CBrowserWindow::~CBrowserWindow() {
    FinalRelease();
    sink_->owner = nullptr;
}

HRESULT CBrowserWindow::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) CBrowserWindow();
    if (!object) return E_OUTOFMEMORY;
    // This reference holds the object through construction. QueryInterface adds the caller's own,
    // so the Release below leaves the object to the caller on success and destroys it when either
    // step failed.
    object->AddRef();
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Built once, on first use, and shared by all windows. Each entry ties a name and dispatch
// identifier to a Call method, with the argument types that method reads by position.
const Platform::DispatchTable<CBrowserWindow>& CBrowserWindow::Table() {
    static const Platform::DispatchTable<CBrowserWindow> table{
        {u"open",
         DISPID_BrowserWindow_open,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BOOL},
         &CBrowserWindow::CallOpen},
        {u"close", DISPID_BrowserWindow_close, DISPATCH_METHOD, {}, &CBrowserWindow::CallClose},
        {u"isOpen",
         DISPID_BrowserWindow_isOpen,
         DISPATCH_PROPERTYGET,
         {},
         &CBrowserWindow::CallIsOpen},
        {u"_WebBrowserPtr",
         DISPID_BrowserWindow_WebBrowserPtr,
         DISPATCH_PROPERTYGET,
         {},
         &CBrowserWindow::CallWebBrowserPtr},
    };
    return table;
}

// The browser is created here and not in open, so a failure makes Create fail and no window object
// is handed out.
HRESULT CBrowserWindow::FinalConstruct() {
    CActivity main("CBrowserWindow::FinalConstruct");
    main.SetAction("Create instance");
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(kWebBrowserProgId, &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr,
                              CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                  CLSCTX_REMOTE_SERVER,
                              IID_IWebBrowser2, browser_.ReleaseAndGetVoidAddress());
    }
    return hr;
}

void CBrowserWindow::FinalRelease() {
    CActivity main("CBrowserWindow::FinalRelease");
    HRESULT hr = S_OK;
    try {
        // After an explicit close this does nothing, since closed_ is already set. Failures must
        // end here because the destructor is the caller.
        ThrowIfFailed(close());
    }
    CW_CATCH_BOUNDARY(main, hr)
    (void)hr;  // reported; a release has no result to give
}

// The format needs exactly one place for a 32-bit value, such as %08X. A warning is logged and the
// caller carries on.
void CBrowserWindow::Warn(const char16_t* format, HRESULT hr) {
    CoreLibrary::CCWEventLogBridge::_Warning(
        Platform::Format(format, static_cast<DWORD>(hr)).c_str(), nullptr, 0);
}

// Takes the browser as an argument because close has already moved it out of browser_ by this
// point.
void CBrowserWindow::Unadvise(IWebBrowser2* browser) {
    // Never connected (the advise failed): nothing to undo, nothing to warn about.
    if (cookie_ == kNoCookie) return;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = browser->QueryInterface(IID_IConnectionPointContainer,
                                         container.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr))
        hr =
            container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = point->Unadvise(cookie_);
    if (FAILED(hr)) Warn(u"DispEventUnadvise failed(%08X)", hr);
    // Forgotten even after a failure, so a later call returns at the first test instead of trying
    // a stale cookie again.
    cookie_ = kNoCookie;
}

HRESULT CBrowserWindow::open(BSTR sUrl, VARIANT_BOOL vbFullScreen) {
    CActivity main("CBrowserWindow::open");
    HRESULT hr = S_OK;
    try {
        // browser_ is empty after close or a quit, so a window cannot be opened again once it has
        // been closed.
        if (!browser_) throw _com_error(E_POINTER);
        main.SetAction("Event advise");
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        HRESULT step = browser_->QueryInterface(IID_IConnectionPointContainer,
                                                container.ReleaseAndGetVoidAddress());
        if (SUCCEEDED(step))
            step = container->FindConnectionPoint(DIID_DWebBrowserEvents2,
                                                  point.ReleaseAndGetAddressOf());
        if (SUCCEEDED(step)) step = point->Advise(sink_.Get(), &cookie_);
        // Not fatal: the window still opens, but a quit of the browser is then not noticed and
        // isOpen stays true until close.
        if (FAILED(step)) Warn(u"DispEventAdvise failed(%08X)", step);
        main.SetAction("Set Visible");
        // Hidden while the bars are changed, so the window is not seen rearranging itself; it is
        // made visible again before the navigation.
        if (FAILED(step = browser_->put_Visible(VARIANT_FALSE)))
            Warn(u"Failed(%08X) put_Visible", step);
        // Compared with VARIANT_TRUE (-1) exactly, so another non-zero value such as 1 leaves the
        // bars alone.
        if (vbFullScreen == VARIANT_TRUE) {
            main.SetAction("Set MenuBar false");
            if (FAILED(step = browser_->put_MenuBar(VARIANT_FALSE))) {
                Warn(u"Failed(%08X) put_MenuBar", step);
            }
            main.SetAction("Set ToolBar false");
            if (FAILED(step = browser_->put_ToolBar(VARIANT_FALSE))) {
                Warn(u"Failed(%08X) put_ToolBar", step);
            }
        }
        main.SetAction("Set Offline false");
        if (FAILED(step = browser_->put_Offline(VARIANT_FALSE)))
            Warn(u"Failed(%08X) put_Offline", step);
        main.SetAction("Enable window");
        LONG_PTR window = 0;
        // From here failures end the operation: without the handle there is no window to maximise,
        // and an invisible window is of no use.
        ThrowIfFailed(browser_->get_HWND(&window));
        Platform::ShowBrowserWindowMaximised(window);
        main.SetAction("Set Visible");
        ThrowIfFailed(browser_->put_Visible(VARIANT_TRUE));
        main.SetAction("Navigate");
        // Every navigation failure is returned as E_FAIL, without its own code. The browser is
        // kept, so the caller can still close the window.
        if (FAILED(browser_->Navigate(sUrl, nullptr, nullptr, nullptr, nullptr))) hr = E_FAIL;
    }
    CW_CATCH_BOUNDARY(main, hr)
    return hr;
}

HRESULT CBrowserWindow::close() {
    CActivity main("CBrowserWindow::close");
    HRESULT hr = S_OK;
    try {
        if (closed_) return S_OK;
        // Set before the work, so a second close returns S_OK even when the first one failed part
        // way.
        closed_ = true;
        if (!browser_) return S_OK;
        // The browser goes even when Stop or Quit fails: a window that stayed held
        // would read as open with no way left to close it.
        ComPtr<IWebBrowser2> browser = std::move(browser_);
        main.SetAction("Unadvise events");
        // Disconnected before Quit, so that the quit asked for below does not come back through
        // eventOnQuit.
        Unadvise(browser.Get());
        main.SetAction("Stop");
        // A failure here skips Quit; the local reference is released either way.
        ThrowIfFailed(browser->Stop());
        main.SetAction("Quit");
        ThrowIfFailed(browser->Quit());
        main.SetAction("Release");
    }
    CW_CATCH_BOUNDARY(main, hr)
    return hr;
}

// Handles a quit that close did not start, such as the user closing the window. Stop and Quit are
// not called because the browser is already going; closed_ makes a later close return at once.
void CBrowserWindow::eventOnQuit() {
    CActivity main("CBrowserWindow::eventOnQuit");
    HRESULT hr = S_OK;
    try {
        closed_ = true;
        if (!browser_) return;
        main.SetAction("Event Unadvise");
        // Needs the browser, so it comes before the Reset that empties browser_.
        Unadvise(browser_.Get());
        main.SetAction("Release smart pointer");
        browser_.Reset();
    }
    CW_CATCH_BOUNDARY(main, hr)
    (void)hr;  // reported; an event handler has no result to give
}

// Open means that a browser is held, not that it is visible: the value is true from construction
// until close or the quit event.
HRESULT CBrowserWindow::get_isOpen(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = browser_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CBrowserWindow::get__WebBrowserPtr(IDispatch** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = browser_.Get();
    // The caller gets its own reference and must release it. With no browser the result is null
    // and still S_OK.
    if (*pVal) (*pVal)->AddRef();
    return S_OK;
}

HRESULT CBrowserWindow::CallOpen(DispatchCall& call) {
    return open(call.Bstr(0), call.Arg(1).boolVal);
}
HRESULT CBrowserWindow::CallClose(DispatchCall&) { return close(); }

HRESULT CBrowserWindow::CallIsOpen(DispatchCall& call) {
    // Starts as false so that the value is defined whatever the getter does.
    VARIANT_BOOL open = VARIANT_FALSE;
    get_isOpen(&open);
    return call.ReturnBool(open != VARIANT_FALSE);
}

HRESULT CBrowserWindow::CallWebBrowserPtr(DispatchCall& call) {
    // Takes over the reference the getter added and releases it when this method ends.
    ComPtr<IDispatch> browser;
    get__WebBrowserPtr(browser.ReleaseAndGetAddressOf());
    return call.Return(browser.Get());
}

}  // namespace Brenmoor::ZORBrowser
