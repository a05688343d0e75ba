#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Platform/Files/FileSystem.h"
#include "Platform/Kernel/Kernel.h"

namespace Brenmoor::Platform {

namespace {

// The two bytes of the protocol (see Kernel.h).
constexpr std::uint64_t kGate = 0;
constexpr std::uint64_t kLock = 1;
// Where the change count lies; holders use the file's bytes for nothing else.
constexpr std::uint64_t kChangeCount = 0;

}  // namespace

FileLock::FileLock() = default;
FileLock::FileLock(std::string path) : path_(std::move(path)) {}
FileLock::~FileLock() = default;  // closing the description drops its locks
FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), held_(other.held_) {
    other.held_ = kNone;
}
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    held_ = other.held_;
    other.held_ = kNone;
    return *this;
}

LockFile& FileLock::File() {
    if (file_) return *file_;
    if (path_.empty()) throw std::runtime_error("a file lock without a lock file");
    if (DWORD r = FileSystem::Current()->OpenLockFile(path_, &file_); r != ERROR_SUCCESS)
        throw std::runtime_error("cannot open " + path_ + ": error " + std::to_string(r));
    return *file_;
}

// True on success, false when another holder is in the way; throws otherwise.
bool FileLock::Check(DWORD result) const {
    if (result == ERROR_SUCCESS) return true;
    if (result == ERROR_LOCK_VIOLATION) return false;
    throw std::runtime_error("cannot lock " + path_ + ": error " + std::to_string(result));
}

bool FileLock::TryLock(Mode mode) {
    LockFile& file = File();
    if (mode == Mode::Exclusive) {
        if (held_ == kExclusive) return true;
        // The gate with the lock: while a writer holds the table, newcomers queue at the gate.
        if (!Check(file.Lock(kGate, 2, true, false))) return false;
        held_ = kExclusive;
        return true;
    }
    if (held_ == kExclusive) {
        Check(file.Lock(kLock, 1, false, false));  // a downgrade never conflicts
        Check(file.Unlock(kGate, 1));
    } else if (held_ == kNone) {
        // A closed gate means a writer waits: it goes first.
        if (!Check(file.Test(kGate, 1, false)) || !Check(file.Lock(kLock, 1, false, false)))
            return false;
    }
    held_ = kShared;
    return true;
}

bool FileLock::WaitFor(std::uint64_t offset, bool exclusive,
                       const std::chrono::steady_clock::time_point* deadline) {
    if (deadline == nullptr) return Check(File().Lock(offset, 1, exclusive, true));
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (Check(File().Lock(offset, 1, exclusive, false))) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, *deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

// A writer closes the gate first, then waits for the readers inside; a reader passes
// the gate (waiting while a writer holds it) and opens it again once inside. Whoever
// holds the lock exclusively holds the gate, so a reader at the gate never waits for
// the lock itself.
bool FileLock::Wait(Mode mode, const std::chrono::steady_clock::time_point* deadline) {
    const bool exclusive = mode == Mode::Exclusive;
    if (!WaitFor(kGate, exclusive, deadline)) return false;
    if (!WaitFor(kLock, exclusive, deadline)) {
        Check(File().Unlock(kGate, 1));
        return false;
    }
    if (!exclusive) Check(File().Unlock(kGate, 1));
    held_ = exclusive ? kExclusive : kShared;
    return true;
}

bool FileLock::LockFor(Mode mode, std::chrono::milliseconds timeout) {
    if (TryLock(mode)) return true;
    Unlock();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return Wait(mode, &deadline);
}

void FileLock::Lock(Mode mode) {
    if (TryLock(mode)) return;
    Unlock();
    Wait(mode, nullptr);
}

void FileLock::Unlock() {
    if (held_ == kNone) return;
    held_ = kNone;
    // Closing the description drops its locks too, should unlocking ever fail.
    if (file_->Unlock(kGate, 2) != ERROR_SUCCESS) file_.reset();
}

std::uint64_t FileLock::ChangeCount() {
    std::uint64_t count = 0;
    std::size_t done = 0;
    if (DWORD r = File().ReadAt(kChangeCount, &count, sizeof count, &done); r != ERROR_SUCCESS)
        throw std::runtime_error("cannot read " + path_ + ": error " + std::to_string(r));
    return done == sizeof count ? count : 0;  // a new lock file is empty
}

std::uint64_t FileLock::CountChange() {
    const std::uint64_t count = ChangeCount() + 1;
    std::size_t done = 0;
    if (DWORD r = File().WriteAt(kChangeCount, &count, sizeof count, &done); r != ERROR_SUCCESS)
        throw std::runtime_error("cannot write " + path_ + ": error " + std::to_string(r));
    return count;
}

}  // namespace Brenmoor::Platform
