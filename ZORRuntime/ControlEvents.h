// The events of one control instance on its way to the page: a sink connected at the
// control's event interface turns each event into a JSON record ({"event", "args"}).
// An event raised during a bridge call goes back with the call's reply; any other
// waits in the instance's queue for its stream (an EventSource), which a connection
// thread writes.
//
// Threads: the sink runs on the main thread (the control raises events there); the
// queue is shared with the connection thread of the stream, under its lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Com/ComObject.h"
#include "Platform/Web/Server/IWebServer.h"

namespace Brenmoor::ZORRuntime {

using Clock = std::chrono::steady_clock;

// The events of an instance that no call took, for its stream.
class EventQueue {
public:
    explicit EventQueue(Clock::duration heartbeat) : heartbeat_(heartbeat) {}
    void Push(std::string record);
    // Ends the stream (the instance is gone).
    void Close();
    // Claims the stream; false when one is open already or the queue is closed.
    bool Open();
    // How long no stream has been open (zero while one is).
    Clock::duration ClosedFor() const;
    // The stream's writer: sends the queued events as they come, a comment line when
    // none came for a heartbeat, until the client goes or the queue closes.
    void Write(IReplyStream* out);

private:
    const Clock::duration heartbeat_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> records_;
    bool closed_ = false;
    bool streaming_ = false;
    Clock::time_point closedSince_ = Clock::now();
};

// The writer given to the web server: `parameter` is a heap-held shared_ptr<EventQueue>,
// freed here.
void WriteEvents(IReplyStream* out, void* parameter);

// The control's event sink. It also follows whether the control's run is under way, from
// the start the bridge reports (MarkRunning) to the event that ends it: Done, Cancel,
// Fail, or an Error the timer raised (a call's Error is the call's own; the start's
// Error is the bridge's to judge).
class EventSink final : public Platform::ComObject<EventSink, IDispatch> {
public:
    explicit EventSink(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    void* QueryOtherInterface(REFIID riid);

    // While a call runs, its events are gathered in `events` (null: none) instead of
    // the queue; returns the gathering it replaces.
    nlohmann::json* BeginCall(nlohmann::json* events) { return std::exchange(call_, events); }

    void MarkRunning(bool running) { running_ = running; }
    bool Running() const { return running_; }

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override;

private:
    std::shared_ptr<EventQueue> queue_;
    nlohmann::json* call_ = nullptr;
    bool running_ = false;
};

}  // namespace Brenmoor::ZORRuntime
