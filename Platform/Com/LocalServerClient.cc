// The client end of the out-of-process channel, with server activation.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComInternal.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Com/LocalServerWire.h"
#include "Platform/Files/Path.h"
#include "Platform/Files/TrustedFiles.h"
#include "Platform/Kernel/Process.h"

namespace Brenmoor::Platform {

using namespace LocalWire;

namespace {

// Reads exactly `size` bytes; false at end of stream or on an error.
bool ReadAll(int fd, BYTE* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// How long a started server may take to answer before another one is started.
constexpr std::chrono::milliseconds kRestartAfter{1000};

bool NothingAnswers(int error) { return error == ENOENT || error == ECONNREFUSED; }

// Starts `program` with "-Embedding", detached and with quiet streams: the server
// outlives this process, and a pipe to a parent would never see its end. A program
// another user could change is not started (TrustedFiles.h): it would run as this user.
HRESULT StartServer(const std::string& program) {
    std::string real;
    std::string refusal;
    if (ResolveTrustedFile(program, &real, &refusal) != ERROR_SUCCESS) {
        if (refusal.empty()) return CO_E_SERVER_EXEC_FAILURE;
        ReportWarning("the server " + program + " is not started: " + refusal);
        return E_ACCESSDENIED;
    }
    return StartDetached({real, {"-Embedding"}, {}, true}) == 0 ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

// The program registered for the class, as a native path.
HRESULT RegisteredProgram(REFCLSID clsid, std::string* program) {
    std::u16string registered;
    LONG rc = ComDetail::ReadClassesString(ComDetail::ClassKey(clsid) + u"\\LocalServer32", nullptr,
                                           &registered);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATA) return REGDB_E_CLASSNOTREG;
    if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
    if (registered.empty() || !NativePath(registered, program)) return CO_E_SERVER_EXEC_FAILURE;
    return S_OK;
}

}  // namespace

struct LocalServerClient::State {
    bool activates = false;
    CLSID clsid = GUID_NULL;
    std::string path;
    DWORD startTimeout = 10000;
    int fd = -1;
    pid_t server = 0;           // the process at the other end of fd
    pid_t gone = 0;             // a server whose connection broke: not to be connected to again
    std::vector<iovec> pieces;  // reused from call to call

    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // The connection broke: its server ended (or is ending).
    void Lost() {
        gone = server;
        Close();
    }
    enum class Found { Server, Nothing, LostServer };
    // Connects to whatever answers now, unless it is the server that was lost.
    HRESULT TryConnect(Found* found);
    // Connects, starting the server when nothing answers and this client may.
    HRESULT EnsureConnected();
    bool Send(std::initializer_list<ByteView> request);
    HRESULT Receive(Bytes* reply);
};

HRESULT LocalServerClient::State::TryConnect(Found* found) {
    *found = Found::Nothing;
    if (path.empty()) {
        HRESULT hr = LocalServerEndpoint(clsid, &path);
        if (FAILED(hr)) return hr;
    }
    int error = 0;
    int connected = Connect(path, &error);
    if (connected < 0) {
        if (NothingAnswers(error)) return S_OK;
        return error == EACCES || error == EPERM ? E_ACCESSDENIED : E_FAIL;
    }
    if (!PeerHasUser(connected, ::geteuid())) {
        ::close(connected);
        return E_ACCESSDENIED;
    }
    const pid_t peer = PeerProcess(connected);
    if (gone != 0 && peer == gone) {
        // A killed server's listening socket accepts until the kernel has torn the
        // process down; a call on it would only break again.
        ::close(connected);
        *found = Found::LostServer;
        return S_OK;
    }
    fd = connected;
    server = peer;
    gone = 0;
    *found = Found::Server;
    return S_OK;
}

HRESULT LocalServerClient::State::EnsureConnected() {
    if (fd >= 0) return S_OK;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeout);
    auto pause = std::chrono::milliseconds(2);
    auto nextStart = std::chrono::steady_clock::time_point::min();
    for (;;) {
        Found found;
        HRESULT hr = TryConnect(&found);
        if (FAILED(hr) || found == Found::Server) return hr;
        if (found == Found::Nothing && std::chrono::steady_clock::now() >= nextStart) {
            if (!activates) return CO_E_SERVER_EXEC_FAILURE;
            std::string program;
            hr = RegisteredProgram(clsid, &program);
            if (SUCCEEDED(hr)) hr = StartServer(program);
            if (FAILED(hr)) return hr;
            // A server started while a dying one still held the endpoint steps aside:
            // when nothing answers a while later, another one is started (and steps
            // aside in turn when one answers by then).
            nextStart = std::chrono::steady_clock::now() + kRestartAfter;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (found == Found::Nothing) return CO_E_SERVER_EXEC_FAILURE;
            gone = 0;  // still answering after all this time: it is alive
            continue;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

bool LocalServerClient::State::Send(std::initializer_list<ByteView> request) {
    size_t size = 0;
    for (ByteView piece : request) size += piece.size();
    BYTE header[4];
    PutU32(header, static_cast<std::uint32_t>(size));
    pieces.assign(1, iovec{header, sizeof header});
    for (ByteView piece : request)
        pieces.push_back(iovec{const_cast<BYTE*>(piece.data()), piece.size()});
    return WriteAll(fd, pieces.data(), pieces.size(), -1);
}

HRESULT LocalServerClient::State::Receive(Bytes* reply) {
    BYTE header[8];
    if (!ReadAll(fd, header, sizeof header)) return RPC_E_SERVER_DIED;
    std::uint32_t length = GetU32(header);
    if (length < 4 || length - 4 > kMaxLocalServerMessage) return RPC_E_INVALID_DATAPACKET;
    auto hr = static_cast<HRESULT>(GetU32(header + 4));
    reply->resize(length - 4);
    if (!ReadAll(fd, reply->data(), reply->size())) return RPC_E_SERVER_DIED;
    return hr;
}

LocalServerClient::LocalServerClient(REFCLSID clsid, DWORD startTimeoutMilliseconds)
    : state_(std::make_unique<State>()) {
    state_->activates = true;
    state_->clsid = clsid;
    state_->startTimeout = startTimeoutMilliseconds;
}

LocalServerClient::LocalServerClient(const std::string& path) : state_(std::make_unique<State>()) {
    state_->path = path;
}

LocalServerClient::~LocalServerClient() { state_->Close(); }

void LocalServerClient::Disconnect() { state_->Close(); }

HRESULT LocalServerClient::Call(std::initializer_list<ByteView> request, Bytes* reply) {
    if (!reply) return E_POINTER;
    reply->clear();
    size_t size = 0;
    for (ByteView piece : request) size += piece.size();
    if (size > kMaxLocalServerMessage) return RPC_E_INVALID_DATAPACKET;
    State& s = *state_;
    // A server that ended since the last call shows as a failed send: it never saw
    // the request, so connecting again (and starting it again) is safe.
    for (int attempt = 0;; ++attempt) {
        HRESULT hr = s.EnsureConnected();
        if (FAILED(hr)) return hr;
        if (s.Send(request)) break;
        s.Lost();
        if (attempt == 1) return RPC_E_SERVER_DIED;
    }
    HRESULT hr = s.Receive(reply);
    if (hr == RPC_E_SERVER_DIED) s.Lost();
    if (hr == RPC_E_INVALID_DATAPACKET) s.Close();
    if (hr == RPC_E_SERVER_DIED || hr == RPC_E_INVALID_DATAPACKET) reply->clear();
    return hr;
}

}  // namespace Brenmoor::Platform
