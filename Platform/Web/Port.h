// A probe for a free TCP port on the loopback address, the address the host's web
// server listens on, with failures reported as Windows Sockets error numbers so that
// callers keep the platform's error texts.
//
// A PortProbe owns at most one socket and closes it when destroyed. It is used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSANOTINITIALISED = 10093;

// The Windows Sockets number for a socket call's errno (10000 + errno when none fits).
PLATFORM_API int SocketErrorFromErrno(int error);

class PLATFORM_API PortProbe {
public:
    PortProbe() = default;
    ~PortProbe();
    PortProbe(const PortProbe&) = delete;
    PortProbe& operator=(const PortProbe&) = delete;

    // Each step returns false with LastError() set. Create opens an IPv4 stream
    // socket that may bind a port in TIME_WAIT, as the server's own socket does.
    bool Create();
    bool SetNonBlocking();
    // Binds 127.0.0.1:port; a failed bind leaves the socket unbound for another try.
    bool Bind(std::uint16_t port);
    // Listens with the largest backlog.
    bool Listen();
    void Close();
    int LastError() const { return error_; }

private:
    bool Check(bool ok);

    int fd_ = -1;
    int error_ = 0;
};

}  // namespace Brenmoor::Platform
