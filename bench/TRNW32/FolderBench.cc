// Many files in one folder of a volume against plain files in one folder of the
// host file system, in the same run.
//
//   bench_TRNW32_folders [scratch folder [divisor]]
//
// The scratch folder defaults to the system's temporary folder; every file count below is
// divided by `divisor` (default 1).
//
// For folders of 1,000, 10,000 and 60,000 files (a volume holds at most 65,533):
// create (each file created, 64 bytes written, closed), look up (status by name)
// and remove every file, in microseconds per file. The volume uses 4096-byte
// sectors, one per cluster, and is measured write-through and with delayed
// write; the plain side goes through the platform's file layer, without fsync
// (as neither volume mode syncs per file). Targets: the per-file cost stays flat
// from 1,000 to 60,000 files; write-through create <= 5x plain files, delayed
// write <= 2x.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ContainerFS/trn.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
using Brenmoor::Platform::FileSystem;
const std::string kContent(64, 'c');

double Micros(Clock::time_point since, int count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count() / count;
}

[[noreturn]] void Die(const char* what, int code) {
    std::fprintf(stderr, "bench_TRNW32_folders: %s failed (%d)\n", what, code);
    std::exit(1);
}

struct Costs {
    double create = 0, lookup = 0, remove = 0;  // microseconds per file
};

Costs PlainFiles(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    Brenmoor::Platform::OpenMode mode;
    mode.write = true;
    mode.create = Brenmoor::Platform::OpenMode::Create::CreateOrTruncate;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(folder + "/file" + std::to_string(i) + ".dat");
    Costs c;
    auto start = Clock::now();
    for (const std::string& name : names) {
        std::unique_ptr<Brenmoor::Platform::File> file;
        std::size_t done = 0;
        if (FileSystem::Current()->Open(name, mode, &file, nullptr) != 0 ||
            file->WriteAt(0, kContent.data(), kContent.size(), &done) != 0) {
            Die("plain create", 0);
        }
    }
    c.create = Micros(start, count);
    start = Clock::now();
    for (const std::string& name : names) {
        Brenmoor::Platform::FileInfo info;
        if (FileSystem::Current()->GetInfo(name, &info) != 0) Die("plain status", 0);
    }
    c.lookup = Micros(start, count);
    start = Clock::now();
    for (const std::string& name : names) {
        if (FileSystem::Current()->RemoveFile(name) != 0) Die("plain remove", 0);
    }
    c.remove = Micros(start, count);
    std::filesystem::remove_all(folder);
    return c;
}

Costs VolumeFiles(const std::string& path, int count, int mountFlags) {
    const std::u16string host = Brenmoor::Platform::Utf8ToWide(path);
    if (int e = trn_mkfsW(host.c_str(), nullptr, 6, 1, 0, count + 10, 0x800)) Die("mkfs", e);
    trn_volume v = 0;
    if (int e = trn_mountW(host.c_str(), nullptr, 0, mountFlags, 256, &v)) Die("mount", e);
    if (trn_mkdirW(v, u"/d") != 0) Die("mkdir", trn_geterrno(v));
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(u"/d/file" + Brenmoor::Platform::Utf8ToWide(std::to_string(i)) + u".dat");
    }
    Costs c;
    auto start = Clock::now();
    for (const std::u16string& name : names) {
        const trn_handle h = trn_creatW(v, name.c_str(), 0666);
        if (h == -1) Die("create", trn_geterrno(v));
        if (trn_write(h, kContent.data(), unsigned(kContent.size())) != int(kContent.size())) {
            Die("write", trn_geterrno(v));
        }
        if (trn_close(h) != 0) Die("close", trn_geterrno(v));
    }
    c.create = Micros(start, count);
    start = Clock::now();
    for (const std::u16string& name : names) {
        trn_stat status{};
        if (trn_statW(v, name.c_str(), &status) != 0) Die("status", trn_geterrno(v));
    }
    c.lookup = Micros(start, count);
    start = Clock::now();
    for (const std::u16string& name : names) {
        if (trn_removeW(v, name.c_str()) != 0) Die("remove", trn_geterrno(v));
    }
    c.remove = Micros(start, count);
    if (int e = trn_umount(v)) Die("umount", e);
    trn_destroyW(host.c_str());
    return c;
}

void Print(const char* what, const Costs& c) {
    std::printf("  %-14s create %7.2f  look up %6.2f  remove %6.2f us per file\n", what, c.create, c.lookup,
                c.remove);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    // A folder of its own: the platform's file layer keeps no file in a folder that other
    // users may add names to, as the system's temporary folder is.
    const std::string own = folder + "/bench_TRNW32_folders." + std::to_string(::getpid());
    std::filesystem::create_directory(own);
    std::filesystem::permissions(own, std::filesystem::perms::owner_all);
    const std::string base = own + "/bench";
    const int divisor = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1000) : 1;
    const int sizes[] = {1000 / divisor, 10000 / divisor, 60000 / divisor};
    Costs through[3], delayed[3];
    for (int k = 0; k < 3; ++k) {
        const int n = sizes[k];
        const Costs plain = PlainFiles(base + ".plain", n);
        through[k] = VolumeFiles(base + ".trn", n, 0);
        delayed[k] = VolumeFiles(base + ".trn", n, TRN_MOUNT_DELAYED_WRITE);
        std::printf("%d files in one folder:\n", n);
        Print("plain files", plain);
        Print("write-through", through[k]);
        Print("delayed write", delayed[k]);
        std::printf("  create against plain files: write-through %.2fx (target <= 5), delayed write %.2fx "
                    "(target <= 2)\n",
                    through[k].create / plain.create, delayed[k].create / plain.create);
    }
    std::printf(
        "per-file cost at %d files against %d (flat ~1): write-through create %.2f, look up "
        "%.2f, remove %.2f; delayed create %.2f, look up %.2f, remove %.2f\n",
        sizes[2], sizes[0], through[2].create / through[0].create,
        through[2].lookup / through[0].lookup, through[2].remove / through[0].remove,
        delayed[2].create / delayed[0].create, delayed[2].lookup / delayed[0].lookup,
        delayed[2].remove / delayed[0].remove);
    std::filesystem::remove_all(own);
    return 0;
}
