// RuntimeHost: the runtime host program: its start-up (WinMain), its hidden window's
// procedure (WndProc), the tray menu and the About box, in their headless form.
//
// One instance per user: the lock "CWRUNTIME_MUTEX" (a lock file the kernel releases
// when the process dies) marks the running host. A second start waits up to 10 s for
// the first one's window (class "ZORRUNTIME") and hands its application name over in an
// atom with 0x401, or takes the lock when the first one ended meanwhile; it never runs
// beside it. Other processes reach the window through the platform's window channel.
//
// Headless tray: the icon is a line on standard error naming the tip, the address and
// the menu; the menu, when tracked, picks its default item (its first); the About box
// and the Exit question are message boxes that take their default answer. SIGINT and
// SIGTERM are the confirmed Exit.
//
// Pause: 0x600 is sent and answers 1 once serving is paused. The window runs on the
// main thread, which also runs every page request, so when the message is handled no
// request is running but one that pumps messages: one held by the pause already, or a
// control call of the page (the in-process control's own pause). Each sender (0 for
// this process) holds the pause until its own 0x601 or until its connection closes;
// serving resumes when no sender holds it.
//
// Exit codes: 0 after a hand-over or when the window cannot be made, -1 after a
// start-up failure or an unhandled error, otherwise the quit message's code (0).
// Every path that got as far as the web server shuts down in order: the server and its
// temp copies first, then the browser windows.
//
// One object per process, used on the main thread.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Windows/Window.h"
#include "ZORRuntime/CBrowserControl.h"
#include "ZORRuntime/CWebServer.h"

namespace Brenmoor::ZORRuntime {

inline constexpr const WCHAR* kWindowClass = u"ZORRUNTIME";
inline constexpr const WCHAR* kTrayTip = u"Brenmoor Runtime";
inline constexpr const WCHAR* kRuntimeKey = u"SOFTWARE\\Brenmoor Solutions\\CWRuntime";
inline constexpr const WCHAR* kApplicationsKey =
    u"SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications";

inline constexpr UINT kOpenApplicationMessage = 0x401;
inline constexpr UINT kTrayMessage = 0x464;
inline constexpr UINT kPauseMessage = 0x600;
inline constexpr UINT kResumeMessage = 0x601;
inline constexpr UINT kAboutCommand = 104;
inline constexpr UINT kExitCommand = 105;
inline constexpr UINT kFirstApplicationCommand = 200;

class RuntimeHost {
public:
    RuntimeHost() = default;
    RuntimeHost(const RuntimeHost&) = delete;
    RuntimeHost& operator=(const RuntimeHost&) = delete;

    // The program for one command line (the arguments joined by blanks).
    int WinMain(std::u16string_view commandLine);

    static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    struct MenuItem {
        std::u16string text;  // empty for the separator
        UINT id;
    };

    int StartAndRun(const std::u16string& application);
    // Steps 8 to 12: settings, port, server, applications, menu; -1 or 0.
    int Configure();
    int AddApplications();
    void Shutdown();
    void ReportUnhandled(const std::u16string& description, const std::u16string& errorMessage);

    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OpenApplication(ATOM atom);
    void OnTray(LPARAM mouse);
    void OnMenuChoice(UINT id);
    LRESULT Pause(Platform::MessageSenderId sender);
    void Resume(Platform::MessageSenderId sender);
    void ShowAbout();
    // The headless tray icon: tip, address of the application's start page, menu.
    void ShowTray(const std::u16string& application);

    static RuntimeHost* current_;  // the window procedure's object while WinMain runs

    HWND window_ = nullptr;
    std::vector<MenuItem> menu_;
    int applicationCount_ = 0;
    WORD port_ = 0;
    CWebServer server_;
    std::unique_ptr<CBrowserControl> browsers_;
    std::set<Platform::MessageSenderId> pauses_;
    bool aboutOpen_ = false;
    bool debug_ = false;
};

}  // namespace Brenmoor::ZORRuntime
