// Tests only: running the cache server program and finding the process that serves
// the class (header only). The including test defines ZORMEMORY_PROGRAM, the path of
// the built program, and runs in its own scratch environment (Platform TestSupport.h),
// so the endpoint and the registry are the test's own.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Com/LocalServer.h"
#include "ZORMemory/ICache.h"

#ifndef ZORMEMORY_PROGRAM
#error "ZORMEMORY_PROGRAM must name the built cache server program"
#endif

namespace Brenmoor::ZORMemory::CacheServerTesting {

// Runs the program with `arg`; its exit code, or a negative one when it did not end by
// itself within the patience (WaitChild's).
inline int RunProgram(const char* arg) {
    return Testing::WaitChild(Testing::Spawn([arg] {
        ::execl(ZORMEMORY_PROGRAM, ZORMEMORY_PROGRAM, arg, nullptr);
        return 127;
    }));
}

// The process that serves the class's endpoint now, or 0.
inline pid_t ServerPid() {
    std::string path;
    if (FAILED(Platform::LocalServerEndpoint(CLSID_Cache, &path))) return 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) pid = cred.pid;
    }
    ::close(fd);
    return pid;
}

inline bool Gone(pid_t pid) { return ::kill(pid, 0) != 0; }

// Ends the serving process, if any, and waits for it to go.
inline void StopServer() {
    if (pid_t pid = ServerPid()) {
        ::kill(pid, SIGTERM);
        Testing::WaitUntil([&] { return Gone(pid); });
    }
}

}  // namespace Brenmoor::ZORMemory::CacheServerTesting
