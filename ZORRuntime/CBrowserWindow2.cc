// CBrowserWindow2: creation by ProgID and the four calls.

#include "ZORRuntime/CBrowserWindow2.h"

#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Guid.h"
#include "Plinth/cwtry"

namespace Brenmoor::ZORRuntime {

bool CBrowserWindow2::Init() {
    const std::u16string name = kBrowserWindowProgId;
    CLSID clsid;
    // front() needs a non-empty name. A malformed class id and an unregistered ProgID both end at
    // the FAILED test below, before any object is created.
    HRESULT hr = name.front() == u'{' ? CLSIDFromString(name.c_str(), &clsid)
                                      : CLSIDFromProgID(name.c_str(), &clsid);
    if (FAILED(hr)) return false;
    hr = CoCreateInstance(clsid, nullptr,
                          CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                          IID_IBrowserWindow, window_.ReleaseAndGetVoidAddress());
    return SUCCEEDED(hr);
}

bool CBrowserWindow2::open(const std::u16string& url, bool fullScreen) {
    if (!window_) return false;
    // The string stays this method's to free, which it does whether or not the call succeeded; hr
    // keeps the outcome.
    BSTR text = SysAllocString(url.c_str());
    HRESULT hr = window_->open(text, fullScreen ? VARIANT_TRUE : VARIANT_FALSE);
    SysFreeString(text);
    return SUCCEEDED(hr);
}

bool CBrowserWindow2::isOpen() {
    VARIANT_BOOL open = VARIANT_FALSE;
    return window_ && SUCCEEDED(window_->get_isOpen(&open)) && open != VARIANT_FALSE;
}

// The result of close is ignored, so the reference is dropped even when the browser no longer
// answers. A second call finds window_ empty and returns at once.
void CBrowserWindow2::Uninit() {
    if (!window_) return;
    CoreLibrary::CActivity main("CBrowserWindow2::Uninit");
    main.SetAction("Close");
    window_->close();
    main.SetAction("Release");
    window_.Reset();
}

// Reaches the id in two steps, the window's IDispatch and then its IWebBrowser2; if either fails,
// id is still 0.
LONG_PTR CBrowserWindow2::Window() {
    Platform::ComPtr<IDispatch> object;
    Platform::ComPtr<IWebBrowser2> browser;
    LONG_PTR id = 0;
    if (window_ && SUCCEEDED(window_->get__WebBrowserPtr(object.ReleaseAndGetAddressOf())) &&
        object &&
        SUCCEEDED(object->QueryInterface(IID_IWebBrowser2, browser.ReleaseAndGetVoidAddress()))) {
        browser->get_HWND(&id);
    }
    return id;
}

}  // namespace Brenmoor::ZORRuntime
