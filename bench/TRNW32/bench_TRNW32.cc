// Container volumes against plain file I/O on the same disk, in the same run.
//
//   bench_TRNW32 [scratch folder]     (default: the system's temporary folder)
//
// 1. A 64 MiB file written and read sequentially in 1 MiB calls, through a volume
//    (4096-byte sectors, 64 KiB clusters, delayed write) and through the platform's
//    plain positioned file I/O; writes end with the data flushed to the disk, reads
//    take the best of twenty rounds.
// 2. Listing a directory of 1,000 and of 10,000 files: the cost per entry should
//    not grow with the directory.
// 3. Growing a file to the size limit (1024-byte sectors, one per cluster: 67 MB
//    through single and double indirect blocks): the second half should cost
//    what the first did.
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
constexpr std::size_t kFileBytes = 64u << 20;
constexpr std::size_t kChunk = 1u << 20;
constexpr int kReadRounds = 20;  // the best of twenty: reads come from the page cache

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Die(const char* what, int code) {
    std::fprintf(stderr, "bench_TRNW32: %s failed (%d)\n", what, code);
    std::exit(1);
}

std::u16string Wide(const std::string& s) { return Brenmoor::Platform::Utf8ToWide(s); }

struct Figures {
    double write = 0, read = 0;
};

Figures PlainFile(const std::string& path, std::vector<char>& buffer) {
    using Brenmoor::Platform::FileSystem;
    using Brenmoor::Platform::OpenMode;
    Figures f;
    OpenMode mode;
    mode.read = mode.write = true;
    mode.create = OpenMode::Create::CreateOrTruncate;
    std::unique_ptr<Brenmoor::Platform::File> file;
    if (FileSystem::Current()->Open(path, mode, &file, nullptr) != 0) Die("plain open", 0);
    auto start = Clock::now();
    for (std::size_t at = 0; at < kFileBytes; at += kChunk) {
        std::size_t done = 0;
        if (file->WriteAt(at, buffer.data(), kChunk, &done) != 0) Die("plain write", 0);
    }
    file->Sync();
    f.write = Seconds(start);
    f.read = 1e9;
    for (int round = 0; round < kReadRounds; ++round) {
        start = Clock::now();
        for (std::size_t at = 0; at < kFileBytes; at += kChunk) {
            std::size_t done = 0;
            if (file->ReadAt(at, buffer.data(), kChunk, &done) != 0 || done != kChunk) Die("plain read", 0);
        }
        f.read = std::min(f.read, Seconds(start));
    }
    file.reset();
    std::filesystem::remove(path);
    return f;
}

Figures Volume(const std::string& path, std::vector<char>& buffer) {
    Figures f;
    const std::u16string host = Wide(path);
    // 4096-byte sectors, 16 per cluster, growth by 128 clusters.
    if (int e = trn_mkfsW(host.c_str(), nullptr, 6, 5, 0, 100, 0x800)) Die("mkfs", e);
    trn_volume v = 0;
    if (int e = trn_mountW(host.c_str(), nullptr, 0, TRN_MOUNT_DELAYED_WRITE, 1024, &v)) Die("mount", e);
    auto start = Clock::now();
    trn_handle h = trn_creatW(v, u"/big", 0666);
    for (std::size_t at = 0; at < kFileBytes; at += kChunk) {
        if (trn_write(h, buffer.data(), kChunk) != int(kChunk)) Die("write", trn_geterrno(v));
    }
    trn_close(h);
    if (int e = trn_umount(v)) Die("umount", e);
    f.write = Seconds(start);
    if (int e = trn_mountW(host.c_str(), nullptr, 0, TRN_MOUNT_READONLY, 80, &v)) Die("mount", e);
    f.read = 1e9;
    for (int round = 0; round < kReadRounds; ++round) {
        start = Clock::now();
        h = trn_openW(v, u"/big", TRN_O_RDONLY, 0);
        for (std::size_t at = 0; at < kFileBytes; at += kChunk) {
            if (trn_read(h, buffer.data(), kChunk) != int(kChunk)) Die("read", trn_geterrno(v));
        }
        trn_close(h);
        f.read = std::min(f.read, Seconds(start));
    }
    trn_umount(v);
    trn_destroyW(host.c_str());
    return f;
}

// Seconds per entry for listing a directory of `count` files.
double ListingCost(const std::string& path, int count) {
    const std::u16string host = Wide(path);
    if (int e = trn_mkfsW(host.c_str(), nullptr, 6, 1, 0, 20000, 0)) Die("mkfs", e);
    trn_volume v = 0;
    if (int e = trn_mountW(host.c_str(), nullptr, 0, TRN_MOUNT_DELAYED_WRITE, 1024, &v)) Die("mount", e);
    trn_mkdirW(v, u"/d");
    for (int i = 0; i < count; ++i) {
        const std::u16string name = u"/d/file" + Wide(std::to_string(i)) + u".dat";
        const trn_handle h = trn_creatW(v, name.c_str(), 0666);
        if (h == -1) Die("create", trn_geterrno(v));
        trn_write(h, "x", 1);
        trn_close(h);
    }
    // The best round of several, per entry listed.
    double perEntry = 1e9;
    for (int round = 0; round < 200000 / count; ++round) {
        const auto start = Clock::now();
        int seen = 0;
        trn_finddata data{};
        const trn_search s = trn_findfirstW(v, u"/d/*.*", &data);
        do ++seen;
        while (trn_findnextW(s, &data) == 0);
        trn_findclose(s);
        perEntry = std::min(perEntry, Seconds(start) / seen);
    }
    trn_umount(v);
    trn_destroyW(host.c_str());
    return perEntry;
}

void GrowToLimit(const std::string& path) {
    const std::u16string host = Wide(path);
    if (int e = trn_mkfsW(host.c_str(), nullptr, 4, 1, 0, 10, 0x800)) Die("mkfs", e);
    trn_volume v = 0;
    if (int e = trn_mountW(host.c_str(), nullptr, 0, TRN_MOUNT_DELAYED_WRITE, 256, &v)) Die("mount", e);
    trn_fsdata fs{};
    trn_fsstats(v, &fs);
    const std::uint32_t limit = fs.max_file_size;
    std::vector<char> chunk(64 * 1024, 'g');
    const trn_handle h = trn_creatW(v, u"/grow", 0666);
    double halves[2] = {0, 0};
    std::uint32_t written = 0;
    for (int half = 0; half < 2; ++half) {
        const auto start = Clock::now();
        const std::uint32_t end = half == 0 ? limit / 2 : limit;
        while (written < end) {
            const unsigned n = unsigned(std::min<std::uint32_t>(std::uint32_t(chunk.size()), end - written));
            if (trn_write(h, chunk.data(), n) != int(n)) Die("grow", trn_geterrno(v));
            written += n;
        }
        halves[half] = Seconds(start);
    }
    char one = 0;
    const bool refused = trn_write(h, &one, 1) == -1 && trn_geterrno(v) == 27;
    trn_close(h);
    trn_umount(v);
    trn_destroyW(host.c_str());
    std::printf("grow to the limit (%u bytes): first half %.3f s, second half %.3f s, ratio %.2f%s\n",
                limit, halves[0], halves[1], halves[1] / halves[0], refused ? "" : " (limit NOT enforced)");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    // A folder of its own: the platform's file layer keeps no file in a folder that other
    // users may add names to, as the system's temporary folder is.
    const std::string own = folder + "/bench_TRNW32." + std::to_string(::getpid());
    std::filesystem::create_directory(own);
    std::filesystem::permissions(own, std::filesystem::perms::owner_all);
    const std::string base = own + "/bench";
    std::vector<char> buffer(kChunk);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = char(i * 131 + i / 4099);

    const Figures plain = PlainFile(base + ".plain", buffer);
    const Figures volume = Volume(base + ".trn", buffer);
    std::printf("64 MiB sequential write: volume %.3f s, plain file %.3f s, ratio %.2f (target <= 1.5)\n",
                volume.write, plain.write, volume.write / plain.write);
    std::printf("64 MiB sequential read:  volume %.3f s, plain file %.3f s, ratio %.2f (target <= 1.5)\n",
                volume.read, plain.read, volume.read / plain.read);

    const double small = ListingCost(base + ".list1.trn", 1000);
    const double large = ListingCost(base + ".list2.trn", 10000);
    std::printf("listing: %.2f us per entry at 1,000 files, %.2f us at 10,000, ratio %.2f (linear ~1)\n",
                small * 1e6, large * 1e6, large / small);
    GrowToLimit(base + ".grow.trn");
    std::filesystem::remove_all(own);
    return 0;
}
