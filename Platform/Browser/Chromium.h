// ChromiumProcess: one Chromium browser started for automation, and its profile slots.
//
// The browser runs in a process group of its own with the remote-debugging protocol on
// a socket pair (its descriptors 3 and 4), so no debugging port is open to other users.
// It gets SIGKILL when the thread that started it ends (the parent-death signal), so a
// browser never outlives its host; Kill ends the whole group, End asks it to go. The
// program is $BRENMOOR_CHROMIUM, else /usr/bin/chromium. Flags: a profile of its own
// (--user-data-dir), no first-run, sync, component update or background networking,
// no GPU or QUIC; headless without a display; --no-sandbox only when running as root
// (logged once: the sandbox refuses root).
//
// Profile slots: $XDG_CACHE_HOME/brenmoor/browser/<n> (default $HOME/.cache/...). A
// slot is in use while an open-file-description lock on <n>.lock is held; AcquireFree
// takes the first slot no live browser locks. Locks conflict within this process too.
//
// Thread-safety: a ChromiumProcess may be used from any thread; its client's rules
// hold for the protocol. ProfileSlot is a plain movable value.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Browser/DevTools.h"

namespace Brenmoor::Platform {

struct ChromiumOptions {
    explicit ChromiumOptions(std::string profile) : profileDir(std::move(profile)) {}

    std::string profileDir;
    std::string startUrl = "about:blank";  // the first page
    bool app = false;                      // an app window (no menu or tool bars)
    std::optional<bool> headless;          // default: headless without a display
    std::vector<std::string> extraArgs;
};

// The program started and the full argument list for these options (benchmarks start
// a bare browser with the same flags).
PLATFORM_API std::string ChromiumProgram();
PLATFORM_API std::vector<std::string> ChromiumArguments(const ChromiumOptions& options);

class PLATFORM_API ChromiumProcess {
public:
    // Starts the browser. Throws std::runtime_error with the reason when the program
    // cannot be started (missing, not executable) or the profile cannot be created.
    ChromiumProcess(const ChromiumOptions& options, DevToolsClient::EventHandler onEvent = {},
                    DevToolsClient::ClosedHandler onClosed = {});
    // Kills the group and reaps the browser.
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    DevToolsClient& Client() { return *client_; }
    pid_t Pid() const { return pid_; }

    // The id of the browser's first page target, waiting for it to appear (a browser
    // creates its first page shortly after it answers). Throws DevToolsError (Timeout
    // or Closed) when none came within `timeout`.
    std::string FirstPage(std::chrono::milliseconds timeout = DevToolsClient::kDefaultTimeout);

    // Asks the browser to close (Browser.close) and waits for it to exit; kills the
    // group when it does not. The close is a call like any other: a loaded machine makes
    // its answer slow too. A browser that took the close, or whose connection ended
    // first, then gets a call's allowance (DevToolsClient::kDefaultTimeout) to end: it
    // writes its profile (the cookies among it) on the way out, which a loaded machine
    // makes slow, and a kill then would lose what it had not yet written. One that did not
    // answer (mute) or refused the close is killed at once; one that End ended gets what
    // is left of its grace.
    void Quit();
    // SIGKILL to the browser's process group (idempotent).
    void Kill();
    // Ends the browser without waiting (idempotent; any thread): SIGTERM to its process
    // group, then SIGCONT (a stopped browser takes it too), and the connection closes, so a
    // call in flight or a later one fails at once (Closed). From here the browser has kEndGrace to
    // exit of itself, writing its profile as it goes; Quit and the destructor wait no longer than
    // that before the kill.
    void End();
    static constexpr std::chrono::milliseconds kEndGrace{1000};
    // True when the browser process ended within `timeout` (reaped).
    bool WaitExit(std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;

    bool Ended() const { return endedAt_.load() != Clock::time_point(); }
    // What is left of the grace End gave.
    std::chrono::milliseconds GraceLeft() const;

    pid_t pid_ = -1;
    // Kill and End may come from another thread than the one that reaps.
    std::atomic<bool> reaped_{false};
    std::atomic<Clock::time_point> endedAt_{};
    std::unique_ptr<DevToolsClient> client_;
};

// A profile slot held by this object's lock; movable, released on destruction.
class PLATFORM_API ProfileSlot {
public:
    ProfileSlot() = default;
    ProfileSlot(ProfileSlot&& other) noexcept;
    ProfileSlot& operator=(ProfileSlot&& other) noexcept;
    ~ProfileSlot();

    // The first slot whose lock is free, created when missing. Throws
    // std::runtime_error when the profile folder cannot be made or locked.
    static ProfileSlot AcquireFree();
    // The given slot when its lock is free, else an empty slot.
    static ProfileSlot TryAcquire(int number);

    explicit operator bool() const { return fd_ >= 0; }
    int Number() const { return number_; }
    std::string Dir() const;

private:
    int number_ = -1;
    int fd_ = -1;
};

// $XDG_CACHE_HOME/brenmoor/browser (or $HOME/.cache/brenmoor/browser).
PLATFORM_API std::string BrowserProfileRoot();
// The folder of the slot `number` under the root.
PLATFORM_API std::string ProfileSlotDir(int number);
// The slot numbers that have a folder under the root, ascending.
PLATFORM_API std::vector<int> ExistingProfileSlots();

}  // namespace Brenmoor::Platform
