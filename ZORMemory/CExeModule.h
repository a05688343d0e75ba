// CExeModule: the cache server program: its command line, its registration, and
// its life as a server.
//
// Run configures the process's one store, then either registers or unregisters the
// program (a command line whose rest after a "-" or "/" is "RegServer" or
// "UnregServer", in any case) and ends, or serves: it takes the instance mutex and
// the class's endpoint, logs "ZORMemory starting PID=%i User=%s Duplicate=%s" and
// answers every client's calls one at a time on the calling thread until it has
// had no client for the idle time (REG_DWORD IdleTimeout, milliseconds, under the
// store's key; default one hour) or SIGTERM/SIGINT arrives. A second instance (the
// endpoint or the instance mutex already held) logs Duplicate=true and ends at once:
// clients keep the first. Each client connection is one Cache object; the objects
// of a connection are released when it closes, so a client that dies leaves nothing
// behind and the idle time runs from the release of the last object.
//
// One module per process, used by the main thread.
#pragma once

#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "Platform/Base/Types.h"
#include "Platform/Com/LocalServer.h"
#include "ZORMemory/CCache.h"
#include "ZORMemory/CQueryResultCache.h"
#include "ZORMemory/CacheWire.h"
#include "ZORMemory/ICache.h"

namespace Brenmoor::ZORMemory {

using Platform::ComPtr;

enum class CommandLineAction { Serve, Register, Unregister };

// The action of a command line (the program's arguments joined by blanks).
CommandLineAction ParseCommandLine(std::u16string_view line);

// Writes or removes the class's registration with the program at `programPath`.
HRESULT RegisterServer(const WCHAR* programPath);
HRESULT UnregisterServer();

class CExeModule {
public:
    static constexpr DWORD kDefaultIdleMilliseconds = 3600000;
    static constexpr DWORD kRevokeWaitMilliseconds = 1000;

    // `clock` measures the store's lifetimes; a test gives its own to move time itself.
    explicit CExeModule(CQueryResultCache::Clock clock = &CQueryResultCache::MonotonicNow)
        : store_(std::move(clock)) {}

    // The program's main; returns its exit code (0, or 1 when registration or
    // serving failed).
    int Main(int argc, char** argv);

private:
    int Serve();
    HRESULT ServeOn(Platform::LocalServer& server);
    ComPtr<CCache> ObjectOf(Platform::LocalServer::ConnectionId id);
    HRESULT Handle(Platform::LocalServer::ConnectionId id, Platform::ByteView request,
                   Platform::Bytes* reply);
    HRESULT Dispatch(CCache& cache, CacheOp op, WireReader& in, Platform::Bytes* reply);

    CQueryResultCache store_;
    std::mutex objectsLock_;  // guards objects_
    std::map<Platform::LocalServer::ConnectionId, ComPtr<CCache>> objects_;
};

}  // namespace Brenmoor::ZORMemory
