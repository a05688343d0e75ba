// Termination requests as ordinary calls; see Termination.h.

#include "Platform/Kernel/Termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Brenmoor::Platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr char kRequest = 'R';
constexpr char kQuit = 'Q';

// The write end of the live object's pipe, -1 when there is none. The handler may
// only make async-signal-safe calls: it writes one byte and leaves the rest to the
// object's thread.
std::atomic<int> g_writeEnd{-1};

extern "C" void OnTerminationSignal(int) {
    int saved = errno;
    int fd = g_writeEnd.load();
    if (fd >= 0) {
        // Non-blocking: a pipe full of requests already holds this one.
        ssize_t ignored = ::write(fd, &kRequest, 1);
        (void)ignored;
    }
    errno = saved;
}

[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

struct TerminationRequests::State {
    int pipe[2] = {-1, -1};
    struct sigaction previous[std::size(kSignals)] = {};
    std::thread thread;

    ~State() {
        for (int fd : pipe) {
            if (fd >= 0) ::close(fd);
        }
    }
};

TerminationRequests::TerminationRequests(std::function<void()> onRequest)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (::pipe2(s.pipe, O_CLOEXEC) != 0) ThrowLastError("termination requests: pipe");
    if (::fcntl(s.pipe[1], F_SETFL, O_NONBLOCK) != 0) ThrowLastError("termination requests");
    int none = -1;
    if (!g_writeEnd.compare_exchange_strong(none, s.pipe[1]))
        throw std::logic_error("termination requests are already taken in this process");
    s.thread = std::thread([fd = s.pipe[0], onRequest = std::move(onRequest)] {
        for (;;) {
            char byte = 0;
            ssize_t n = ::read(fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || byte == kQuit) return;
            onRequest();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &s.previous[i]);
}

TerminationRequests::~TerminationRequests() {
    State& s = *state_;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &s.previous[i], nullptr);
    g_writeEnd.store(-1);
    // Blocking for this one byte: the thread must see it even behind a full pipe.
    ::fcntl(s.pipe[1], F_SETFL, 0);
    ssize_t ignored = ::write(s.pipe[1], &kQuit, 1);
    (void)ignored;
    s.thread.join();
}

}  // namespace Brenmoor::Platform
