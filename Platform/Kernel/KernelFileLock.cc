#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Platform/Files/FileSystem.h"
#include "Platform/Kernel/Kernel.h"

namespace Brenmoor::Platform {

FileLock::FileLock() = default;
FileLock::FileLock(std::string path) : path_(std::move(path)) {}
FileLock::~FileLock() = default;  // dropping the PathLock closes its description and so its lock
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

bool FileLock::TryLock(Mode mode) {
    lock_.reset();
    if (path_.empty()) throw std::runtime_error("a file lock without a lock file");
    DWORD r = FileSystem::Current()->TryLock(path_, mode == Mode::Exclusive, &lock_);
    if (r == ERROR_LOCK_VIOLATION) return false;
    if (r != ERROR_SUCCESS)
        throw std::runtime_error("cannot lock " + path_ + ": error " + std::to_string(r));
    return true;
}

bool FileLock::LockFor(Mode mode, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (TryLock(mode)) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void FileLock::Lock(Mode mode) {
    while (!LockFor(mode, std::chrono::hours(1))) {
    }
}

void FileLock::Unlock() { lock_.reset(); }

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder =
        runtime != nullptr && *runtime != '\0'
            ? std::filesystem::path(runtime) / "brenmoor"
            : std::filesystem::path("/tmp") / ("brenmoor-" + std::to_string(::geteuid()));
    if (DWORD r = MakeDirectories(folder.string(), 0700); r != ERROR_SUCCESS)
        throw std::runtime_error("cannot create " + folder.string() + ": error " +
                                 std::to_string(r));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0)
        throw std::runtime_error(folder.string() + " is not a private folder of this user");
    return folder.string();
}

}  // namespace Brenmoor::Platform
