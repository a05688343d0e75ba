// The sync folder handler against cp, in the same run and on the same file system:
// - OpenSync of a master of 5,000 files (100 MB in 50 folders) to its sync copy,
//   against `cp -a` and `cp -a --reflink=auto` of the same tree (target <= 1.2x cp -a);
// - CloseSync of 10,000 files against 1,000 (target <= 1.5x): the swap, until
//   CloseSync returns; the old set is deleted afterwards, on a thread of its own, and
//   that deletion is waited for outside the timing and timed apart (beside `rm -rf` of
//   a set of the same size).
// Each figure is the median of five runs after a cold one, the page cache warm; the
// copy destination is removed before each run, outside the timing. A step that fails or
// does not do its work (OpenSync copies fewer files, CloseSync leaves the sync copy in
// place) ends the run with exit status 1.
//
//   bench_FileRegManager [folder [divisor]]
// `folder` holds the scratch folder (default: $TMPDIR or /tmp); every file count is divided
// by `divisor` (default 1: the sizes above).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileRegManager/SyncFileHandler.h"
#include "FileRegManager/SyncMarks.h"
#include "Platform/Registry/Registry.h"
#include "bench/Timing.h"

namespace {

namespace fs = std::filesystem;
using Brenmoor::Bench::Clock;
using Brenmoor::FileRegManager::SyncFileHandler;

// A step that did not do its work ends the run: main reports it and exits 1.
void Require(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what);
}

// The median of `runs` timings of `body` after a cold run (bench/Timing.h), each after
// `prepare` and followed, outside the timing, by `check`, which throws when the run did
// not do its work.
double Median(
    int runs, const std::function<void()>& prepare, const std::function<void()>& body,
    const std::function<void()>& check = [] {}) {
    const auto done = [](const std::function<void()>& step) {
        return [&step] {
            step();
            return true;
        };
    };
    return *Brenmoor::Bench::MedianOfRuns(runs, done(body), done(prepare), done(check));
}

void WriteTree(const fs::path& root, int files, std::size_t bytes) {
    const std::string content(bytes, 'd');
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("f" + std::to_string(i % 50));
        fs::create_directories(folder);
        std::ofstream(folder / ("t" + std::to_string(i) + ".tbl"), std::ios::binary) << content;
    }
}

void Configure(const fs::path& base, const fs::path& master, const fs::path& sync) {
    auto quoted = [](const fs::path& p) {
        std::string out;
        for (char c : p.string()) out += (c == '\\' ? std::string("\\\\") : std::string(1, c));
        return out;
    };
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"EventLogPath\"=\"" +
        quoted(base / "logs") +
        "\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
        "\"bench\"=\"" +
        quoted(master) + "\"\n\"bench_Sync\"=\"" + quoted(sync) + "\"\n");
}

void Shell(const std::string& command) {
    Require(std::system(command.c_str()) == 0, "failed: " + command);
}

long CountFiles(const fs::path& root) {
    long files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        files += entry.is_regular_file();
    return files;
}

void BenchOpenSync(const fs::path& base, int files) {
    const fs::path master = base / "open" / "Data", sync = base / "open" / "Data_Sync";
    WriteTree(master, files, 20000);
    Configure(base, master, sync);
    SyncFileHandler handler;
    handler.Init(u"bench");
    auto clear = [&] { fs::remove_all(sync); };
    const double ours = Median(
        5, clear,
        [&] {
            std::u16string name = u"data";
            handler.OpenSync(name);
        },
        [&] {
            Require(fs::exists(sync) && CountFiles(sync) == files,
                    "OpenSync did not copy the master's " + std::to_string(files) + " files");
        });
    const double cp =
        Median(5, clear, [&] { Shell("cp -a '" + master.string() + "' '" + sync.string() + "'"); });
    const double reflink = Median(5, clear, [&] {
        Shell("cp -a --reflink=auto '" + master.string() + "' '" + sync.string() + "'");
    });
    std::printf(
        "OpenSync %d files, %.1f MB: %.1f ms; cp -a %.1f ms; cp -a --reflink=auto %.1f ms\n", files,
        files * 20000 / 1e6, ours, cp, reflink);
    std::printf("  ratio to cp -a: %.2fx (target <= 1.2x); to cp --reflink=auto: %.2fx\n",
                ours / cp, ours / reflink);
    fs::remove_all(base / "open");
}

struct CloseFigures {
    double close, deletion, removal;
};

// CloseSync, the deletion of the old set after it, and rm -rf of a set of the same
// size, for `files` files of 1 KiB.
CloseFigures BenchCloseSync(const fs::path& base, int files) {
    const fs::path master = base / "close" / "Data", sync = base / "close" / "Data_Sync";
    Configure(base, master, sync);
    SyncFileHandler handler;
    handler.Init(u"bench");
    std::vector<double> deletions;  // the wait for each run's deletion
    auto waitForDeletion = [&] {
        const auto start = Clock::now();
        handler.WaitForDeletion();
        deletions.push_back(Brenmoor::Bench::MillisecondsSince(start));
    };
    auto prepare = [&] {
        fs::remove_all(base / "close");
        WriteTree(master, files, 1024);
        WriteTree(sync, files, 1024);
        // As an OpenSync leaves it: a sync copy the handler swaps in is one it made.
        Require(Brenmoor::FileRegManager::Mark(sync.string()) == ERROR_SUCCESS,
                "the sync copy could not be marked");
    };
    bool first = true;
    const double close = Median(
        5,
        [&] {
            if (!first) waitForDeletion();
            first = false;
            prepare();
        },
        [&] {
            std::u16string name = u"data";
            handler.CloseSync(name);
        },
        [&] {
            Require(!fs::exists(sync) && fs::exists(master),
                    "CloseSync did not swap the sync copy in");
        });
    waitForDeletion();
    deletions.erase(deletions.begin());  // the cold run's
    const double deletion = Brenmoor::Bench::Median(deletions);
    const double removal = Median(5, prepare, [&] { Shell("rm -rf '" + master.string() + "'"); });
    fs::remove_all(base / "close");
    return {close, deletion, removal};
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp");
    const int divisor = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1000) : 1;
    // The registry names the folders as an install's does: absolute, without "." or ".."
    // parts.
    const fs::path base =
        fs::absolute(parent / ("bench-filereg-" + std::to_string(getpid()))).lexically_normal();
    try {
        fs::create_directories(base / "logs");
        fs::create_directories(base / "registry");
        setenv("BRENMOOR_REGISTRY", (base / "registry").c_str(), 1);
        setenv("BRENMOOR_DRIVES", (base / "drives").c_str(), 1);
        BenchOpenSync(base, 5000 / divisor);
        const int few = 1000 / divisor, many = 10000 / divisor;
        const CloseFigures small = BenchCloseSync(base, few);
        const CloseFigures large = BenchCloseSync(base, many);
        std::printf("CloseSync %d files %.1f ms, %d files %.1f ms: %.2fx (target <= 1.5x)\n", few,
                    small.close, many, large.close, large.close / small.close);
        std::printf(
            "  then the old set's deletion (the wait after CloseSync returned, median): %d files "
            "%.1f ms, %d files %.1f ms\n",
            few, small.deletion, many, large.deletion);
        std::printf("  rm -rf of a set: %d files %.1f ms, %d files %.1f ms\n", few, small.removal,
                    many, large.removal);
    } catch (const std::exception& e) {
        std::printf("bench_FileRegManager: n/a (%s)\n", e.what());
        std::error_code ignored;
        fs::remove_all(base, ignored);
        return 1;
    }
    fs::remove_all(base);
    return 0;
}
