// The out-of-process channel: request/reply messages between a client process
// and a local server program over a per-user Unix-domain socket.
//
// A class's endpoint is $XDG_RUNTIME_DIR/brenmoor/<{clsid}>.sock; the folder
// (Kernel.h's RuntimeFolder) is created with mode 0700 and refused when another
// user owns it or may enter it. Both ends check
// the peer's user (SO_PEERCRED): a server drops connections from other users, a
// client refuses a server run by another user (E_ACCESSDENIED).
//
// Wire format (both ends are ours): a request is a 4-byte little-endian length
// and that many bytes; a reply is a 4-byte length n, a 4-byte little-endian
// HRESULT and n - 4 bytes. Frames above kMaxLocalServerMessage are refused:
// the server closes the connection, the client answers RPC_E_INVALID_DATAPACKET.
//
// The server serves on as many threads as it is made with (Run's calling thread
// among them). With one thread the handler never runs twice at once: requests are
// handled one at a time in the order they arrive, whatever the number of clients.
// With more, each connection is given to one of the threads in turn, and requests
// of different connections are handled at once (the handlers must be thread-safe),
// those of one connection still one at a time in order. A
// request is received straight into its connection's buffer and handed over in
// place; the reply goes out from the buffer the handler filled, with no copy. A
// client that does not take its reply within 10 s is dropped. A LocalServer object
// is used by the thread that runs it, except for Stop, which any thread or signal
// handler may call.
//
// A client holds one connection and makes one call at a time (a LocalServerClient
// is not shared between threads without a lock of the caller's). When nothing
// answers at the endpoint it starts the program registered as
// CLSID\{clsid}\LocalServer32 with the argument "-Embedding" (detached, in a
// session of its own), waits for it to answer (bounded by the start timeout) and
// makes the call; a server that went away between calls is started again on the
// next call. After a connection broke because its server ended, the next connection
// is made only once that server is gone: while its socket still answers from the
// same process (a killed server's socket stays open until the kernel has torn the
// process down) the client waits, until the endpoint refuses (and it starts a new
// server) or another server answers; a server that still answers after the start
// timeout is taken to be alive.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Base/Handle.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

namespace Brenmoor::Platform {

inline constexpr std::size_t kMaxLocalServerMessage = 64u << 20;  // 64 MiB

using Bytes = std::vector<BYTE>;
using ByteView = std::span<const BYTE>;

// The endpoint path of a class (UTF-8), creating its folder (0700) when missing.
// E_ACCESSDENIED when the folder is not private to this user.
PLATFORM_API HRESULT LocalServerEndpoint(REFCLSID clsid, std::string* path);

// True when the process at the other end of the connected socket `fd` runs as `uid`.
PLATFORM_API bool PeerHasUser(int fd, unsigned uid);

class PLATFORM_API LocalServer {
public:
    // Identifies a client connection for as long as it is open.
    using ConnectionId = std::uint64_t;
    struct Handlers {
        // One request; appends its reply to `reply` (empty on entry) and returns the
        // HRESULT that travels with it. `request` starts at an 8-byte aligned address
        // and is valid during the call only.
        std::function<HRESULT(ConnectionId, ByteView request, Bytes* reply)> request;
        // A connection closed (the client ended or released it), after its last
        // request; may be empty.
        std::function<void(ConnectionId)> closed;
    };

    // A server that serves on `threads` threads.
    explicit LocalServer(unsigned threads = 1);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Binds the class's endpoint. RPC_E_CALL_REJECTED when another live server
    // already answers there (a stale socket file of a
    // dead server is replaced); E_ACCESSDENIED for a foreign folder; E_FAIL with the
    // last error set for other failures.
    HRESULT Listen(REFCLSID clsid);
    // Binds an explicit socket path (UTF-8), with the same rules.
    HRESULT ListenAt(const std::string& path);

    // Serves until Stop, or until no connection has been open for `idleMilliseconds`
    // (INFINITE: never). Returns S_OK after Stop, S_FALSE after the idle time, E_FAIL
    // when it could not serve. The socket file is removed when the server is
    // destroyed.
    HRESULT Run(const Handlers& handlers, DWORD idleMilliseconds);
    // Serves for `milliseconds` whatever the connections, or until Stop.
    HRESULT RunFor(const Handlers& handlers, DWORD milliseconds);
    // Gives the endpoint up: its socket file is removed and its lock released, so the
    // next client finds no server here and starts (or finds) another one. Clients
    // already connected, or waiting to be accepted, are still served by a later Run.
    void Revoke();
    // Ends the Run in progress (or the next one) from any thread or a signal handler
    // (async-signal-safe).
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class PLATFORM_API LocalServerClient {
public:
    // A client of the class's server; starts it on demand, and again each second that
    // nothing answers (one started while a dying server held the endpoint steps aside).
    explicit LocalServerClient(REFCLSID clsid, DWORD startTimeoutMilliseconds = 10000);
    // A client of the server at an explicit socket path; starts nothing.
    explicit LocalServerClient(const std::string& path);
    ~LocalServerClient();
    LocalServerClient(const LocalServerClient&) = delete;
    LocalServerClient& operator=(const LocalServerClient&) = delete;

    // Sends a request and waits for its reply. Returns the server's HRESULT, or:
    //   REGDB_E_CLASSNOTREG      nothing answers and no LocalServer32 is registered
    //   CO_E_SERVER_EXEC_FAILURE the program could not be started or did not
    //                            answer within the start timeout
    //   E_ACCESSDENIED           the server runs as another user
    //   RPC_E_SERVER_DIED        the connection broke during the call (the
    //                            request may have been handled; not retried)
    //   RPC_E_INVALID_DATAPACKET a frame above the limit
    // `request` may come in pieces, sent as one request of their bytes in order.
    HRESULT Call(std::initializer_list<ByteView> request, Bytes* reply);
    HRESULT Call(ByteView request, Bytes* reply) { return Call({request}, reply); }
    // Closes the connection (the server sees it closed); the next Call reconnects.
    void Disconnect();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Brenmoor::Platform
