// Inside the window layer (Window.h): what the message queues, the windows of this
// process and their cross-process channel call of each other. Not for use elsewhere.
#pragma once

#include <memory>
#include <string>

#include "Platform/Windows/Window.h"

namespace Brenmoor::Platform::WindowDetail {

// DispatchMessage of a message with a window: the procedure's result, 0 when the
// window is gone (or was never a window of this process).
LRESULT DispatchToWindow(const MSG& msg);

// How a message travels over the channel.
enum class Delivery : std::uint32_t { kPost = 1, kSend = 2, kFind = 3 };

// A message that came over the channel for class `upperClass` of this process.
// `text` is the atom text of a post (the receiver's own atom replaces wParam), or the
// window name a find asks for (empty: any). S_OK with the procedure's result in
// *result; E_HANDLE when no window of the class is here (any more), E_INVALIDARG when
// a post's atom text cannot become an atom.
HRESULT DeliverFromChannel(const std::u16string& upperClass, Delivery delivery, UINT message,
                           WPARAM wParam, LPARAM lParam, const std::u16string* text,
                           MessageSenderId sender, LRESULT* result);

// A connection that delivered messages for `upperClass` closed.
void SenderGone(const std::u16string& upperClass, MessageSenderId sender);

// Serves one class of this process at its endpoint, on a thread of its own, until
// Close (which does not wait for that thread: it may be waiting for the caller's
// own thread to run a sent message).
class ClassEndpoint {
public:
    virtual ~ClassEndpoint() = default;
    virtual void Close() = 0;
    // The endpoint of `upperClass`, served; null when another process holds it or it
    // cannot be made.
    static std::unique_ptr<ClassEndpoint> Open(const std::u16string& upperClass);
};

// A connection to the class's endpoint in another process. Calls on one connection
// are made one at a time.
class RemoteClass {
public:
    virtual ~RemoteClass() = default;
    // As DeliverFromChannel, from the sending end; `text` null for no text.
    virtual HRESULT Call(Delivery delivery, UINT message, WPARAM wParam, LPARAM lParam,
                         const std::u16string* text, LRESULT* result) = 0;
    // A connection when something of this user answers at the endpoint, else null.
    static std::unique_ptr<RemoteClass> Connect(const std::u16string& upperClass);
};

}  // namespace Brenmoor::Platform::WindowDetail
