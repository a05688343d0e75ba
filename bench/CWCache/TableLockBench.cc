// Uncontended table lock: take and release the read lock and the write lock,
// against flock(2) shared and exclusive on a plain file in the same run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CWCache/ReadWriteLock.h"

namespace {

template <typename Body>
double NanosPerCall(int rounds, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / rounds;
}

}  // namespace

int main() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "bench-cwcache";
    std::filesystem::create_directories(folder / "run");
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    const int rounds = 20000;

    Brenmoor::CWCache::CReadWriteLock lock("BenchTable");
    const double read = NanosPerCall(rounds, [&] { lock.LockRead(INFINITE), lock.Unlock(); });
    const double write = NanosPerCall(rounds, [&] { lock.LockWrite(INFINITE), lock.Unlock(); });
    const double upgrade = NanosPerCall(rounds, [&] { lock.LockRead(INFINITE), lock.LockWrite(INFINITE), lock.Unlock(); });

    const std::string path = (folder / "flock.lock").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const double flockShared = NanosPerCall(rounds, [&] { ::flock(fd, LOCK_SH), ::flock(fd, LOCK_UN); });
    const double flockExclusive = NanosPerCall(rounds, [&] { ::flock(fd, LOCK_EX), ::flock(fd, LOCK_UN); });
    ::close(fd);

    std::printf("table lock read+release   %8.0f ns  (%.1fx flock shared    %6.0f ns)\n", read, read / flockShared,
                flockShared);
    std::printf("table lock write+release  %8.0f ns  (%.1fx flock exclusive %6.0f ns)\n", write,
                write / flockExclusive, flockExclusive);
    std::printf("table lock read, upgrade, release %8.0f ns\n", upgrade);
    std::filesystem::remove_all(folder);
    return 0;
}
