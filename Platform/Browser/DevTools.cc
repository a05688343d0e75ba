// The protocol client: one reader thread splits the byte stream at NUL bytes and
// hands replies to their waiting callers and events to the handler and backlog.

#include "Platform/Browser/DevTools.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Brenmoor::Platform {

using nlohmann::json;

namespace {

// A whole number of int's range, else 0: a float or a larger number would not convert
// (undefined behaviour).
int IntOf(const json& value) {
    // Tested first because the library also calls an unsigned number an integer. 3000000000 is
    // above INT_MAX and gives 0, while -32000 passes through the signed branch unchanged.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        return n <= INT_MAX ? static_cast<int>(n) : 0;
    }
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : 0;
    }
    return 0;
}

// The browser's error object read for what it holds: a reply of another shape is still
// the browser's error, never the JSON library's.
DevToolsError ProtocolError(std::string_view method, const json& error) {
    // Fields that are missing or of another type keep these defaults, so the error still names the
    // method. For "Page.navigate", a code of -32000 and the message "No target" give
    // "Page.navigate: No target" with that code.
    std::string message;
    int code = 0;
    if (error.is_object()) {
        const auto text = error.find("message");
        if (text != error.end() && text->is_string()) message = text->get<std::string>();
        const auto number = error.find("code");
        if (number != error.end()) code = IntOf(*number);
    }
    return DevToolsError(DevToolsError::Kind::Protocol, std::string(method) + ": " + message, code);
}

}  // namespace

DevToolsClient::DevToolsClient(int fromBrowser, int toBrowser, EventHandler onEvent,
                               ClosedHandler onClosed)
    : from_(fromBrowser),
      to_(toBrowser),
      onEvent_(std::move(onEvent)),
      onClosed_(std::move(onClosed)) {
    // The wake pipe must exist before the reader starts, since ReadLoop polls it from its first
    // round.
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("DevToolsClient: pipe failed");
    reader_ = std::thread([this] { ReadLoop(); });
}

// The reader is joined before any descriptor is closed, because it polls and reads them until it
// ends. The join is needed even when the connection ended by itself and Close returns at once.
DevToolsClient::~DevToolsClient() {
    Close();
    if (reader_.joinable()) reader_.join();
    ::close(from_);
    if (to_ != from_) ::close(to_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DevToolsClient::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return;
    }
    // The reader sees the wake byte, ends the connection and runs the closed handler.
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    std::unique_lock<std::mutex> lock(mutex_);
    // A handler that calls Close runs on the reader thread, which would wait here for itself
    // forever. It returns instead, and the connection ends once the reader is back in its loop.
    if (std::this_thread::get_id() == reader_.get_id()) return;
    // open_ turns false only after the closed handler has returned, so for other threads that
    // handler is finished when Close returns.
    changed_.wait(lock, [this] { return !open_; });
}

bool DevToolsClient::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void DevToolsClient::Send(const std::string& text) {
    // Held for the whole frame, so frames from several threads cannot mix. It is separate from
    // mutex_, so a write that blocks does not stop the reader from delivering replies.
    std::lock_guard<std::mutex> lock(sendMutex_);
    size_t done = 0;
    // The system may take only part of the text: if 4 of 10 bytes went out, the next round sends
    // the remaining 6.
    while (done < text.size()) {
        // A socket takes MSG_NOSIGNAL (no SIGPIPE when the browser is gone); a pipe
        // falls back to write.
        ssize_t n = ::send(to_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(to_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw DevToolsError(DevToolsError::Kind::Closed, "DevTools: write failed");
        done += static_cast<size_t>(n);
    }
}

// Registers a Pending under a new id, sends the frame and sleeps until Dispatch fills in the
// reply, the connection ends or the time is up. It must not be called from the event handler: that
// runs on the reader thread, which could then not deliver the reply.
json DevToolsClient::Call(std::string_view method, json params, std::string_view sessionId,
                          Milliseconds timeout) {
    Pending pending;
    int64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) {
            throw DevToolsError(DevToolsError::Kind::Closed,
                                "DevTools: connection closed before " + std::string(method));
        }
        id = nextId_++;
        // Registered before sending, since the reply may arrive before this thread begins to wait.
        // The map points at a local variable, so each way out of this function must erase the
        // entry first.
        pending_[id] = &pending;
    }
    json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    std::string text = message.dump();
    // NUL ends a frame. dump writes a NUL inside a string as an escape, so this is the only one in
    // the text.
    text.push_back('\0');
    try {
        Send(text);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(id);
        throw;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The result is true for a reply as well as for a closed connection, so pending.done is tested
    // first below: true without a reply means Closed, false means Timeout. A reply that came just
    // before the connection ended is still returned.
    bool answered = changed_.wait_for(lock, timeout, [&] { return pending.done || !open_; });
    pending_.erase(id);
    if (!pending.done) {
        throw DevToolsError(answered ? DevToolsError::Kind::Closed : DevToolsError::Kind::Timeout,
                            "DevTools: no reply to " + std::string(method));
    }
    const auto error = pending.reply.find("error");
    if (error != pending.reply.end()) throw ProtocolError(method, *error);
    const auto result = pending.reply.find("result");
    // Callers can rely on getting an object: a reply without a result becomes an empty one, and a
    // result of another type is an error.
    if (result == pending.reply.end()) return json::object();
    if (!result->is_object()) {
        throw DevToolsError(DevToolsError::Kind::Protocol,
                            std::string(method) + ": the result is not an object");
    }
    return std::move(*result);
}

// Flattened sessions share this connection and carry their id at the top level of each message,
// which is where Call writes it and Dispatch reads it.
std::string DevToolsClient::Attach(const std::string& targetId, Milliseconds timeout) {
    json reply =
        Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, {}, timeout);
    const auto session = reply.find("sessionId");
    if (session == reply.end() || !session->is_string() ||
        session->get_ref<const std::string&>().empty()) {
        // Without a session of its own every later command would reach the browser's channel.
        throw DevToolsError(DevToolsError::Kind::Protocol,
                            "Target.attachToTarget: the reply names no session");
    }
    return session->get<std::string>();
}

// Take the mark before the action that causes the event. With a mark of 7, WaitForEvent accepts
// events numbered 7 and up, including those that arrived before it was called.
uint64_t DevToolsClient::EventMark() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextSequence_;
}

std::optional<DevToolsEvent> DevToolsClient::WaitForEvent(std::string_view method,
                                                          std::string_view sessionId, uint64_t mark,
                                                          Milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<DevToolsEvent> found;
    // Serves as the wait's condition, so the backlog is searched before any sleep and again at
    // each wake-up. It copies the match out, as the backlog may drop that event later. An empty
    // sessionId accepts every session.
    auto search = [&] {
        for (const DevToolsEvent& event : backlog_) {
            if (event.sequence < mark || event.method != method) continue;
            if (!sessionId.empty() && event.sessionId != sessionId) continue;
            found = event;
            return true;
        }
        // A closed connection ends the wait with nothing found, so the caller gets the same empty
        // result as after a timeout.
        return !open_;
    };
    changed_.wait_for(lock, timeout, search);
    return found;
}

void DevToolsClient::ReadLoop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        pollfd fds[2] = {{from_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the data, so Close takes effect even while the browser keeps sending.
        if (fds[1].revents != 0) break;
        ssize_t n = ::read(from_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is the end of the stream; other errors end the connection in the same way.
        if (n <= 0) break;
        // What was left over holds no NUL, so the search starts at the new bytes. With 4 bytes
        // left over and a chunk of 6 whose fourth byte is NUL, end is 7, the frame is bytes 0 to
        // 6, and the last 2 bytes stay for the next round.
        size_t scanned = buffer.size();
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        bool bad = false;
        for (size_t end; (end = buffer.find('\0', scanned)) != std::string::npos;
             scanned = end + 1) {
            try {
                Dispatch(std::string_view(buffer).substr(start, end - start));
            } catch (const json::exception&) {
                // A frame that cannot be read ends the connection; the frames before it have
                // already been delivered.
                bad = true;
                break;
            }
            start = end + 1;
        }
        buffer.erase(0, start);
        // Complete frames are gone by now, so the limit applies to the unfinished one and keeps a
        // stream without NULs from growing the buffer without end.
        if (bad || buffer.size() > kMaxFrame) break;
    }
    MarkClosed();
}

// A message with an id is a reply and goes to the Call waiting under that id; one without is an
// event, numbered, kept in the backlog and passed to the handler.
void DevToolsClient::Dispatch(std::string_view frame) {
    json message = json::parse(frame);
    if (!message.is_object())
        throw json::type_error::create(302, "frame is not an object", nullptr);
    if (message.contains("id")) {
        // Our ids are whole numbers: any other id is garbage (a float out of int64_t's
        // range would not even convert).
        if (!message["id"].is_number_integer())
            throw json::type_error::create(302, "the id is not a whole number", nullptr);
        int64_t id = message["id"].get<int64_t>();
        // Held while the reply is stored, because the Pending lives in the caller's stack frame
        // and Call removes it under this same lock.
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = pending_.find(id);
        if (found == pending_.end()) return;  // its caller gave up waiting
        found->second->reply = std::move(message);
        found->second->done = true;
        // Callers and event waiters share one condition variable, so all are woken and each checks
        // its own condition.
        changed_.notify_all();
        return;
    }
    DevToolsEvent event;
    event.method = message.value("method", std::string());
    event.sessionId = message.value("sessionId", std::string());
    if (message.contains("params")) event.params = std::move(message["params"]);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbered and stored under one lock, so the backlog stays in ascending order and agrees
        // with EventMark.
        event.sequence = nextSequence_++;
        backlog_.push_back(event);
        // The oldest event goes first; a waiter that comes after that no longer finds it.
        if (backlog_.size() > kBacklog) backlog_.pop_front();
        changed_.notify_all();
    }
    // Called without the lock, so the handler may use EventMark or IsOpen, which take it.
    if (onEvent_) onEvent_(event);
}

void DevToolsClient::MarkClosed() {
    // Shut our side so a browser blocked writing to us sees the end at once.
    ::shutdown(from_, SHUT_RDWR);
    if (to_ != from_) ::shutdown(to_, SHUT_RDWR);
    // Runs before open_ changes and without the lock: IsOpen still returns true inside the
    // handler, and waiting calls are released as closed only after it returns.
    if (onClosed_) onClosed_();
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    changed_.notify_all();
}

}  // namespace Brenmoor::Platform
