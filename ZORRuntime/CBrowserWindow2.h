// CBrowserWindow2: the host's client of the component ZORBrowser.BrowserWindow (one
// window). Used on one browser thread, which must have initialised COM.
#pragma once

#include "Platform/Com/ComPtr.h"
#include "ZORBrowser/IBrowserWindow.h"

namespace Brenmoor::ZORRuntime {

class CBrowserWindow2 {
public:
    CBrowserWindow2() = default;
    virtual ~CBrowserWindow2() = default;
    CBrowserWindow2(const CBrowserWindow2&) = delete;
    CBrowserWindow2& operator=(const CBrowserWindow2&) = delete;

    // Creates the window object by its ProgID (a text starting with "{" is a class
    // id); false when it is not registered or its creation fails.
    bool Init();
    bool open(const std::u16string& url, bool fullScreen);
    // A failing call counts as closed.
    bool isOpen();
    // Closes the window (when an object is held) and drops it.
    void Uninit();
    // The window id of the browser behind the window, 0 when there is none.
    LONG_PTR Window();

private:
    Platform::ComPtr<IBrowserWindow> window_;
};

}  // namespace Brenmoor::ZORRuntime
