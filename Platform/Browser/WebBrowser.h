// The browser automation object: one Chromium window driven like the platform's
// scriptable browser application, under the ProgID kWebBrowserProgId.
//
// Members of IWebBrowser2 (dual; the same names late-bound):
//   Visible, MenuBar, ToolBar, Offline  VARIANT_BOOL properties. MenuBar and ToolBar
//                                       both FALSE before the browser starts give an
//                                       app window (no tab strip or address bar).
//                                       Offline is network emulation of the page.
//   HWND                                the window id (read only): slot + 1 in the
//                                       high 32 bits, the browser's window id below.
//   Navigate(url, flags, frame, post, headers)  the optional four are ignored.
//   ReadyState                          READYSTATE_LOADING (3) from Navigate until the
//                                       page's load event, then READYSTATE_COMPLETE (4).
//   LocationURL                         the page's URL as the browser reports it.
//   Stop, Quit.                         Stop succeeds on a browser whose connection
//                                       has ended before its quit fired: nothing loads.
//
// The browser starts at the first HWND, Visible = TRUE or Navigate, on the first
// profile slot no live browser locks (Chromium.h); it is headless without a display.
// A failed start (no browser program, unwritable profile, a browser that does not
// answer) fails that call with E_FAIL and error information naming the reason; the
// object stays unstarted (no quit follows) and a later call starts it anew. Every
// protocol call, those of the start included, waits DevToolsClient::kDefaultTimeout
// for its answer.
//
// Events: the connection point DIID_DWebBrowserEvents2 fires only OnQuit
// (DISPID_ONQUIT), once, on the thread that created the object (through its owner
// queue, OwnerQueue.h: that thread must dispatch it), when the page target closes,
// the browser exits, the protocol pipe ends, a protocol call times out (a mute
// browser reads as closed: it is killed) or Quit is called. After the quit every
// method but the property reads fails with E_FAIL.
//
// Threading: apartment; the object belongs to the thread that created it. The
// browser process is killed when the object goes, and with the creating thread.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"

// Our own class and interface ids; the event interface keeps the id its sinks expect.
// {4D00F1F6-26FE-4237-8D26-3D0938E6556F}
inline constexpr CLSID CLSID_WebBrowserApplication = {
    0x4D00F1F6, 0x26FE, 0x4237, {0x8D, 0x26, 0x3D, 0x09, 0x38, 0xE6, 0x55, 0x6F}};
// {D1BE6669-1076-4211-9FF6-942B7CA90627}
inline constexpr IID IID_IWebBrowser2 = {
    0xD1BE6669, 0x1076, 0x4211, {0x9F, 0xF6, 0x94, 0x2B, 0x7C, 0xA9, 0x06, 0x27}};
// {34A715A0-6587-11D0-924A-0020AFC7AC4D}
inline constexpr IID DIID_DWebBrowserEvents2 = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};

inline constexpr const WCHAR* kWebBrowserProgId = u"InternetExplorer.Application";
inline constexpr DISPID DISPID_ONQUIT = 253;

enum READYSTATE : LONG {
    READYSTATE_UNINITIALIZED = 0,
    READYSTATE_LOADING = 1,
    READYSTATE_LOADED = 2,
    READYSTATE_INTERACTIVE = 3,
    READYSTATE_COMPLETE = 4,
};

struct IWebBrowser2 : IDispatch {
    virtual HRESULT get_Visible(VARIANT_BOOL* pBool) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_MenuBar(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_MenuBar(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_ToolBar(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_ToolBar(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_Offline(VARIANT_BOOL* pbOffline) = 0;
    virtual HRESULT put_Offline(VARIANT_BOOL bOffline) = 0;
    virtual HRESULT get_HWND(LONG_PTR* pHWND) = 0;
    virtual HRESULT get_ReadyState(READYSTATE* plReadyState) = 0;
    virtual HRESULT get_LocationURL(BSTR* LocationURL) = 0;
    virtual HRESULT Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                             VARIANT* Headers) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Quit() = 0;

protected:
    ~IWebBrowser2() = default;
};

BRENMOOR_INTERFACE(IWebBrowser2, IDispatch, IID_IWebBrowser2);

namespace Brenmoor::Platform {

// Registers the class object in this process (once) and writes the ProgID's keys
// under HKEY_CLASSES_ROOT where the registry lacks them. S_OK or the first failure.
PLATFORM_API HRESULT RegisterWebBrowserClass();

// Window handling by window id (HWND): shows the window maximised and in front.
// False when no live browser of this process shows that window or it did not answer.
PLATFORM_API bool ShowBrowserWindowMaximised(LONG_PTR window);

// Ends the browsers of the automation objects that `thread` owns, one still starting
// included (ChromiumProcess::End): each gets SIGTERM, and every protocol call to it, in
// flight or later, fails at once, so the owner's calls fail and its quit follows. A
// browser that has not exited a second later is killed when its object goes. Returns
// without waiting; a browser started after the call is not reached by it.
PLATFORM_API void EndBrowsersOf(DWORD thread);
// SIGKILL to the browsers (whole process groups) of the automation objects that
// `thread` owns, without waiting for them.
PLATFORM_API void KillBrowsersOf(DWORD thread);

// A protocol call on the browser that shows `window`: on its page's channel
// (onPage) or the browser's own. Throws DevToolsError (Closed when no live browser
// of this process shows the window). For tests that read back what the window shows,
// so the reply is waited for minutes: a browser on a busy machine may take many seconds.
PLATFORM_API nlohmann::json CallBrowserWindow(
    LONG_PTR window, const std::string& method, const nlohmann::json& params, bool onPage,
    std::chrono::milliseconds timeout = std::chrono::minutes(2));

}  // namespace Brenmoor::Platform
