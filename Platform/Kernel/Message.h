// Thread message queues: posted messages, timers, a quit flag, and tasks one thread
// runs on another's, with the platform's function names.
//
// A thread gets its queue at its first call of PeekMessage, GetMessage,
// MsgWaitForMultipleObjects, SetTimer or PostQuitMessage; the queue goes when the
// thread ends. Until then, and after, posting to the thread fails with
// ERROR_INVALID_THREAD_ID. Messages posted to a window (Platform/Windows/Window.h)
// wait in the queue of the window's thread with their hwnd set, and DispatchMessage
// hands them to the window's procedure. A window filter or timer window other than
// null (or, for the filter, HWND(-1), taken like null) fails with
// ERROR_INVALID_WINDOW_HANDLE: loops take every message of their thread.
//
// What a thread's queue hands out, in this order:
// 1. Tasks that other threads run on it (RunOnThread) are run inside PeekMessage and
//    GetMessage, before anything is looked at, and never returned as messages.
// 2. Posted messages, first in first out (among those the filter lets through).
// 3. WM_QUIT once a quit was posted (PostQuitMessage, or WM_QUIT posted to the
//    thread). The quit stays posted for the life of the queue: every later
//    GetMessage returns FALSE again once the posted messages are gone, so a nested
//    message loop that ends on WM_QUIT ends its caller's loop as well.
// 4. WM_TIMER for a timer that fell due (at most one waiting per timer; the next
//    period counts from the moment it was removed). wParam is the timer's id and
//    lParam its TIMERPROC, which DispatchMessage calls.
// A posted queue holds at most 10,000 messages (ERROR_NOT_ENOUGH_QUOTA beyond).
//
// Thread-safety: PostThreadMessage and RunOnThread may be called from any thread; the
// other functions act on the calling thread's own queue.
#pragma once

#include <functional>

#include "Platform/Base/Handle.h"
#include "Platform/Base/Types.h"

struct HWND__;
using HWND = HWND__*;
using LRESULT = LONG_PTR;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;  // null for thread messages
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // GetTickCount() when it was posted (or, for WM_TIMER, generated)
    POINT pt;    // always 0, 0: there is no pointer
};
using LPMSG = MSG*;

// Called by DispatchMessage for a timer's WM_TIMER: (null, WM_TIMER, id, GetTickCount()).
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// PeekMessage options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;  // accepted; nothing to yield to

// Wake masks of MsgWaitForMultipleObjects: what counts as waiting input.
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;  // posted messages and the quit
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;  // tasks from RunOnThread
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Posts a message to the queue of thread `threadId`. WM_QUIT posts that thread's quit
// (wParam the exit code). FALSE with ERROR_INVALID_THREAD_ID when the thread has no
// queue, ERROR_NOT_ENOUGH_QUOTA when its queue is full.
PLATFORM_API BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Runs waiting tasks, then looks for a message between `filterMin` and `filterMax`
// (both 0: any) and copies it to `msg`; PM_REMOVE takes it off the queue (the quit
// and timers excepted: the quit stays posted, a timer's period restarts). TRUE when a
// message was found. Never waits.
PLATFORM_API BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);

// Waits for a message as PeekMessage finds one and removes it, running tasks meanwhile.
// FALSE for WM_QUIT, -1 with the last error set for a bad window or a null msg,
// TRUE for any other message.
PLATFORM_API BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);

// There is no keyboard: nothing is translated. Always FALSE.
PLATFORM_API BOOL TranslateMessage(const MSG* msg);

// A message with a window goes to that window's procedure (when the window still
// exists), which gives the result. Otherwise: calls the TIMERPROC of a WM_TIMER whose
// timer the calling thread still has, with the id and proc the message names (a
// forged lParam calls nothing); other thread messages have no procedure to go to.
// Returns 0 then.
PLATFORM_API LRESULT DispatchMessage(const MSG* msg);

// Posts the calling thread's quit with `exitCode` (see the header comment).
PLATFORM_API void PostQuitMessage(int exitCode);

// Starts or restarts a timer of the calling thread that falls due every `elapse`
// milliseconds (clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM). With a null hwnd
// the id is chosen here unless `id` names a timer the thread already has, which is
// then replaced. Returns the timer's id; 0 with the last error set on failure.
PLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Stops the timer; FALSE with ERROR_INVALID_PARAMETER when the thread has no such timer.
PLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// WaitForMultipleObjects (Kernel.h) that also ends when input of `wakeMask` is
// waiting in the calling thread's queue: then WAIT_OBJECT_0 + count. Input waiting
// counts whether or not an earlier PeekMessage saw it, so nothing that arrived before
// the call is slept through. `count` may be 0 (a wait for input only) and at most
// MAXIMUM_WAIT_OBJECTS - 1. With waitAll TRUE the wait ends when every object is
// signalled and input is waiting at once (WAIT_OBJECT_0, the objects taken).
PLATFORM_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                             DWORD milliseconds, DWORD wakeMask);

namespace Brenmoor::Platform {

// Runs `task` on thread `threadId` the next time that thread looks at its queue
// (PeekMessage, GetMessage, or its own RunOnThread wait), and waits until it ran.
// Meanwhile tasks sent to the calling thread's queue, if it has one, run here, so two
// threads running tasks on each other do not deadlock. On the calling thread itself
// the task runs at once. An exception that leaves the task is thrown here.
// Returns false, with the task not run and the last error ERROR_INVALID_THREAD_ID,
// when the thread has no queue or its queue went before the task could run.
PLATFORM_API bool RunOnThread(DWORD threadId, std::function<void()> task);

// As RunOnThread, without waiting: `task` runs in order with the other tasks sent to
// the thread; an exception that leaves it is dropped. False when the thread has no
// queue.
PLATFORM_API bool PostTaskToThread(DWORD threadId, std::function<void()> task);

// Posts `msg` (its time set here) to the queue of thread `threadId`; as
// PostThreadMessage otherwise. The window layer posts window messages this way.
PLATFORM_API BOOL PostMessageToThread(DWORD threadId, const MSG& msg);

}  // namespace Brenmoor::Platform
