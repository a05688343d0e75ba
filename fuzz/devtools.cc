// Fuzz target: the frames of the browser's remote-debugging protocol
// (Platform/Browser/DevTools.h).
//
// The input's first byte picks the command, an attach or a plain call (its id is 1);
// the rest is what the browser writes after it read that command (frames end at NUL
// bytes), then it hangs up. Checked: the call ends with a reply or a DevToolsError,
// never another exception; an attach gives a session; the hang-up ends the connection.
#include "Platform/Browser/DevTools.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"

using Brenmoor::Platform::DevToolsClient;
using Brenmoor::Platform::DevToolsError;
using namespace std::chrono_literals;

namespace {

// Reads our one command, up to its NUL.
void ReadCommand(int fd) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        if (std::memchr(buffer, '\0', static_cast<std::size_t>(n)) != nullptr) return;
}

void Write(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the client closed its side on a bad frame
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Runs one call; only the client's own error may leave it.
template <class Call>
void Expect(Call call) {
    try {
        call();
    } catch (const DevToolsError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "calls throw only DevToolsError");
    }
}

// The thread that makes each input's call, kept for the whole run: a thread started for
// every input cost more than the input itself. Never destroyed, as it never ends.
class CallerThread {
public:
    CallerThread() {
        std::thread([this] { Serve(); }).detach();
    }

    void Start(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = std::move(call);
        changed_.notify_all();
    }

    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !call_; });
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return static_cast<bool>(call_); });
            lock.unlock();
            call_();
            lock.lock();
            call_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> call_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool attach = data[0] % 2 == 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    static CallerThread& caller = *new CallerThread;
    DevToolsClient client(fds[0], fds[0]);
    // The input is answered long before this bound: the hang-up ends every wait.
    caller.Start([&] {
        Expect([&] {
            if (attach) {
                FUZZ_CHECK(!client.Attach("T", 60s).empty(), "an attach gives a session");
            } else {
                client.Call("X.y", nlohmann::json::object(), {}, 60s);
            }
        });
    });
    ReadCommand(fds[1]);
    Write(fds[1], Brenmoor::Fuzz::Bytes(data + 1, size - 1));
    ::close(fds[1]);
    caller.Wait();
    // The wait ends when the connection does (a method no event has).
    FUZZ_CHECK(!client.WaitForEvent("\x01", {}, 0, 60s), "no event has that method");
    FUZZ_CHECK(!client.IsOpen(), "the hang-up ends the connection");
    return 0;
}
