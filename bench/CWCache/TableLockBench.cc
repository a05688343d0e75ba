// Uncontended table lock: take and release the read lock and the write lock,
// against flock(2) shared and exclusive on a plain file in the same run. The
// four take turns in batches, so that all see the same load on a shared
// machine; each figure is the median of the batches. A failed call ends the run
// with exit status 1.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/ReadWriteLock.h"
#include "Plinth/XAbcBase.h"
#include "bench/Timing.h"

namespace {

using Brenmoor::Bench::Median;

constexpr int kBatches = 15;
constexpr int kPerBatch = 2000;

// Nanoseconds per call of `body`; empty when a call failed.
std::optional<double> NanosPerCall(const std::function<bool()>& body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPerBatch; ++i)
        if (!body()) return std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / kPerBatch;
}

int Run() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "bench-cwcache";
    std::filesystem::create_directories(folder / "run");
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);

    Brenmoor::CWCache::CReadWriteLock lock("BenchTable");
    const std::string path = (folder / "flock.lock").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    const std::vector<std::function<bool()>> bodies = {
        [&] { return lock.LockRead(INFINITE) && lock.Unlock(); },
        [&] { return lock.LockWrite(INFINITE) && lock.Unlock(); },
        [&] { return ::flock(fd, LOCK_SH) == 0 && ::flock(fd, LOCK_UN) == 0; },
        [&] { return ::flock(fd, LOCK_EX) == 0 && ::flock(fd, LOCK_UN) == 0; },
        [&] { return lock.LockRead(INFINITE) && lock.LockWrite(INFINITE) && lock.Unlock(); },
    };
    std::vector<std::vector<double>> times(bodies.size());
    bool measured = true;
    for (int batch = 0; batch <= kBatches && measured; ++batch)
        for (size_t b = 0; b < bodies.size() && measured; ++b) {
            const std::optional<double> t = NanosPerCall(bodies[b]);
            measured = t.has_value();
            if (measured && batch > 0) times[b].push_back(*t);  // the first batch warms up
        }
    ::close(fd);
    std::filesystem::remove_all(folder);
    if (!measured) {
        std::printf("table lock: n/a (a lock, unlock or flock call failed)\n");
        return 1;
    }
    const double read = Median(times[0]), write = Median(times[1]), shared = Median(times[2]),
                 exclusive = Median(times[3]), upgrade = Median(times[4]);
    std::printf(
        "table lock read+release   %8.0f ns  (%.2fx flock shared    %6.0f ns; target <= 2x)\n",
        read, read / shared, shared);
    std::printf(
        "table lock write+release  %8.0f ns  (%.2fx flock exclusive %6.0f ns; target <= 2x)\n",
        write, write / exclusive, exclusive);
    std::printf("table lock read, upgrade, release %8.0f ns\n", upgrade);
    return 0;
}

}  // namespace

int main() {
    try {
        return Run();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        std::printf("table lock: n/a (%s)\n",
                    Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str()).c_str());
    } catch (const std::exception& e) {
        std::printf("table lock: n/a (%s)\n", e.what());
    }
    return 1;
}
