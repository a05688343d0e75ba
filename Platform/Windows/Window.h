// Hidden windows: window classes, windows that are never shown, and the messages
// other threads and other processes send them, with the platform's names.
//
// A window belongs to the thread that created it. A message posted to it waits in
// that thread's queue (Platform/Kernel/Message.h) and reaches the window procedure
// through GetMessage and DispatchMessage; a message sent to it from another thread
// runs the procedure on the owner thread the next time that thread looks at its
// queue (the sender waits), from the owner thread itself at once.
//
// Across processes: while a window of a class exists, the class answers at a
// per-user endpoint named after the class name upper-cased, on the local server
// channel (Platform/Com/LocalServer.h: folder private to the user, the peer's user
// checked at both ends). FindWindow in another process of the same user finds it
// there when the process has no window of that class itself; messages posted or sent
// to the handle it returns travel over one connection per class and process, and go
// to the oldest window of that class in the receiving process. There they run the
// procedure the next time the window's thread looks at its queue, before its posted
// messages and in the order they came: posted ones as sent ones, except that the
// sender does not wait for them (so a sender's post is never overtaken by its next
// send). A posted message
// whose wParam is a global atom of the sender (Atom.h) carries the atom's text: the
// receiver adds the text to its own table and passes its own atom (the procedure
// deletes it when done). Messages that arrive malformed are refused and
// change nothing.
//
// Who sent: during a window procedure, MessageSender() names the sender of the
// message being handled: 0 for this process, otherwise the connection it came over.
// When such a connection closes, WM_SENDERGONE with the sender in wParam is posted to
// the window it sent to, so a procedure can drop whatever that sender held.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Kernel/Module.h"

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
struct HMENU__;
using HMENU = HMENU__*;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
// Posted when a sender's connection closes: see the header comment.
inline constexpr UINT WM_SENDERGONE = 0x7FFF;

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

// Registers a class of this process by its name (compared without regard to case).
// Returns a class atom, 0 with the last error set when the name is empty or taken.
PLATFORM_API ATOM RegisterClassW(const WNDCLASSW* windowClass);
// FALSE while windows of the class exist or when there is no such class.
PLATFORM_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Creates a hidden window of a registered class on the calling thread; the procedure
// gets WM_CREATE (lParam null) before this returns, and -1 from it destroys the
// window again (null returned). Style, position, size, parent, menu and parameter are
// accepted and ignored: nothing is shown. The class becomes reachable from other
// processes (header comment) unless another process of the user holds its endpoint.
PLATFORM_API HWND CreateWindowW(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                LPVOID param);
// Sends WM_DESTROY to the procedure, then the handle is dead: messages still queued
// for it are dropped at dispatch. The owner thread only (FALSE otherwise).
PLATFORM_API BOOL DestroyWindow(HWND hwnd);
PLATFORM_API BOOL IsWindow(HWND hwnd);
// WM_CLOSE destroys the window; every other message gives 0.
PLATFORM_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A window of the class (and, when windowName is not null, of that name): one of this
// process first, else one that answers at the class's endpoint. Null when none.
PLATFORM_API HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// FALSE with the last error set when the window is gone or cannot be reached.
PLATFORM_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure's result; 0 when the window is gone or cannot be reached.
PLATFORM_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The window is already in front: there is nothing to raise. TRUE for a live window.
PLATFORM_API BOOL SetForegroundWindow(HWND hwnd);

namespace Brenmoor::Platform {

// Who sent the message a window procedure of this thread is handling (header
// comment); 0 outside a procedure.
using MessageSenderId = LPARAM;
PLATFORM_API MessageSenderId MessageSender();

}  // namespace Brenmoor::Platform
