// The windows of this process and the handles of windows found in other processes.

#include "Platform/Windows/Window.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Text.h"
#include "Platform/Windows/Atom.h"
#include "Platform/Windows/WindowInternal.h"

namespace Brenmoor::Platform::WindowDetail {
namespace {

struct WindowClass {
    std::u16string upperName;
    WNDPROC proc;
    ATOM atom;
};

struct Window {
    // Shared, so the class outlives its removal from the table: DestroyWindow still reads its name
    // after the window is erased, when another thread may already unregister it.
    std::shared_ptr<const WindowClass> windowClass;
    std::u16string name;
    // The thread that created the window; its procedure is run there, and only that thread may
    // destroy it.
    DWORD thread;
    bool destroying = false;  // guarded by the table's mutex
};

// A class served by another process, reached over one connection. Callers hold it by shared_ptr,
// so a call under way keeps the connection alive when FindRemote replaces the entry.
struct Remote {
    pid_t process;  // a forked child does not share its parent's connection
    std::u16string upperClass;
    std::mutex calls;  // one call at a time on the connection
    std::unique_ptr<RemoteClass> connection;
};

// Handles are numbers that are never reused, so a stale handle finds nothing.
// Local windows are kept by handle, hence oldest first.
struct Table {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<const WindowClass>> classes;  // by upper name
    std::map<UINT_PTR, std::shared_ptr<Window>> windows;
    // The classes this process answers for, at most one endpoint for each.
    std::map<std::u16string, std::unique_ptr<ClassEndpoint>> endpoints;
    std::map<UINT_PTR, std::shared_ptr<Remote>> remotes;
    // The newest handle of each remote class. It must name an entry of `remotes`, since FindRemote
    // looks it up with at().
    std::map<std::u16string, UINT_PTR> remoteByClass;
    // One counter serves local windows and remotes, so no number is ever in both maps, and no
    // handle is null.
    UINT_PTR nextHandle = 0x10000;
    // Counts class registrations apart from the global atom table, so the two may give out equal
    // numbers.
    ATOM nextAtom = 0xC000;
};

// Never destroyed: serving threads may still look a window up while the process exits.
Table& Windows() {
    static Table* table = new Table;
    return *table;
}

// Who sent the message this thread is handling; 0 for one from this process, or when none is being
// handled.
thread_local MessageSenderId currentSender = 0;

UINT_PTR Key(HWND hwnd) { return reinterpret_cast<UINT_PTR>(hwnd); }
HWND Handle(UINT_PTR key) { return reinterpret_cast<HWND>(key); }

template <typename T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// The shared_ptr keeps the window usable after the lock is released, even if it is destroyed
// meanwhile. A window inside its WM_DESTROY is still found here, unlike in FindLocal.
std::shared_ptr<Window> LocalWindow(HWND hwnd) {
    Table& table = Windows();
    std::lock_guard lock(table.mutex);
    auto found = table.windows.find(Key(hwnd));
    return found == table.windows.end() ? nullptr : found->second;
}

// After a fork the child has a copy of the table, but the process number no longer matches, so the
// parent's remote handles are unknown there.
std::shared_ptr<Remote> RemoteWindow(HWND hwnd) {
    Table& table = Windows();
    std::lock_guard lock(table.mutex);
    auto found = table.remotes.find(Key(hwnd));
    if (found == table.remotes.end() || found->second->process != ::getpid()) return nullptr;
    return found->second;
}

// The oldest window of a class here (and of that name, when one is given).
HWND FindLocal(const std::u16string& upperClass, const std::u16string* name,
               std::shared_ptr<Window>* window = nullptr) {
    Table& table = Windows();
    std::lock_guard lock(table.mutex);
    for (const auto& [key, candidate] : table.windows) {
        if (candidate->windowClass->upperName != upperClass || candidate->destroying) continue;
        // An empty name matches any window, just as no name does.
        if (name != nullptr && !name->empty() && *name != candidate->name) continue;
        if (window != nullptr) *window = candidate;
        return Handle(key);
    }
    return nullptr;
}

LRESULT CallProc(HWND hwnd, WNDPROC proc, UINT message, WPARAM wParam, LPARAM lParam,
                 MessageSenderId sender) {
    // Calls nest: while a message from sender 7 is handled, a local SendMessageW to the same
    // thread shows 0, and 7 is back when it returns. The destructor restores the value even when
    // the procedure throws.
    const MessageSenderId outer = currentSender;
    currentSender = sender;
    struct Restore {
        MessageSenderId value;
        ~Restore() { currentSender = value; }
    } restore{outer};
    return proc(hwnd, message, wParam, lParam);
}

// Runs the procedure on the window's own thread and waits for it.
bool SendToLocal(HWND hwnd, const Window& window, UINT message, WPARAM wParam, LPARAM lParam,
                 MessageSenderId sender, LRESULT* result) {
    WNDPROC proc = window.windowClass->proc;
    // Capturing by reference works only because this call waits until the task is done.
    return RunOnThread(window.thread, [&] {
        // The window may have gone while the message waited.
        *result = LocalWindow(hwnd) != nullptr
                      ? CallProc(hwnd, proc, message, wParam, lParam, sender)
                      : 0;
    });
}

// A message from another process: it runs on the window's thread in order with that
// sender's sent messages (a posted one waiting in the queue would let a later sent one
// overtake it), without waiting for it.
bool PostToLocal(HWND hwnd, const Window& window, UINT message, WPARAM wParam, LPARAM lParam,
                 MessageSenderId sender) {
    // Taken out first so that the task, which may run after this call has returned, holds copies
    // only and no reference to the window.
    WNDPROC proc = window.windowClass->proc;
    return PostTaskToThread(window.thread, [=] {
        if (LocalWindow(hwnd) != nullptr) CallProc(hwnd, proc, message, wParam, lParam, sender);
    });
}

// Opens the class's endpoint unless this process serves it already.
void ServeClass(const std::u16string& upperClass) {
    Table& table = Windows();
    {
        std::lock_guard lock(table.mutex);
        if (table.endpoints.count(upperClass) != 0) return;
    }
    // Opened without the lock, so two threads creating the first windows of a class may both get
    // here.
    std::unique_ptr<ClassEndpoint> endpoint = ClassEndpoint::Open(upperClass);
    if (endpoint == nullptr) return;  // another process answers for the class
    std::lock_guard lock(table.mutex);
    // try_emplace leaves `endpoint` untouched when the class is already there, so the thread that
    // came second still owns its own and closes it.
    if (!table.endpoints.try_emplace(upperClass, std::move(endpoint)).second) endpoint->Close();
}

// Gives the class's endpoint up once its last window here went.
void StopServingIfLast(const std::u16string& upperClass) {
    std::unique_ptr<ClassEndpoint> endpoint;
    {
        Table& table = Windows();
        std::lock_guard lock(table.mutex);
        // Windows still being destroyed count too, so DestroyWindow must erase its window before
        // it calls this.
        for (const auto& [key, window] : table.windows)
            if (window->windowClass->upperName == upperClass) return;
        auto found = table.endpoints.find(upperClass);
        if (found == table.endpoints.end()) return;
        endpoint = std::move(found->second);
        table.endpoints.erase(found);
    }
    // Closed only after the lock is released; deliveries need the same mutex in FindLocal.
    endpoint->Close();
}

// Asks over the kept connection first and connects anew only when that fails. Null when no process
// answers for the class or none of its windows has the wanted name; the kept entry then stays as
// it was.
std::shared_ptr<Remote> FindRemote(const std::u16string& upperClass, const std::u16string* name) {
    Table& table = Windows();
    std::shared_ptr<Remote> remote;
    {
        std::lock_guard lock(table.mutex);
        auto found = table.remoteByClass.find(upperClass);
        if (found != table.remoteByClass.end()) remote = table.remotes.at(found->second);
    }
    // A connection made before a fork belongs to the parent; the child makes its own below.
    if (remote != nullptr && remote->process != ::getpid()) remote = nullptr;
    if (remote != nullptr) {
        std::lock_guard calls(remote->calls);
        LRESULT ignored;
        // The connection is kept while it works: the receiver knows its senders by it.
        if (SUCCEEDED(remote->connection->Call(Delivery::kFind, 0, 0, 0, name, &ignored)))
            return remote;
    }
    // Also reached when the kept connection works but its receiver reports no matching window.
    std::unique_ptr<RemoteClass> connection = RemoteClass::Connect(upperClass);
    LRESULT ignored;
    if (connection == nullptr || FAILED(connection->Call(Delivery::kFind, 0, 0, 0, name, &ignored)))
        return nullptr;
    auto fresh = std::make_shared<Remote>();
    fresh->process = ::getpid();
    fresh->upperClass = upperClass;
    fresh->connection = std::move(connection);
    // The table is locked only now, so other threads can use their windows while the other process
    // is being asked.
    std::lock_guard lock(table.mutex);
    const UINT_PTR key = table.nextHandle++;
    // A new connection gets a new handle and the old one dies: if the class was 0x10001 and the
    // counter stands at 0x10005, callers must find the window again to get 0x10005.
    if (auto old = table.remoteByClass.find(upperClass); old != table.remoteByClass.end())
        table.remotes.erase(old->second);
    table.remotes.emplace(key, fresh);
    table.remoteByClass[upperClass] = key;
    return fresh;
}

HRESULT CallRemote(Remote& remote, Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam,
                   LRESULT* result) {
    // Must outlive the call below, since `text` points into it.
    std::u16string atomText;
    const std::u16string* text = nullptr;
    // An atom means nothing in another process, so its text travels along. A wParam of 0x1C000 is
    // cut to 0xC000 by the cast, no longer compares equal, and goes as a plain number.
    if (delivery == Delivery::kPost && wParam == static_cast<ATOM>(wParam) &&
        AtomText(static_cast<ATOM>(wParam), &atomText))
        text = &atomText;
    // Held until the answer is in, so a second thread calling the same remote waits its turn.
    std::lock_guard calls(remote.calls);
    return remote.connection->Call(delivery, message, wParam, lParam, text, result);
}

}  // namespace

// Runs a message taken from the thread's queue. One whose window has gone, or belongs to another
// thread, is dropped with 0.
LRESULT DispatchToWindow(const MSG& msg) {
    std::shared_ptr<Window> window = LocalWindow(msg.hwnd);
    if (window == nullptr || window->thread != GetCurrentThreadId()) return 0;
    return CallProc(msg.hwnd, window->windowClass->proc, msg.message, msg.wParam, msg.lParam, 0);
}

// The receiving end of FindRemote and CallRemote. A find only reports whether a window matches, a
// send waits for the procedure's result, and a post returns once the task is queued, so S_OK there
// does not mean the message was handled.
HRESULT DeliverFromChannel(const std::u16string& upperClass, Delivery delivery, UINT message,
                           WPARAM wParam, LPARAM lParam, const std::u16string* text,
                           MessageSenderId sender, LRESULT* result) {
    *result = 0;
    std::shared_ptr<Window> window;
    const bool find = delivery == Delivery::kFind;
    // Only a find carries a window name in `text`; for a post it is an atom's text. Sends and
    // posts go to the oldest window of the class, whatever its name.
    HWND hwnd = FindLocal(upperClass, find ? text : nullptr, &window);
    if (hwnd == nullptr) return E_HANDLE;
    if (find) return S_OK;
    if (delivery == Delivery::kSend)
        return SendToLocal(hwnd, *window, message, wParam, lParam, sender, result) ? S_OK
                                                                                   : E_HANDLE;
    if (text != nullptr) {
        // The text gets a number from this process's own table, which may differ from the
        // sender's, so wParam is replaced. Each such post adds one count to the atom.
        ATOM atom = GlobalAddAtomW(text->c_str());
        if (atom == 0) return E_INVALIDARG;
        wParam = atom;
    }
    return PostToLocal(hwnd, *window, message, wParam, lParam, sender) ? S_OK : E_HANDLE;
}

// Tells the window that DeliverFromChannel would choose, by the same kind of task as that sender's
// posts. When the class has no window left, nobody is told.
void SenderGone(const std::u16string& upperClass, MessageSenderId sender) {
    std::shared_ptr<Window> window;
    if (HWND hwnd = FindLocal(upperClass, nullptr, &window))
        PostToLocal(hwnd, *window, WM_SENDERGONE, static_cast<WPARAM>(sender), 0, sender);
}

}  // namespace Brenmoor::Platform::WindowDetail

using namespace Brenmoor::Platform;
using namespace Brenmoor::Platform::WindowDetail;

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || windowClass->lpszClassName[0] == 0)
        return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
    auto made = std::make_shared<WindowClass>();
    made->upperName = ToUpperAscii(windowClass->lpszClassName);
    made->proc = windowClass->lpfnWndProc;
    Table& table = Windows();
    std::lock_guard lock(table.mutex);
    if (table.classes.count(made->upperName) != 0) return Fail(ERROR_CLASS_ALREADY_EXISTS, ATOM{0});
    // After 0xFFFF the 16-bit counter wraps to 0, which marks it as used up. Unregistering gives
    // no number back, so a process can register 16384 times in all.
    if (table.nextAtom == 0) return Fail(ERROR_NOT_ENOUGH_MEMORY, ATOM{0});
    made->atom = table.nextAtom++;
    table.classes.emplace(made->upperName, made);
    return made->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    if (className == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const std::u16string upper = ToUpperAscii(className);
    Table& table = Windows();
    std::lock_guard lock(table.mutex);
    if (table.classes.count(upper) == 0) return Fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    // A window inside its WM_DESTROY is still in the table and keeps its class registered.
    for (const auto& [key, window] : table.windows)
        if (window->windowClass->upperName == upper) return Fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
    table.classes.erase(upper);
    return TRUE;
}

HWND CreateWindowW(LPCWSTR className, LPCWSTR windowName, DWORD, int, int, int, int, HWND, HMENU,
                   HINSTANCE, LPVOID) {
    if (className == nullptr) return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
    auto window = std::make_shared<Window>();
    window->name = windowName != nullptr ? windowName : u"";
    window->thread = GetCurrentThreadId();
    HWND hwnd;
    {
        Table& table = Windows();
        std::lock_guard lock(table.mutex);
        auto found = table.classes.find(ToUpperAscii(className));
        if (found == table.classes.end()) return Fail(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
        window->windowClass = found->second;
        hwnd = Handle(table.nextHandle++);
        // Entered before WM_CREATE runs, so the procedure can already use its handle, for instance
        // to send itself a message.
        table.windows.emplace(Key(hwnd), window);
    }
    // Gives the thread its queue, for the window's messages; runs nothing.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, 0);
    if (CallProc(hwnd, window->windowClass->proc, WM_CREATE, 0, 0, 0) == -1) {
        // The refused window still gets its WM_DESTROY. The error is set afterwards, because the
        // procedure may set another one meanwhile.
        DestroyWindow(hwnd);
        return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
    }
    // Only a window that finished its creation is found from outside.
    ServeClass(window->windowClass->upperName);
    return hwnd;
}

// Marks the window, runs WM_DESTROY, erases it and then gives the endpoint up if it was the last
// of its class. The local shared_ptr keeps it alive to the end.
BOOL DestroyWindow(HWND hwnd) {
    std::shared_ptr<Window> window = LocalWindow(hwnd);
    if (window == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (window->thread != GetCurrentThreadId()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    {
        // Other threads look for windows that are not going under the same lock.
        Table& table = Windows();
        std::lock_guard lock(table.mutex);
        if (window->destroying) return TRUE;  // from inside its own WM_DESTROY
        window->destroying = true;
    }
    // Run without the lock: the procedure may call functions that take the same mutex, which
    // cannot be locked twice. The sender is passed on, so a window closed by a message from sender
    // 7 sees 7 in WM_DESTROY as well.
    CallProc(hwnd, window->windowClass->proc, WM_DESTROY, 0, 0, currentSender);
    {
        Table& table = Windows();
        std::lock_guard lock(table.mutex);
        table.windows.erase(Key(hwnd));
    }
    StopServingIfLast(window->windowClass->upperName);
    return TRUE;
}

// A remote handle counts as long as its entry is in the table; the other process is not asked.
BOOL IsWindow(HWND hwnd) { return LocalWindow(hwnd) != nullptr || RemoteWindow(hwnd) != nullptr; }

// Closing is the one default action: WM_CLOSE destroys the window, and every other message is
// answered with 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    if (className == nullptr) return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
    const std::u16string upper = ToUpperAscii(className);
    const std::u16string name = windowName != nullptr ? windowName : u"";
    const std::u16string* wanted = windowName != nullptr ? &name : nullptr;
    // A window of this process comes before any in another.
    if (HWND local = FindLocal(upper, wanted)) return local;
    std::shared_ptr<Remote> remote = FindRemote(upper, wanted);
    if (remote == nullptr) return Fail(ERROR_FILE_NOT_FOUND, HWND{nullptr});
    Table& table = Windows();
    std::lock_guard lock(table.mutex);
    // A Remote does not hold its own number, so it is read from the map. Entries there are
    // replaced but never removed, so at() finds one.
    return Handle(table.remoteByClass.at(upper));
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A local post joins the queue of the window's thread and reaches the procedure through
    // DispatchToWindow.
    if (std::shared_ptr<Window> window = LocalWindow(hwnd))
        return PostMessageToThread(window->thread, MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    std::shared_ptr<Remote> remote = RemoteWindow(hwnd);
    if (remote == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    LRESULT ignored;
    // A remote post waits for the other process's answer; TRUE means that it queued the message.
    HRESULT hr = CallRemote(*remote, Delivery::kPost, message, wParam, lParam, &ignored);
    return SUCCEEDED(hr) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

// Failure returns 0, which a procedure may also answer, so only the last error tells them apart;
// success does not clear an older one.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (std::shared_ptr<Window> window = LocalWindow(hwnd)) {
        // On the window's own thread the procedure runs at once, nested in whatever is running and
        // ahead of messages already posted.
        if (window->thread == GetCurrentThreadId())
            return CallProc(hwnd, window->windowClass->proc, message, wParam, lParam, 0);
        if (!SendToLocal(hwnd, *window, message, wParam, lParam, 0, &result))
            return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
        return result;
    }
    std::shared_ptr<Remote> remote = RemoteWindow(hwnd);
    if (remote == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    if (FAILED(CallRemote(*remote, Delivery::kSend, message, wParam, lParam, &result)))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    return result;
}

// Changes nothing; it reports only whether the handle is known.
BOOL SetForegroundWindow(HWND hwnd) { return IsWindow(hwnd); }

namespace Brenmoor::Platform {

// Meaningful only inside a window procedure and on its thread; code that needs the sender later
// must keep the value.
MessageSenderId MessageSender() { return currentSender; }

}  // namespace Brenmoor::Platform
