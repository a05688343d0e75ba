#include "Platform/Web/Port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Brenmoor::Platform {

int SocketErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        default:
            return 10000 + error;
    }
}

PortProbe::~PortProbe() { Close(); }

bool PortProbe::Check(bool ok) {
    error_ = ok ? 0 : SocketErrorFromErrno(errno);
    return ok;
}

bool PortProbe::Create() {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!Check(fd_ >= 0)) return false;
    int on = 1;
    return Check(::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0);
}

bool PortProbe::SetNonBlocking() {
    int flags = ::fcntl(fd_, F_GETFL);
    return Check(flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0);
}

bool PortProbe::Bind(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Check(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
}

bool PortProbe::Listen() { return Check(::listen(fd_, SOMAXCONN) == 0); }

void PortProbe::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace Brenmoor::Platform
