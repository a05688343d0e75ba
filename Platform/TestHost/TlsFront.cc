/*
 * Accepts TLS connections on the loopback address and passes their decrypted bytes to a plain port
 * and the answers back. StartTlsFront loads the certificate, binds the socket and leaves a
 * detached thread accepting; each connection then gets its own detached thread, which does the
 * handshake, opens one backend connection and relays until an end or an error. The threads share
 * the SSL_CTX, which is therefore not freed while they run.
 */
#include "Platform/TestHost/TlsFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace Brenmoor::TestHost {
namespace {

int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways until either side ends.
void Relay(SSL* ssl, int client, int backend) {
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could
        // wait forever for them. While some are pending, poll is skipped and revents stays 0,
        // which leaves the backend for a later pass.
        if (SSL_pending(ssl) == 0 && poll(fds, 2, -1) <= 0) return;
        if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0 || write(backend, buffer, n) != n) return;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(backend, buffer, sizeof buffer);
            if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) return;
        }
    }
}

// Owns client and closes it on every path; SSL_free does not, as SSL_set_fd leaves the descriptor
// with the caller.
void Serve(SSL_CTX* ctx, int client, int backendPort) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        int backend = Connect(backendPort);
        if (backend >= 0) {
            Relay(ssl, client, backend);
            close(backend);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(client);
}

}  // namespace

int StartTlsFront(const std::string& pem, int port, int backendPort) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, pem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pem.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "brenmoor_testhost: cannot use %s\n", pem.c_str());
        return 0;
    }
    int fd = Listen(port);
    if (fd < 0) return 0;
    // With port 0 the system picks the port, so the number to return is asked from the socket.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    // The socket is already listening here, so a client may connect as soon as the port is
    // returned.
    std::thread([ctx, fd, backendPort] {
        for (int client; (client = accept(fd, nullptr, nullptr)) >= 0;)
            std::thread(Serve, ctx, client, backendPort).detach();
    }).detach();
    return ntohs(bound.sin_port);
}

}  // namespace Brenmoor::TestHost
