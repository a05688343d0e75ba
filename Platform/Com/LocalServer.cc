// The server end of the out-of-process channel, and what both ends share.

#include "Platform/Com/LocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "Platform/Com/Com.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Com/LocalServerWire.h"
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

void PutU32(Bytes* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(value >> (8 * i)));
}

std::uint32_t GetU32(const BYTE* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool WriteAll(int fd, const BYTE* data, size_t size, int timeoutMilliseconds) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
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

struct Connection {
    int fd;
    Bytes input;
};

std::uint64_t NowMilliseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

struct LocalServer::State {
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::string path;
    std::optional<FileLock> lock;  // held while this server owns the endpoint
    std::map<ConnectionId, Connection> connections;
    ConnectionId nextId = 1;

    void Close(ConnectionId id, const Handlers& handlers) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        ::close(it->second.fd);
        connections.erase(it);
        if (handlers.closed) handlers.closed(id);
    }
    void Accept();
    // Reads what arrived and answers every complete request; false when the
    // connection is to be closed.
    bool Serve(ConnectionId id, Connection& connection, const Handlers& handlers);
};

void LocalServer::State::Accept() {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!PeerHasUser(fd, ::geteuid())) {
        ::close(fd);
        return;
    }
    connections.emplace(nextId++, Connection{fd, {}});
}

bool LocalServer::State::Serve(ConnectionId id, Connection& connection, const Handlers& handlers) {
    BYTE buffer[65536];
    for (;;) {
        ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            connection.input.insert(connection.input.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;  // end of stream or error
    }
    size_t used = 0;
    while (connection.input.size() - used >= 4) {
        std::uint32_t length = GetU32(connection.input.data() + used);
        if (length > kMaxLocalServerMessage) return false;
        if (connection.input.size() - used - 4 < length) break;
        const BYTE* start = connection.input.data() + used + 4;
        Bytes request(start, start + length);
        used += 4 + length;
        Bytes reply;
        HRESULT hr;
        try {
            hr = handlers.request(id, request, &reply);
        } catch (...) {
            hr = RPC_E_SERVERFAULT;
            reply.clear();
        }
        if (reply.size() > kMaxLocalServerMessage) {
            hr = RPC_E_SERVERFAULT;
            reply.clear();
        }
        Bytes frame;
        frame.reserve(reply.size() + 8);
        PutU32(&frame, static_cast<std::uint32_t>(reply.size() + 4));
        PutU32(&frame, static_cast<std::uint32_t>(hr));
        frame.insert(frame.end(), reply.begin(), reply.end());
        if (!WriteAll(connection.fd, frame.data(), frame.size(), kReplyTimeoutMilliseconds))
            return false;
    }
    connection.input.erase(connection.input.begin(),
                           connection.input.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

LocalServer::LocalServer() : state_(std::make_unique<State>()) {
    if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake[0] = state_->wake[1] = -1;
}

LocalServer::~LocalServer() {
    for (auto& [id, connection] : state_->connections) ::close(connection.fd);
    if (state_->listenFd >= 0) {
        ::close(state_->listenFd);
        ::unlink(state_->path.c_str());
    }
    for (int fd : state_->wake) {
        if (fd >= 0) ::close(fd);
    }
}

HRESULT LocalServer::Listen(REFCLSID clsid) {
    std::string path;
    HRESULT hr = LocalServerEndpoint(clsid, &path);
    return FAILED(hr) ? hr : ListenAt(path);
}

HRESULT LocalServer::ListenAt(const std::string& path) {
    if (state_->listenFd >= 0 || state_->wake[0] < 0) return E_UNEXPECTED;
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return E_INVALIDARG;
    // The lock decides which of two starting servers owns the endpoint; the loser
    // must not touch the socket file.
    try {
        FileLock lock(path + ".lock");
        if (!lock.TryLock(FileLock::Mode::Exclusive)) return RPC_E_CALL_REJECTED;
        state_->lock.emplace(std::move(lock));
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
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return E_FAIL;
    }
    state_->listenFd = fd;
    state_->path = path;
    return S_OK;
}

HRESULT LocalServer::Run(const Handlers& handlers, DWORD idleMilliseconds) {
    State& s = *state_;
    if (s.listenFd < 0 || !handlers.request) return E_UNEXPECTED;
    std::uint64_t quietSince = NowMilliseconds();
    for (;;) {
        int timeout = -1;
        if (s.connections.empty() && idleMilliseconds != INFINITE) {
            std::uint64_t quiet = NowMilliseconds() - quietSince;
            if (quiet >= idleMilliseconds) return S_FALSE;
            timeout = static_cast<int>(idleMilliseconds - quiet);
        }
        std::vector<pollfd> fds{{s.wake[0], POLLIN, 0}, {s.listenFd, POLLIN, 0}};
        std::vector<ConnectionId> ids;
        for (const auto& [id, connection] : s.connections) {
            fds.push_back({connection.fd, POLLIN, 0});
            ids.push_back(id);
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return E_FAIL;
        if (ready <= 0) continue;
        if (fds[0].revents) {
            char drained[64];
            while (::read(s.wake[0], drained, sizeof drained) > 0) {
            }
            return S_OK;
        }
        if (fds[1].revents & POLLIN) s.Accept();
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!fds[i + 2].revents) continue;
            auto it = s.connections.find(ids[i]);
            if (!s.Serve(ids[i], it->second, handlers)) s.Close(ids[i], handlers);
        }
        if (s.connections.empty() && !ids.empty()) quietSince = NowMilliseconds();
    }
}

void LocalServer::Stop() {
    if (state_->wake[1] >= 0) {
        ssize_t ignored = ::write(state_->wake[1], "x", 1);
        (void)ignored;
    }
}

}  // namespace Brenmoor::Platform
