// A page's latency through the web server component while a local program of the same user
// holds 64 idle connections and 64 that send their request head a byte at a time (each
// opened again as soon as the server ends it at its head deadline), against the same page
// with nothing held, in the same run. Prints mean, p99 and worst latency of both
// (target: the worst while held under 1 s).
//
// Usage: bench_PlatformHeldConnections [requests] [port]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Web/Server/WebServer.h"
#include "bench/WebPeers.h"

using namespace Brenmoor::Platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIdle = 64, kSlow = 64;

void Callback(IDispatch*, IDispatch* response, void*) {
    auto* out = dynamic_cast<Web::CResponse*>(response);
    static const std::string kPage = "<html><body>page</body></html>";
    out->WriteMemBytes(reinterpret_cast<const BYTE*>(kPage.data()),
                       static_cast<LONG>(kPage.size()));
    out->put_CancelDefaultProcessing(VARIANT_TRUE);
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Milliseconds for one page on a connection of its own; negative when it failed.
double PageMs(int port) {
    const auto start = Clock::now();
    const int fd = Connect(port);
    if (fd < 0) return -1;
    const std::string request = "GET /page HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    ::close(fd);
    if (reply.find("page") == std::string::npos) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double mean = 0, p99 = 0, worst = 0;
    int failed = 0;
};

Figures Measure(int port, int requests) {
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < requests; ++i) {
        const double ms = PageMs(port);
        if (ms < 0)
            ++figures.failed;
        else
            times.push_back(ms);
    }
    if (times.empty()) return figures;
    std::sort(times.begin(), times.end());
    for (double t : times) figures.mean += t / static_cast<double>(times.size());
    figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    figures.worst = times.back();
    return figures;
}

// Holds the idle and slow connections until `stop`, opening each again when it ends.
void Hold(int port, const std::atomic<bool>& stop) {
    const std::string head = "GET /page HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                             "\r\nX-Slow: " + std::string(4000, 'x');
    std::vector<int> fds(kIdle + kSlow, -1);
    std::vector<std::size_t> sent(fds.size(), 0);
    while (!stop) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            pollfd ended{fds[i], POLLIN, 0};
            if (fds[i] >= 0 && ::poll(&ended, 1, 0) != 0) {
                ::close(fds[i]);
                fds[i] = -1;
            }
            if (fds[i] < 0) {
                fds[i] = Connect(port);
                sent[i] = 0;
            }
            if (i >= kIdle && fds[i] >= 0 && sent[i] < head.size())
                sent[i] += ::send(fds[i], &head[sent[i]], 1, MSG_NOSIGNAL) == 1 ? 1 : 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

void Print(const char* what, const Figures& f) {
    std::printf("  %-22s mean %8.3f ms, p99 %8.3f ms, worst %8.3f ms, failed %d\n", what, f.mean,
                f.p99, f.worst, f.failed);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const int port = argc > 2 ? std::atoi(argv[2]) : 42800;
    auto* server = new Web::CServer;
    server->AddRef();
    server->put_Port(port);
    server->SetCallback(Callback, nullptr);
    BOOL started = FALSE;
    server->StartServer(&started);
    if (!started) {
        std::fprintf(stderr, "the server did not start on port %d\n", port);
        return 1;
    }
    Figures alone, held;
    Brenmoor::Bench::WhileServing([&] {
        alone = Measure(port, requests);
        std::atomic<bool> stop{false};
        std::thread holder(Hold, port, std::cref(stop));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the connections are open
        held = Measure(port, requests);
        stop = true;
        holder.join();
    });
    BOOL stopped = FALSE;
    server->StopServer(&stopped);
    server->Release();

    std::printf("A page, %d requests each:\n", requests);
    Print("nothing held", alone);
    Print("64 idle + 64 slow held", held);
    std::printf("worst while held: %.3f ms (target < 1000 ms)\n", held.worst);
    return alone.failed == 0 && held.failed == 0 ? 0 : 1;
}
