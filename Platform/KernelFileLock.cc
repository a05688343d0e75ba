/*
 * Locks a file between processes, or between objects of one process, with open file description
 * locks, and finds the user's private runtime folder. The constructor opens the file; the lock
 * calls all go through one fcntl helper, which separates "held by another" from real errors. The
 * lock belongs to the opened description, so closing it releases the lock, and two objects on the
 * same path exclude each other even within one process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/Kernel.h"

namespace Brenmoor::Platform {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Creates the missing folders of `folder`, each mode 0700.
void CreateFolders(const std::filesystem::path& folder) {
    // Grows one part at a time: for "/a/b" it tries "/", "/a", then "/a/b". A name that exists is
    // passed over whatever its kind or mode, so callers that need a private folder must examine it
    // themselves.
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno("cannot create " + partial.string());
    }
}

}  // namespace

FileLock::FileLock(const std::string& path) : path_(path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) CreateFolders(parent);
    // O_CLOEXEC keeps a program started later from inheriting the description and holding the lock
    // on. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) ThrowErrno("cannot open the lock file " + path);
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the description drops its lock
}

// The source is left with -1 and unlocked, so its destructor closes nothing and the lock moves
// along with the descriptor.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Closing first gives up any lock this object held on its old file.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        locked_ = std::exchange(other.locked_, false);
        path_ = std::move(other.path_);
    }
    return *this;
}

namespace {

// One F_OFD_SETLK(W) on the whole file; false when another holder conflicts (no wait).
bool SetLock(int fd, short type, bool wait, const std::string& path) {
    // Reached by a lock call on a moved-from object; errno is set by hand so that the exception
    // carries a code.
    if (fd < 0) {
        errno = EBADF;
        ThrowErrno("no lock file");
    }
    // Zeroed start and length, counted from the start of the file, cover all of it, however far it
    // grows. The zeroed l_pid is required for these locks.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        // A signal that interrupts the wait is no failure; the request is made again.
        if (errno == EINTR) continue;
        // Either code may mean that another holder conflicts, and only a call that does not wait
        // reports it as false.
        if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
        ThrowErrno("cannot lock " + path);
    }
}

short TypeOf(FileLock::Mode mode) { return mode == FileLock::Mode::Exclusive ? F_WRLCK : F_RDLCK; }

}  // namespace

// On an object already locked, this converts the lock to the new mode instead of adding a second
// one.
void FileLock::Lock(Mode mode) {
    SetLock(fd_, TypeOf(mode), true, path_);
    locked_ = true;
}

bool FileLock::TryLock(Mode mode) {
    if (!SetLock(fd_, TypeOf(mode), false, path_)) return false;
    locked_ = true;
    return true;
}

bool FileLock::LockFor(Mode mode, std::chrono::milliseconds timeout) {
    // The kernel offers no timed lock wait: poll, backing off to 10 ms between tries.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pauses run 200, 400, 800, 1600, 3200, 6400 and then 10000 microseconds. With a timeout
    // of 1 ms the tries come at about 0, 0.2, 0.6 and 1 ms, the third pause being cut from 800 to
    // 400.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Tried before the clock is read, so a timeout of zero still makes one attempt, and one
        // more follows the last pause.
        if (TryLock(mode)) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void FileLock::Unlock() {
    // Makes a second Unlock, or one on a moved-from object, do nothing instead of throwing.
    if (!locked_) return;
    SetLock(fd_, F_UNLCK, false, path_);
    locked_ = false;
}

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime != nullptr && *runtime != '\0'
                                       ? std::filesystem::path(runtime) / "brenmoor"
                                       : std::filesystem::path("/tmp") / ("brenmoor-" + std::to_string(::geteuid()));
    // An existing folder passes here unexamined; the checks below decide on it.
    CreateFolders(folder);
    struct stat st {};
    // lstat, not stat, so that a symbolic link is seen as itself and fails the folder test,
    // wherever it leads.
    if (::lstat(folder.c_str(), &st) != 0) ThrowErrno("cannot use " + folder.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        throw std::system_error(EPERM, std::generic_category(),
                                folder.string() + " is not a private folder of this user");
    return folder.string();
}

}  // namespace Brenmoor::Platform
