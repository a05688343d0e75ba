// IBrowserWindow: the interface of the component ZORBrowser.BrowserWindow, one browser
// window per object, as its clients see it (header only).
//
//   open(sUrl, vbFullScreen)  shows the window, maximised and in front, on sUrl;
//                             full screen hides the menu and tool bars (an app window)
//   close()                   closes the window; only the first call acts; S_OK
//   isOpen                    VARIANT_TRUE until the window was closed by close or by
//                             the customer
//   _WebBrowserPtr            the browser automation object behind the window (null
//                             once closed)
//
// The object is apartment-threaded: it lives on the thread that created it, which must
// dispatch its messages (the owner queue) so that the customer's close reaches it.
#pragma once

#include "Platform/Com/ComPtr.h"

// {EFB3A6DF-5C63-4CEA-9037-822432B2049D}
inline constexpr CLSID CLSID_BrowserWindow = {
    0xEFB3A6DF, 0x5C63, 0x4CEA, {0x90, 0x37, 0x82, 0x24, 0x32, 0xB2, 0x04, 0x9D}};
// {014BA785-ABBA-4CC5-B186-AE54A3121985}
inline constexpr IID IID_IBrowserWindow = {
    0x014BA785, 0xABBA, 0x4CC5, {0xB1, 0x86, 0xAE, 0x54, 0xA3, 0x12, 0x19, 0x85}};
// {D94B2BF5-7001-4306-9FAC-0A2C129D5EF4}
inline constexpr GUID LIBID_ZORBROWSERLib = {
    0xD94B2BF5, 0x7001, 0x4306, {0x9F, 0xAC, 0x0A, 0x2C, 0x12, 0x9D, 0x5E, 0xF4}};

inline constexpr const WCHAR* kBrowserWindowProgId = u"ZORBrowser.BrowserWindow";

enum : DISPID {
    DISPID_BrowserWindow_open = 1,
    DISPID_BrowserWindow_close = 2,
    DISPID_BrowserWindow_isOpen = 3,
    DISPID_BrowserWindow_WebBrowserPtr = 4,
};

struct IBrowserWindow : IDispatch {
    virtual HRESULT open(BSTR sUrl, VARIANT_BOOL vbFullScreen) = 0;
    virtual HRESULT close() = 0;
    virtual HRESULT get_isOpen(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT get__WebBrowserPtr(IDispatch** pVal) = 0;

protected:
    ~IBrowserWindow() = default;
};

BRENMOOR_INTERFACE(IBrowserWindow, IDispatch, IID_IBrowserWindow);
