// The server end of the out-of-process channel, and what both ends share.

#include "Platform/Com/LocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Com/Com.h"
#include "Platform/Com/LocalServerWire.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {

// ---- Shared -----------------------------------------------------------------------

bool PeerHasUser(int fd, unsigned uid) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == uid;
}

HRESULT LocalServerEndpoint(REFCLSID clsid, std::string* path) {
    std::string folder;
    try {
        // Refuses a folder that another user owns or may enter: whoever could place
        // a socket there would receive our requests.
        folder = RuntimeFolder();
    } catch (const std::exception&) {
        return E_ACCESSDENIED;
    }
    *path = folder + "/" + WideToUtf8(GuidToString(clsid)) + ".sock";
    if (path->size() >= sizeof(sockaddr_un{}.sun_path)) return E_INVALIDARG;
    return S_OK;
}

namespace LocalWire {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Connect(const std::string& path, int* error) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) {
        *error = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

pid_t PeerProcess(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : 0;
}

void PutU32(BYTE* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

std::uint32_t GetU32(const BYTE* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

namespace {

// Moves the pieces of `message` past `sent` bytes, dropping the empty ones in front.
void Advance(msghdr* message, size_t sent) {
    while (message->msg_iovlen > 0 && (sent > 0 || message->msg_iov->iov_len == 0)) {
        iovec& piece = *message->msg_iov;
        size_t taken = std::min(sent, piece.iov_len);
        piece.iov_base = static_cast<BYTE*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        sent -= taken;
        if (piece.iov_len == 0) {
            ++message->msg_iov;
            --message->msg_iovlen;
        }
    }
}

}  // namespace

bool WriteAll(int fd, iovec* pieces, size_t count, int timeoutMilliseconds) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    Advance(&message, 0);
    while (message.msg_iovlen > 0) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n > 0) {
            Advance(&message, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMilliseconds) > 0) continue;
        }
        return false;
    }
    return true;
}

}  // namespace LocalWire

using namespace LocalWire;

// ---- Server ----------------------------------------------------------------------

namespace {

// A client that does not take its reply within this time is dropped, so one stuck
// client cannot stall the others.
constexpr int kReplyTimeoutMilliseconds = 10000;
// A connection's buffers that grew beyond this for one large message are given back
// once it has been handled.
constexpr size_t kKeepAtMost = 1u << 20;
constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

std::uint64_t NowMilliseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The bytes of one connection that have arrived and not been handled yet. Requests
// are received straight into it and handed over in place. The buffer keeps 4 bytes
// in front of its first frame, so that frame's body starts 8-byte aligned; a later
// frame whose body would not is moved to the front first (only a client that sends
// several requests at once has later frames).
class InputBuffer {
public:
    enum class Received { Closed, Drained, More };

    // One receive into the free room: More when it filled the room (the socket may
    // hold more), Drained when the socket had no more, Closed at its end or an error.
    Received Receive(int fd);
    // The body of the next complete frame; nullopt when none has arrived whole (the
    // buffer then has room for the rest) or, with *tooLarge set, when the next frame
    // is above the limit.
    std::optional<ByteView> NextFrame(bool* tooLarge);
    // Gives back the memory of a buffer grown for one large frame, once it is empty.
    void Trim();

private:
    static constexpr size_t kLead = 4;
    static constexpr size_t kInitial = 16 * 1024;

    // A buffer of `capacity` bytes (at least the current one's) with the pending bytes
    // moved to its front.
    void Reallocate(size_t capacity);

    std::unique_ptr<BYTE[]> data_{new BYTE[kInitial]};
    size_t capacity_ = kInitial;
    size_t begin_ = kLead;  // the first pending byte
    size_t end_ = kLead;    // after the last one
};

InputBuffer::Received InputBuffer::Receive(int fd) {
    if (end_ == capacity_) Reallocate(capacity_ * 2);
    const size_t room = capacity_ - end_;
    for (;;) {
        ssize_t n = ::recv(fd, data_.get() + end_, room, 0);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return static_cast<size_t>(n) == room ? Received::More : Received::Drained;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::Drained;
        return Received::Closed;
    }
}

std::optional<ByteView> InputBuffer::NextFrame(bool* tooLarge) {
    *tooLarge = false;
    const size_t pending = end_ - begin_;
    if (pending == 0) {
        begin_ = end_ = kLead;
        return std::nullopt;
    }
    if (pending < 4) {
        if (capacity_ - begin_ < 4) Reallocate(capacity_);
        return std::nullopt;
    }
    const std::uint32_t length = GetU32(data_.get() + begin_);
    if (length > kMaxLocalServerMessage) {
        *tooLarge = true;
        return std::nullopt;
    }
    const size_t frame = 4 + size_t{length};
    if (pending < frame) {
        if (capacity_ - begin_ < frame) Reallocate(std::max(capacity_, kLead + frame));
        return std::nullopt;
    }
    if (reinterpret_cast<std::uintptr_t>(data_.get() + begin_ + 4) % 8 != 0) Reallocate(capacity_);
    ByteView body(data_.get() + begin_ + 4, length);
    begin_ += frame;
    return body;
}

void InputBuffer::Reallocate(size_t capacity) {
    const size_t pending = end_ - begin_;
    if (capacity == capacity_) {
        std::memmove(data_.get() + kLead, data_.get() + begin_, pending);
    } else {
        std::unique_ptr<BYTE[]> bigger(new BYTE[capacity]);
        std::memcpy(bigger.get() + kLead, data_.get() + begin_, pending);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    begin_ = kLead;
    end_ = kLead + pending;
}

void InputBuffer::Trim() {
    if (begin_ != end_ || capacity_ <= kKeepAtMost) return;
    data_.reset(new BYTE[kInitial]);
    capacity_ = kInitial;
    begin_ = end_ = kLead;
}

struct Connection {
    LocalServer::ConnectionId id;
    int fd;
    InputBuffer input;
    Bytes reply;  // reused from call to call
};

}  // namespace

// Each serving thread waits on an epoll set of its own, which holds the wake pipe
// (level-triggered, so a Stop reaches every thread), the listening socket (woken one
// thread at a time) and the connections given to that thread. A connection belongs to
// one thread for its life, given in turn at accept, so the requests of one connection
// are handled in order and never two at once, and no thread arms anything per call.
struct LocalServer::State {
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::vector<int> epolls;       // one per serving thread
    std::string path;              // the endpoint while this server owns it
    std::optional<FileLock> lock;  // held while this server owns the endpoint

    std::mutex mutex;  // guards connections and nextId
    std::map<ConnectionId, std::unique_ptr<Connection>> connections;
    ConnectionId nextId = 1;
    std::atomic<size_t> open{0};
    std::atomic<std::uint64_t> quietSince{0};

    struct Limits {
        DWORD idleMilliseconds;
        std::uint64_t deadline;  // NowMilliseconds() value, or kNoDeadline
    };
    std::atomic<bool> idleEnded{false};
    std::atomic<bool> failed{false};

    // Adds `fd` to epoll set `set` (all sets when `set` is -1).
    bool Watch(int fd, std::uint32_t events, void* tag, int set);
    HRESULT Run(const Handlers& handlers, const Limits& limits);
    void Loop(int set, const Handlers& handlers, const Limits& limits);
    // The wait before the next event (-1: none); false when the Run's time is up.
    bool Timeout(const Limits& limits, int* timeout);
    void Accept(const Handlers& handlers);
    // Reads what arrived and answers every complete request; false when the
    // connection is to be closed.
    bool Serve(Connection& connection, const Handlers& handlers);
    bool Answer(Connection& connection, ByteView request, const Handlers& handlers);
    void Close(Connection& connection, const Handlers& handlers);
    void Wake() {
        ssize_t ignored = ::write(wake[1], "x", 1);
        (void)ignored;
    }
};

bool LocalServer::State::Watch(int fd, std::uint32_t events, void* tag, int set) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    for (size_t i = 0; i < epolls.size(); ++i) {
        if ((set < 0 || static_cast<size_t>(set) == i) &&
            ::epoll_ctl(epolls[i], EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
    }
    return true;
}

HRESULT LocalServer::State::Run(const Handlers& handlers, const Limits& limits) {
    if (listenFd < 0 || !handlers.request) return E_UNEXPECTED;
    idleEnded = false;
    failed = false;
    quietSince = NowMilliseconds();
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < epolls.size(); ++i)
            helpers.emplace_back(
                [this, i, &handlers, &limits] { Loop(static_cast<int>(i), handlers, limits); });
    } catch (const std::system_error&) {
        failed = true;  // a thread's connections would wait for nobody
        Wake();
    }
    if (!failed) Loop(0, handlers, limits);
    for (std::thread& helper : helpers) helper.join();
    char drained[64];
    while (::read(wake[0], drained, sizeof drained) > 0) {
    }
    if (failed) return E_FAIL;
    return idleEnded ? S_FALSE : S_OK;
}

void LocalServer::State::Loop(int set, const Handlers& handlers, const Limits& limits) {
    epoll_event events[16];
    for (;;) {
        int timeout = -1;
        if (!Timeout(limits, &timeout)) {
            Wake();
            return;
        }
        int ready = ::epoll_wait(epolls[set], events, std::size(events), timeout);
        if (ready < 0 && errno != EINTR) {
            failed = true;
            Wake();
            return;
        }
        for (int i = 0; i < ready; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == wake) return;  // what else is ready stays ready for the next Run
            if (tag == &listenFd) {
                Accept(handlers);
                continue;
            }
            auto* connection = static_cast<Connection*>(tag);
            if (!Serve(*connection, handlers)) Close(*connection, handlers);
        }
    }
}

bool LocalServer::State::Timeout(const Limits& limits, int* timeout) {
    const std::uint64_t now = NowMilliseconds();
    std::uint64_t wait = kNoDeadline;
    if (limits.deadline != kNoDeadline) {
        if (now >= limits.deadline) return false;
        wait = limits.deadline - now;
    }
    if (limits.idleMilliseconds != INFINITE && open == 0) {
        const std::uint64_t quiet = now - std::min<std::uint64_t>(now, quietSince);
        if (quiet >= limits.idleMilliseconds) {
            idleEnded = true;
            return false;
        }
        wait = std::min<std::uint64_t>(wait, limits.idleMilliseconds - quiet);
    }
    *timeout =
        wait == kNoDeadline ? -1 : static_cast<int>(std::min<std::uint64_t>(wait, INT32_MAX));
    return true;
}

void LocalServer::State::Accept(const Handlers& handlers) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return;  // none left (or none to be had now)
        if (!PeerHasUser(fd, ::geteuid())) {
            ::close(fd);
            continue;
        }
        Connection* connection = nullptr;
        {
            std::lock_guard guard(mutex);
            auto owned = std::make_unique<Connection>(Connection{nextId++, fd, {}, {}});
            connection = owned.get();
            connections.emplace(connection->id, std::move(owned));
        }
        ++open;
        const int set = static_cast<int>(connection->id % epolls.size());
        if (!Watch(fd, EPOLLIN, connection, set)) Close(*connection, handlers);
    }
}

bool LocalServer::State::Serve(Connection& connection, const Handlers& handlers) {
    for (;;) {
        const InputBuffer::Received received = connection.input.Receive(connection.fd);
        if (received == InputBuffer::Received::Closed) return false;
        bool tooLarge = false;
        while (std::optional<ByteView> request = connection.input.NextFrame(&tooLarge)) {
            if (!Answer(connection, *request, handlers)) return false;
        }
        if (tooLarge) return false;
        if (received == InputBuffer::Received::Drained) {
            connection.input.Trim();
            return true;
        }
    }
}

bool LocalServer::State::Answer(Connection& connection, ByteView request,
                                const Handlers& handlers) {
    Bytes& reply = connection.reply;
    reply.clear();
    HRESULT hr;
    try {
        hr = handlers.request(connection.id, request, &reply);
    } catch (...) {
        hr = RPC_E_SERVERFAULT;
        reply.clear();
    }
    if (reply.size() > kMaxLocalServerMessage) {
        hr = RPC_E_SERVERFAULT;
        reply.clear();
    }
    BYTE header[8];
    PutU32(header, static_cast<std::uint32_t>(reply.size() + 4));
    PutU32(header + 4, static_cast<std::uint32_t>(hr));
    iovec pieces[] = {{header, sizeof header}, {reply.data(), reply.size()}};
    const bool sent = WriteAll(connection.fd, pieces, std::size(pieces), kReplyTimeoutMilliseconds);
    if (reply.capacity() > kKeepAtMost) Bytes().swap(reply);
    return sent;
}

void LocalServer::State::Close(Connection& connection, const Handlers& handlers) {
    const ConnectionId id = connection.id;
    ::close(connection.fd);  // which also takes it out of its epoll set
    {
        std::lock_guard guard(mutex);
        connections.erase(id);
    }
    if (--open == 0) quietSince = NowMilliseconds();
    if (handlers.closed) handlers.closed(id);
}

LocalServer::LocalServer(unsigned threads) : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        s.wake[0] = s.wake[1] = -1;
        return;
    }
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
        int set = ::epoll_create1(EPOLL_CLOEXEC);
        if (set < 0) break;
        s.epolls.push_back(set);
    }
    if (s.epolls.size() != std::max(threads, 1u) || !s.Watch(s.wake[0], EPOLLIN, s.wake, -1)) {
        for (int set : s.epolls) ::close(set);
        s.epolls.clear();
    }
}

LocalServer::~LocalServer() {
    State& s = *state_;
    for (auto& [id, connection] : s.connections) ::close(connection->fd);
    if (s.listenFd >= 0) ::close(s.listenFd);
    if (!s.path.empty()) ::unlink(s.path.c_str());
    for (int fd : s.epolls) ::close(fd);
    for (int fd : s.wake) {
        if (fd >= 0) ::close(fd);
    }
}

HRESULT LocalServer::Listen(REFCLSID clsid) {
    std::string path;
    HRESULT hr = LocalServerEndpoint(clsid, &path);
    return FAILED(hr) ? hr : ListenAt(path);
}

HRESULT LocalServer::ListenAt(const std::string& path) {
    State& s = *state_;
    if (s.listenFd >= 0 || s.epolls.empty()) return E_UNEXPECTED;
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return E_INVALIDARG;
    // The lock decides which of two starting servers owns the endpoint; the loser
    // must not touch the socket file.
    try {
        FileLock lock(path + ".lock");
        if (!lock.TryLock(FileLock::Mode::Exclusive)) return RPC_E_CALL_REJECTED;
        s.lock.emplace(std::move(lock));
    } catch (const std::system_error&) {
        return E_ACCESSDENIED;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return E_ACCESSDENIED;
        ::unlink(path.c_str());  // left by a server that died
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0 ||
        !s.Watch(fd, EPOLLIN | EPOLLEXCLUSIVE, &s.listenFd, -1)) {
        ::close(fd);
        return E_FAIL;
    }
    s.listenFd = fd;
    s.path = path;
    return S_OK;
}

HRESULT LocalServer::Run(const Handlers& handlers, DWORD idleMilliseconds) {
    return state_->Run(handlers, {idleMilliseconds, kNoDeadline});
}

HRESULT LocalServer::RunFor(const Handlers& handlers, DWORD milliseconds) {
    return state_->Run(handlers, {INFINITE, NowMilliseconds() + milliseconds});
}

void LocalServer::Revoke() {
    State& s = *state_;
    if (s.path.empty()) return;
    // In this order: once the lock is free, the path may belong to a new server.
    ::unlink(s.path.c_str());
    s.path.clear();
    s.lock.reset();
}

void LocalServer::Stop() {
    if (state_->wake[1] >= 0) state_->Wake();
}

}  // namespace Brenmoor::Platform
