// Helpers for tests that run code in forked children (header only): a pipe the children
// write fixed-size records into, a child running a function, a bounded wait for it, and
// the kill that crash tests use to stop a writer at a chosen moment; the processes found
// by their command lines or their process group, for tests that check what a program left
// running; and how a running program's threads hold the termination signals.
//
// Crash tests follow one pattern: the writer acknowledges each step on a Pipe, the test
// kills it with KillAfter (or, to kill it among acknowledged steps however slowly it
// started, KillAfterFirst), Drain hands over every acknowledgement it had sent, and a fresh
// process checks that nothing acknowledged was lost.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::Testing {

// Records of type `T` from children to the test (or back). Both ends stay open in every
// process, so reading what a killed child sent never waits for an end of file; a record
// is never torn, since a write that small is atomic on a pipe.
template <class T = char>
class Pipe {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= PIPE_BUF);

public:
    Pipe() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void Send(const T& record) const { (void)!::write(fds_[1], &record, sizeof record); }

    // The next record, or `none` when none arrives within `ms`.
    T Receive(int ms, T none = T{}) const {
        T record{};
        return Next(ms, &record) ? record : none;
    }

    // True when a record waits to be received; it stays there.
    bool Holds() const { return Ready(0); }

    // Every record sent and not yet received; once the senders have ended, all they sent.
    std::vector<T> Drain() const {
        std::vector<T> records;
        for (T record{}; Next(0, &record);) records.push_back(record);
        return records;
    }

    // A text (no NUL inside) as its characters and an ending NUL, such as what a child
    // found; one larger than the pipe holds needs its reader running meanwhile.
    void SendText(std::string_view text) const requires std::is_same_v<T, char> {
        for (char c : text) Send(c);
        Send('\0');
    }
    // The text up to its NUL, or what came before nothing more arrived within `ms`.
    std::string ReceiveText(int ms) const requires std::is_same_v<T, char> {
        std::string text;
        for (char c = Receive(ms); c != '\0'; c = Receive(ms)) text += c;
        return text;
    }

private:
    bool Ready(int ms) const {
        pollfd p{fds_[0], POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    bool Next(int ms, T* record) const {
        return Ready(ms) &&
               ::read(fds_[0], record, sizeof *record) == static_cast<ssize_t>(sizeof *record);
    }

    int fds_[2];
};

// How WaitChild reports a child that did not exit by itself.
inline constexpr int kTimedOut = -1;   // it was still running when the wait ran out
inline constexpr int kSignalled = -2;  // a signal ended it, such as the test's kill

// Runs `body` in a child process; its result is the exit code (0 = success; an exception
// that escapes it: 98).
inline pid_t Spawn(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    return pid;
}

inline int ExitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : kSignalled; }

// True once `child` has ended; it is left for a waitpid to reap.
inline bool Ended(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

// The child's exit code, kSignalled, or kTimedOut (after killing it) when it did not end
// within `ms`.
inline int WaitChild(pid_t pid, int ms = kPatienceMs) {
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; },
                   std::chrono::milliseconds(ms))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return kTimedOut;
    }
    return ExitOf(status);
}

// Where two children meet: RunMeeting hands each child's body its meet(), which returns
// once both bodies have called it (false when the other never came within the wait).
using Meet = std::function<bool()>;

// Runs `first` and `second` in two children that meet before the step they must take
// together (say, both read a table, then both commit); their exit codes.
inline std::pair<int, int> RunMeeting(const std::function<int(const Meet&)>& first,
                                      const std::function<int(const Meet&)>& second,
                                      int ms = kPatienceMs) {
    Pipe<> ready, go;
    const Meet meet = [&] {
        ready.Send('r');
        return go.Receive(ms) == 'g';
    };
    const pid_t a = Spawn([&] { return first(meet); });
    const pid_t b = Spawn([&] { return second(meet); });
    if (ready.Receive(ms) == 'r' && ready.Receive(ms) == 'r') {
        go.Send('g');
        go.Send('g');
    }
    const int aEnd = WaitChild(a, ms);
    return {aEnd, WaitChild(b, ms)};
}

// Stops `child` as a crash would, `delay` from now (SIGKILL, so it cleans up nothing) and
// reaps it: kSignalled, or its exit code when it had ended before.
inline int KillAfter(pid_t child, std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ExitOf(status);
}

// Returns `delay` after the first record on `acks` arrived (it stays there for Drain), or
// once `child` ended (or the patience ran out) without one. A delay counted from the
// child's start would, on a loaded machine, often end before its first acknowledgement,
// and the crash test would then check nothing.
template <class T>
void WaitPastFirst(const Pipe<T>& acks, pid_t child, std::chrono::microseconds delay) {
    if (WaitUntil([&] { return acks.Holds() || Ended(child); }) && acks.Holds())
        std::this_thread::sleep_for(delay);
}

// KillAfter with the delay counted from the child's first acknowledgement on `acks`.
template <class T>
int KillAfterFirst(pid_t child, const Pipe<T>& acks, std::chrono::microseconds delay) {
    WaitPastFirst(acks, child, delay);
    return KillAfter(child, {});
}

// A file of /proc/<pid>, read with read(2): a process that ends while it is read yields
// nothing (ESRCH), never an exception.
inline std::string ProcessFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    ::close(fd);
    return text;
}

// The processes of the machine, this one aside.
inline std::vector<pid_t> OtherProcesses() {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(pid) != ::getpid()) found.push_back(std::stoi(pid));
    }
    return found;
}

// A process's command line, its arguments joined by blanks; empty for a zombie, which
// holds nothing, and for a process that has gone.
inline std::string CommandLine(pid_t pid) {
    std::string line = ProcessFile(pid, "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// The processes whose command line mentions `text` (a profile root, a program's path),
// this one aside.
inline std::vector<pid_t> ProcessesWith(const std::string& text) {
    std::vector<pid_t> found;
    for (const pid_t pid : OtherProcesses())
        if (CommandLine(pid).find(text) != std::string::npos) found.push_back(pid);
    return found;
}

// From /proc/<pid>/stat: the state (R, S, T for stopped, Z for ended but not reaped...), the
// parent and the process group; state 0 when the process has gone.
struct ProcessStatus {
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};
inline ProcessStatus StatusOf(pid_t pid) {
    ProcessStatus status;
    const std::string stat = ProcessFile(pid, "stat");
    // The name, in parentheses, may hold anything: the fields start after the last ')'.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return status;
    std::istringstream fields(stat.substr(end + 1));
    fields >> status.state >> status.parent >> status.group;
    return fields ? status : ProcessStatus{};
}

// The processes of process group `group` that have not ended (zombies aside).
inline std::vector<pid_t> ProcessGroupMembers(pid_t group) {
    std::vector<pid_t> found;
    for (const pid_t pid : OtherProcesses()) {
        const ProcessStatus status = StatusOf(pid);
        if (status.group == group && status.state != 0 && status.state != 'Z') found.push_back(pid);
    }
    return found;
}

inline int ProcessesMentioning(const std::string& text) {
    return static_cast<int>(ProcessesWith(text).size());
}

// Waits up to `timeout` for no process to mention `text`; true when none is left.
inline bool NoProcessesMentioning(const std::string& text,
                                  std::chrono::milliseconds timeout = kPatience) {
    return WaitUntil([&] { return ProcessesMentioning(text) == 0; }, timeout);
}

// What keeps process `pid` from reading SIGTERM and SIGINT as requests, from /proc: ""
// when every thread of it blocks both and it handles neither, else how many threads do
// not block them (and the first of them) or that it handles them.
inline std::string TerminationSignalsNotHeld(pid_t pid) {
    const std::uint64_t both =
        (std::uint64_t{1} << (SIGTERM - 1)) | (std::uint64_t{1} << (SIGINT - 1));
    int threads = 0;
    int open = 0;
    std::string first;     // the first thread that does not block them
    bool handled = false;  // the handlers are the process's, the same in every thread
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        // A thread that ended meanwhile has no status left to read.
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            const bool blocked = line.rfind("SigBlk:", 0) == 0;
            if (!blocked && line.rfind("SigCgt:", 0) != 0) continue;
            const std::uint64_t bits = std::stoull(line.substr(7), nullptr, 16);
            if (!blocked) {
                handled = handled || (bits & both) != 0;
                continue;
            }
            ++threads;
            if ((bits & both) != both && open++ == 0) first = task.path().filename().string();
        }
    }
    if (threads == 0) return "no thread of " + std::to_string(pid) + " seen";
    std::string fault;
    if (open > 0)
        fault = std::to_string(open) + " of " + std::to_string(threads) +
                " threads do not block them (the first: " + first + "); ";
    return handled ? fault + "handled" : fault;
}

}  // namespace Brenmoor::Testing
