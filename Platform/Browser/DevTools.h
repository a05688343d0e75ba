// DevToolsClient: the browser's remote-debugging protocol over a pair of descriptors.
//
// Chromium started with --remote-debugging-pipe reads commands on its descriptor 3 and
// writes replies and events on descriptor 4; each message is one JSON text followed by
// a NUL byte. This client owns the two descriptors of our side (they may be one
// socket) and one reader thread.
//
//   DevToolsClient client(fromBrowser, toBrowser, handler);
//   json targets = client.Call("Target.getTargets");
//   std::string session = client.Attach(targetId);          // per-target channel
//   client.Call("Page.navigate", {{"url", url}}, session);
//   uint64_t mark = client.EventMark();
//   client.Call("Page.reload", {}, session);
//   auto loaded = client.WaitForEvent("Page.loadEventFired", session, mark);
//
// Commands: Call sends one command and waits for its reply, at most `timeout`
// (kDefaultTimeout unless given). It returns the reply's "result" and throws DevToolsError: kind
// Timeout (no reply in time; the client stays open), Closed (the connection ended
// before the reply) or Protocol (the browser answered with an error, code and message
// kept where they are a whole number and a text; or its reply has another shape: a
// result that is no object, an attach without a session). Calls may be made from any
// thread, at the same time.
//
// Events: each event is handed to the event handler on the reader thread (the owner
// posts it on to its own queue; the handler must not call Call) and kept in a backlog
// of the last 1024 events with increasing sequence numbers, so a waiter that took
// EventMark() before the command that causes an event cannot miss it.
//
// The connection ends when the browser closes its side, when a frame is not JSON (or
// not an object, or its id no whole number) or is longer than kMaxFrame (the client closes the
// pipe: a peer that sends garbage is not trusted further), or on Close(). Then pending calls fail
// with Closed, later calls fail at once. The closed handler runs once on the reader thread just
// before that.
//
// The destructor closes the connection and joins the reader thread; it must not run
// on the reader thread (from a handler).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

class PLATFORM_API DevToolsError : public std::runtime_error {
public:
    enum class Kind { Timeout, Closed, Protocol };
    DevToolsError(Kind kind, const std::string& what, int code = 0)
        : std::runtime_error(what), kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    int code() const { return code_; }

private:
    Kind kind_;
    int code_;
};

struct DevToolsEvent {
    uint64_t sequence = 0;
    std::string method;
    nlohmann::json params;
    std::string sessionId;  // empty for the browser's own channel
};

class PLATFORM_API DevToolsClient {
public:
    using EventHandler = std::function<void(const DevToolsEvent&)>;
    using ClosedHandler = std::function<void()>;
    using Milliseconds = std::chrono::milliseconds;

    // How long a call waits for its answer before the browser is taken as mute (and its
    // owner kills it). Only a hung browser waits this long, so the allowance is generous:
    // a browser taken for mute is lost with its window, and a busy machine makes a working
    // one slow; with a few browsers starting on one loaded processor, a start's first
    // answers (its first page, its renderer) took close to a minute.
    static constexpr Milliseconds kDefaultTimeout{std::chrono::minutes(2)};
    static constexpr size_t kMaxFrame = 16u << 20;
    static constexpr size_t kBacklog = 1024;

    // Takes ownership of both descriptors (they may be equal: one socket).
    DevToolsClient(int fromBrowser, int toBrowser, EventHandler onEvent = {},
                   ClosedHandler onClosed = {});
    ~DevToolsClient();
    DevToolsClient(const DevToolsClient&) = delete;
    DevToolsClient& operator=(const DevToolsClient&) = delete;

    nlohmann::json Call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                        std::string_view sessionId = {}, Milliseconds timeout = kDefaultTimeout);
    // Target.attachToTarget in flat mode: the session id of the target's channel.
    std::string Attach(const std::string& targetId, Milliseconds timeout = kDefaultTimeout);

    // The sequence number the next event will get.
    uint64_t EventMark() const;
    // The first event from `mark` on with this method (and session, unless empty);
    // nothing when none came within `timeout` or the connection ended first.
    std::optional<DevToolsEvent> WaitForEvent(std::string_view method, std::string_view sessionId,
                                              uint64_t mark,
                                              Milliseconds timeout = kDefaultTimeout);

    bool IsOpen() const;
    // Ends the connection (idempotent); the reader thread ends soon after.
    void Close();

private:
    struct Pending {
        bool done = false;
        nlohmann::json reply;
    };

    void ReadLoop();
    void Dispatch(std::string_view frame);
    void MarkClosed();
    void Send(const std::string& text);

    int from_;
    int to_;
    int wake_[2] = {-1, -1};  // written by Close to end the reader's poll
    EventHandler onEvent_;
    ClosedHandler onClosed_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex sendMutex_;
    bool open_ = true;
    int64_t nextId_ = 1;
    std::map<int64_t, Pending*> pending_;
    std::deque<DevToolsEvent> backlog_;
    uint64_t nextSequence_ = 0;
    std::thread reader_;
};

}  // namespace Brenmoor::Platform
