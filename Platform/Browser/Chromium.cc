// Starting, ending and placing Chromium browsers.

#include "Platform/Browser/Chromium.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/Base/Log.h"
#include "Platform/Files/FileGate.h"

namespace Brenmoor::Platform {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A variable set to an empty string counts as unset, because Env returns "" for both cases.
bool HasDisplay() { return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty(); }

void LogNoSandboxOnce() {
    static std::once_flag once;
    // The once flag is shared by the whole process, so starting several browsers as root reports
    // this a single time.
    std::call_once(once, [] {
        HANDLE log = RegisterEventSourceA(nullptr, "Browser");
        LPCSTR text = "Running as root: the browser is started with --no-sandbox";
        ReportEventA(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, &text, nullptr);
        DeregisterEventSource(log);
    });
}

void MakeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // create_directories reports no error for a folder that already exists, so the access check is
    // what catches one this user cannot write to.
    if (error || ::access(path.c_str(), W_OK) != 0) {
        throw std::runtime_error("cannot use the browser profile folder " + path);
    }
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(int socket, int devNull, int errorPipe, pid_t parent, char** argv) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, no death signal would ever come. The child then
    // has another parent, so the comparison fails and it leaves instead of starting an orphaned
    // browser.
    if (::getppid() != parent) ::_exit(127);
    // Move the socket clear of 0-4 before placing it, so no dup2 overwrites it.
    int moved = ::fcntl(socket, F_DUPFD, 5);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::dup2(moved, 3);
    ::dup2(moved, 4);
    ::close_range(5, ~0u, CLOSE_RANGE_CLOEXEC);
    // A signal mask survives exec, so signals blocked in the forking thread would stay blocked in
    // the browser, the SIGTERM of End among them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv);
    // Saved first because the write could change errno. The constructor reads this int to name the
    // reason.
    int error = errno;
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::string ChromiumProgram() {
    std::string program = Env("BRENMOOR_CHROMIUM");
    return program.empty() ? "/usr/bin/chromium" : program;
}

// Options are added from general to specific, with the start page last. An explicit headless value
// wins over the display test; when it is unset, DISPLAY=":0" gives a window and no display
// variable gives --headless=new.
std::vector<std::string> ChromiumArguments(const ChromiumOptions& options) {
    std::vector<std::string> args{ChromiumProgram(),
                                  "--user-data-dir=" + options.profileDir,
                                  "--remote-debugging-pipe",
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--enable-automation"};
    if (::geteuid() == 0) {
        LogNoSandboxOnce();
        args.push_back("--no-sandbox");
    }
    if (options.headless.value_or(!HasDisplay())) args.push_back("--headless=new");
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    args.push_back(options.app ? "--app=" + options.startUrl : options.startUrl);
    return args;
}

// Prepares the arguments and descriptors, forks, then waits on the error pipe until the exec has
// succeeded or failed. A missing program is therefore reported here as an exception rather than
// later as a closed connection.
ChromiumProcess::ChromiumProcess(const ChromiumOptions& options,
                                 DevToolsClient::EventHandler onEvent,
                                 DevToolsClient::ClosedHandler onClosed) {
    MakeFolders(options.profileDir);
    // Built before the fork because the child may not allocate memory. argv points into these
    // strings, so args must stay unchanged until the exec is done.
    std::vector<std::string> args = ChromiumArguments(options);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // One socket pair carries both directions: the child places its end at descriptors 3 and 4,
    // and the client reads and writes the other end.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        throw std::runtime_error("cannot make the browser's protocol socket");
    }
    int errorPipe[2];
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        if (devNull >= 0) ::close(devNull);
        throw std::runtime_error("cannot start the browser: no descriptors");
    }
    // Taken before the fork so that the child can tell whether its parent is still the process
    // that started it.
    pid_t parent = ::getpid();
    pid_ = ::fork();
    // The child inherits copies of the open descriptors, which can include profile locks. RunChild
    // marks those from 5 up close-on-exec; otherwise the browser would keep such a lock held after
    // its ProfileSlot is gone.
    if (pid_ == 0) RunChild(sockets[1], devNull, errorPipe[1], parent, argv.data());
    // Saved before the close calls below, which may overwrite errno.
    int forkError = errno;
    ::close(sockets[1]);
    ::close(devNull);
    ::close(errorPipe[1]);
    int execError = 0;
    // Blocks until the child's end of the pipe closes. A successful exec closes it with nothing
    // written, so read returns 0; a failed one delivers the error number. The parent's own write
    // end must be closed by now, or the read would never end after a success.
    ssize_t got = pid_ > 0 ? ::read(errorPipe[0], &execError, sizeof execError) : 0;
    ::close(errorPipe[0]);
    if (pid_ < 0 || got > 0) {
        ::close(sockets[0]);
        // The child that failed to exec has exited or is about to; waiting for it leaves no
        // zombie.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("cannot start the browser " + args[0] + ": " +
                                 std::strerror(pid_ < 0 ? forkError : execError));
    }
    // The client owns the socket from here and closes it in its destructor.
    client_ = std::make_unique<DevToolsClient>(sockets[0], sockets[0], std::move(onEvent),
                                               std::move(onClosed));
}

// After End, the browser first gets the rest of its grace to write its profile; without End it is
// killed at once. The client goes after the kill, and the last wait reaps the process.
ChromiumProcess::~ChromiumProcess() {
    if (Ended()) WaitExit(GraceLeft());
    Kill();
    client_.reset();
    WaitExit(std::chrono::milliseconds(5000));
}

void ChromiumProcess::Kill() {
    // The negative number addresses the process group, whose id equals the browser's pid because
    // the child called setpgid(0, 0). Once reaped, the pid may belong to another process, hence
    // the check.
    if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
    // Helpers that left the group still see their parent go and end on their own.
}

void ChromiumProcess::End() {
    Clock::time_point none{};
    // A zero time point means End was not called. Only the first call replaces it, so repeated
    // calls neither extend the grace nor signal again.
    if (!endedAt_.compare_exchange_strong(none, Clock::now())) return;
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGTERM);
        // A stopped browser takes the SIGTERM too, and writes its profile as it goes,
        // rather than waiting out its grace to be killed.
        ::kill(-pid_, SIGCONT);
    }
    client_->Close();
}

std::chrono::milliseconds ChromiumProcess::GraceLeft() const {
    // With a grace of 1000 ms, 300 ms after End leaves 700, and 1500 ms after it gives -500,
    // raised to 0. Meaningful only once End has set the time, so callers test Ended first.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        endedAt_.load() + kEndGrace - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Polls every 10 ms instead of blocking, so the timeout can be kept. The process is checked before
// the deadline, so a timeout of 0 still notices a browser that has already exited.
bool ChromiumProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended.
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            reaped_ = true;
            // Renderers and other helpers of the group go with it.
            ::kill(-pid_, SIGKILL);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Asks for the target list about every 20 ms until it holds a page. Each call gets only the time
// left, so the polls together share one timeout.
std::string ChromiumProcess::FirstPage(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw DevToolsError(DevToolsError::Kind::Timeout, "DevTools: no page target");
        }
        nlohmann::json reply =
            client_->Call("Target.getTargets", nlohmann::json::object(), {}, left);
        for (const nlohmann::json& info : reply["targetInfos"]) {
            // Targets of other types can be listed before the page and are passed over.
            if (info.value("type", "") == "page") return info.value("targetId", "");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChromiumProcess::Quit() {
    bool going = true;  // it took the close, or its connection ended: it is on its way out
    if (!Ended()) {
        try {
            client_->Call("Browser.close");
        } catch (const DevToolsError& e) {
            // A timeout or a refusal (Protocol) leaves this false, so the wait below is 0 and the
            // kill follows at once.
            going = e.kind() == DevToolsError::Kind::Closed;  // else mute, or it refused
        }
    }
    // End may have come during the close.
    const std::chrono::milliseconds wait = Ended() ? GraceLeft()
                                           : going ? DevToolsClient::kDefaultTimeout
                                                   : std::chrono::milliseconds(0);
    // Even a wait of 0 checks once, so a browser that is already gone is reaped here without the
    // further wait.
    if (!WaitExit(wait)) {
        Kill();
        WaitExit(std::chrono::milliseconds(5000));
    }
}

// ---- Profile slots -------------------------------------------------------------------

std::string BrowserProfileRoot() {
    std::string cache = Env("XDG_CACHE_HOME");
    if (cache.empty()) cache = Env("HOME") + "/.cache";
    return cache + "/brenmoor/browser";
}

// Lists the folders whose names are one to six digits; the limit keeps stoi within int. Lock files
// such as "3.lock" are passed over. A root that cannot be opened gives an empty list.
std::vector<int> ExistingProfileSlots() {
    std::vector<int> slots;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(BrowserProfileRoot(), error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            name.size() > 6) {
            continue;
        }
        slots.push_back(std::stoi(name));
    }
    // Directory order is unspecified. Sorting the numbers puts 2 before 10, which sorting the
    // names would not.
    std::sort(slots.begin(), slots.end());
    return slots;
}

// The source is left empty, so exactly one object closes the descriptor and thereby releases the
// lock.
ProfileSlot::ProfileSlot(ProfileSlot&& other) noexcept
    : number_(std::exchange(other.number_, -1)), fd_(std::exchange(other.fd_, -1)) {}

ProfileSlot& ProfileSlot::operator=(ProfileSlot&& other) noexcept {
    if (this != &other) {
        // Gives up the slot held so far; the self-assignment test keeps an object from closing the
        // lock it is about to keep.
        if (fd_ >= 0) ::close(fd_);
        number_ = std::exchange(other.number_, -1);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProfileSlot::~ProfileSlot() {
    // The lock belongs to the open file description, so closing its last descriptor releases it.
    // The lock file itself stays for the next holder.
    if (fd_ >= 0) ::close(fd_);
}

std::string ProfileSlot::Dir() const { return ProfileSlotDir(number_); }

std::string ProfileSlotDir(int number) {
    return BrowserProfileRoot() + "/" + std::to_string(number);
}

ProfileSlot ProfileSlot::TryAcquire(int number) {
    ProfileSlot slot;
    const std::string path = BrowserProfileRoot() + "/" + std::to_string(number) + ".lock";
    int fd = -1;
    // A lock file that cannot be opened gives the same empty slot as one that is locked; callers
    // cannot tell the two apart.
    if (OpenThroughGate(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, &fd) != ERROR_SUCCESS)
        return slot;
    // Zeroed because open-file-description locks require l_pid to be 0; a start and length of 0
    // cover the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Does not wait: a lock held elsewhere fails at once, so AcquireFree can go on to the next
    // number.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return slot;
    }
    slot.number_ = number;
    slot.fd_ = fd;
    return slot;
}

ProfileSlot ProfileSlot::AcquireFree() {
    // The lock files lie directly in the root, so it must exist before the first attempt.
    MakeFolders(BrowserProfileRoot());
    for (int number = 0; number < 1000; ++number) {
        ProfileSlot slot = TryAcquire(number);
        if (slot) {
            // Made only while the lock is held. With 0 and 1 locked, for example, the caller gets
            // slot 2 and its folder.
            MakeFolders(slot.Dir());
            return slot;
        }
    }
    throw std::runtime_error("no free browser profile under " + BrowserProfileRoot());
}

}  // namespace Brenmoor::Platform
