// Termination requests as ordinary calls; see Termination.h.

#include "Platform/Kernel/Termination.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Brenmoor::Platform {

namespace {

// The one list of signals, so that blocking, reading and unblocking cannot drift apart.
sigset_t TerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Two readers would take each other's requests.
std::atomic<bool> g_taken{false};

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void BlockTerminationSignals() {
    const sigset_t signals = TerminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

struct TerminationRequests::State {
    int signals = -1;  // the requests waiting on the process
    int quit = -1;     // written once by the destructor
    std::thread thread;

    // Also cleans up when the constructor throws halfway: a descriptor not yet opened is still -1
    // and is skipped.
    ~State() {
        for (int fd : {signals, quit}) {
            if (fd >= 0) ::close(fd);
        }
    }
};

TerminationRequests::TerminationRequests(std::function<void()> onRequest)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    const sigset_t signals = TerminationSignals();
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    // Tests the calling thread's mask only; the reading thread inherits that mask.
    if (sigismember(&blocked, SIGTERM) != 1 || sigismember(&blocked, SIGINT) != 1)
        throw std::logic_error("termination requests need BlockTerminationSignals first");
    // Non-blocking, so that a read that finds no request returns at once instead of holding the
    // thread where `quit` cannot wake it.
    s.signals = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (s.signals < 0) ThrowLastError("termination requests: signalfd");
    s.quit = ::eventfd(0, EFD_CLOEXEC);
    if (s.quit < 0) ThrowLastError("termination requests: eventfd");
    bool free = false;
    // Claimed after both descriptors exist: a failure above leaves the flag untouched and needs no
    // undoing.
    if (!g_taken.compare_exchange_strong(free, true))
        throw std::logic_error("termination requests are already taken in this process");
    try {
        s.thread = std::thread([&s, onRequest = std::move(onRequest)] {
            for (;;) {
                // Built anew on each turn; the -1 below means no time limit, so the thread sleeps
                // until a request or `quit` arrives.
                pollfd ready[2] = {{s.signals, POLLIN, 0}, {s.quit, POLLIN, 0}};
                if (::poll(ready, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                // Looked at before the signals, so once the destructor has written, no further
                // request is taken.
                if (ready[1].revents != 0) return;
                signalfd_siginfo request;
                // Takes one request per turn; a second one keeps the descriptor readable and the
                // next poll returns at once.
                if (::read(s.signals, &request, sizeof request) == sizeof request) onRequest();
            }
        });
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the claim is
        // given back here.
        g_taken = false;
        throw;
    }
}

TerminationRequests::~TerminationRequests() {
    State& s = *state_;
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(s.quit, &one, sizeof one);
    (void)ignored;
    s.thread.join();
    // Released only after the join, so a new object's thread never reads beside this one.
    g_taken = false;
    const sigset_t signals = TerminationSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace Brenmoor::Platform
