// The client end of the out-of-process channel, with server activation.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Platform/Com/Com.h"
#include "Platform/Com/ComInternal.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Com/LocalServerWire.h"
#include "Platform/Files/Path.h"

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

bool NothingAnswers(int error) { return error == ENOENT || error == ECONNREFUSED; }

// Starts `program` with "-Embedding", detached: a child starts a new session and
// forks the server, so the server is nobody's child here and leaves no zombie.
// Returns once the server's program has been executed (or failed to be).
HRESULT StartServer(const std::string& program) {
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return CO_E_SERVER_EXEC_FAILURE;
    const char* argv[] = {program.c_str(), "-Embedding", nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(status[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        pid_t server = ::fork();
        if (server != 0) ::_exit(server < 0 ? 1 : 0);
        // The server outlives this process: it must not hold our standard streams
        // (a pipe to a parent would never see its end).
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        int error = errno;
        ssize_t ignored = ::write(status[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(status[1]);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    bool started = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 && n == 0;
    return started ? S_OK : CO_E_SERVER_EXEC_FAILURE;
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
    DWORD startTimeout = 0;
    int fd = -1;

    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Connects to whatever answers now; S_FALSE when nothing does.
    HRESULT TryConnect();
    // Connects, starting the server when nothing answers and this client may.
    HRESULT EnsureConnected();
    bool Send(const Bytes& request);
    HRESULT Receive(Bytes* reply);
};

HRESULT LocalServerClient::State::TryConnect() {
    if (path.empty()) {
        HRESULT hr = LocalServerEndpoint(clsid, &path);
        if (FAILED(hr)) return hr;
    }
    int error = 0;
    int connected = Connect(path, &error);
    if (connected < 0) {
        if (NothingAnswers(error)) return S_FALSE;
        return error == EACCES || error == EPERM ? E_ACCESSDENIED : E_FAIL;
    }
    if (!PeerHasUser(connected, ::geteuid())) {
        ::close(connected);
        return E_ACCESSDENIED;
    }
    fd = connected;
    return S_OK;
}

HRESULT LocalServerClient::State::EnsureConnected() {
    if (fd >= 0) return S_OK;
    HRESULT hr = TryConnect();
    if (hr != S_FALSE) return hr;
    if (!activates) return CO_E_SERVER_EXEC_FAILURE;
    std::string program;
    hr = RegisteredProgram(clsid, &program);
    if (FAILED(hr)) return hr;
    hr = StartServer(program);
    if (FAILED(hr)) return hr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeout);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        hr = TryConnect();
        if (hr != S_FALSE) return hr;
        if (std::chrono::steady_clock::now() >= deadline) return CO_E_SERVER_EXEC_FAILURE;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

bool LocalServerClient::State::Send(const Bytes& request) {
    Bytes frame;
    frame.reserve(request.size() + 4);
    PutU32(&frame, static_cast<std::uint32_t>(request.size()));
    frame.insert(frame.end(), request.begin(), request.end());
    return WriteAll(fd, frame.data(), frame.size(), -1);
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

HRESULT LocalServerClient::Call(const Bytes& request, Bytes* reply) {
    if (!reply) return E_POINTER;
    reply->clear();
    if (request.size() > kMaxLocalServerMessage) return RPC_E_INVALID_DATAPACKET;
    State& s = *state_;
    // A server that ended since the last call shows as a failed send: it never saw
    // the request, so connecting again (and starting it again) is safe.
    for (int attempt = 0;; ++attempt) {
        HRESULT hr = s.EnsureConnected();
        if (FAILED(hr)) return hr;
        if (s.Send(request)) break;
        s.Close();
        if (attempt == 1) return RPC_E_SERVER_DIED;
    }
    HRESULT hr = s.Receive(reply);
    if (hr == RPC_E_SERVER_DIED || hr == RPC_E_INVALID_DATAPACKET) {
        s.Close();
        reply->clear();
    }
    return hr;
}

}  // namespace Brenmoor::Platform
