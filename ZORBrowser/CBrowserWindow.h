// CBrowserWindow: the class behind ZORBrowser.BrowserWindow (IBrowserWindow.h).
//
// FinalConstruct creates the platform's browser automation object by its ProgID; a
// failure fails the creation with that HRESULT. The object listens to the browser's
// quit event through a sink of its own (a separate object that points back here until
// this object goes, so a late event never reaches a freed object). Warnings go to the
// event log bridge with no source and event 0; every method is a boundary of the
// exception family (the failure is reported and becomes its HRESULT).
//
// Threading: apartment; the object, its sink and the browser object live on the
// creating thread.
#pragma once

#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/Dispatch.h"
#include "ZORBrowser/IBrowserWindow.h"

namespace Brenmoor::ZORBrowser {

class CBrowserWindowSink;

class CBrowserWindow final : public Platform::DispatchObject<CBrowserWindow, IBrowserWindow> {
public:
    static constexpr DWORD kNoCookie = 0xFEFEFEFE;

    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    static const Platform::DispatchTable<CBrowserWindow>& Table();

    HRESULT open(BSTR sUrl, VARIANT_BOOL vbFullScreen) override;
    HRESULT close() override;
    HRESULT get_isOpen(VARIANT_BOOL* pVal) override;
    HRESULT get__WebBrowserPtr(IDispatch** pVal) override;

    // The browser's quit (the customer closed it).
    void eventOnQuit();

    // Runs FinalRelease.
    ~CBrowserWindow() override;

private:
    CBrowserWindow();

    HRESULT FinalConstruct();
    void FinalRelease();
    // Disconnects the sink when it is connected; the warning when that fails.
    void Unadvise(IWebBrowser2* browser);
    void Warn(const char16_t* format, HRESULT hr);

    HRESULT CallOpen(Platform::DispatchCall& call);
    HRESULT CallClose(Platform::DispatchCall& call);
    HRESULT CallIsOpen(Platform::DispatchCall& call);
    HRESULT CallWebBrowserPtr(Platform::DispatchCall& call);

    Platform::ComPtr<IWebBrowser2> browser_;
    Platform::ComPtr<CBrowserWindowSink> sink_;
    DWORD cookie_ = kNoCookie;
    bool closed_ = false;
};

}  // namespace Brenmoor::ZORBrowser
