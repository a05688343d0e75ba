// Fuzz target: a container volume mounted read-only, then read-write (ContainerFS).
//
// The input is the whole host file; it is mounted with the password "secret" (the
// seeds' volumes use it or none). Checked: a refused mount answers an error number;
// a read-only mount reads the whole tree and leaves the host file as it was; a
// read-write mount takes a few changes, and when the checker found the volume sound
// before, it still is afterwards and a file written there reads back.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ContainerFS/VolumeCheck.h"
#include "ContainerFS/trn.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr int kMaxEntries = 500;
constexpr int kMaxDepth = 12;
constexpr unsigned kMaxFileBytes = 1 << 20;
const std::string kWritten(5000, 'w');

struct Scratch {
    // A writable mount logs each repair and each damage it finds: the system log of
    // the machine is no place for a fuzzer's thousands of hostile volumes.
    Scratch() {
        Brenmoor::Platform::SetSystemLogSink([](int, const std::string&) {});
    }
    Brenmoor::Testing::TempDir dir;
    std::filesystem::path host = dir.path() / "volume.trn";
    std::u16string hostPath = Brenmoor::Platform::Utf8ToWide(host.string());
    // The input as it was, for the checker once a read-write mount has changed it.
    std::filesystem::path original = dir.path() / "original.trn";
    std::u16string originalPath = Brenmoor::Platform::Utf8ToWide(original.string());
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

std::string ReadHost() {
    std::ifstream in(TheScratch().host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Mount(int flags, trn_volume* volume) {
    *volume = 0;
    const int result = trn_mountW(TheScratch().hostPath.c_str(), u"secret", 0, flags, 16, volume);
    FUZZ_CHECK(result == 0 ? *volume != 0 : result > 0 && result < 100 && *volume == 0,
               "a mount answers a volume or an error number");
    return result;
}

std::string ReadFile(trn_volume volume, const std::u16string& path) {
    const trn_handle file = trn_openW(volume, path.c_str(), TRN_O_RDONLY, 0);
    if (file == -1) return "<error>";
    trn_stat status{};
    trn_fstat(file, &status);
    std::string bytes;
    char buffer[65536];
    for (int n; bytes.size() < kMaxFileBytes && (n = trn_read(file, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    FUZZ_CHECK(trn_close(file) == 0, "an open file closes");
    return bytes;
}

struct Tree {
    std::vector<std::u16string> files, directories;
};

// Reads every entry below `directory` (within the limits); files are read whole.
void Walk(trn_volume volume, const std::u16string& directory, int depth, Tree& tree) {
    trn_finddata data{};
    const trn_search search = trn_findfirstW(volume, (directory + u"/*.*").c_str(), &data);
    if (search == -1) return;
    do {
        const std::u16string name(data.name);
        if (name == u"." || name == u".." ||
            tree.files.size() + tree.directories.size() > kMaxEntries)
            continue;
        const std::u16string path = directory + u"/" + name;
        trn_stat status{};
        if (trn_statW(volume, path.c_str(), &status) != 0) continue;
        if ((data.attrib & 0xF000) == 0x4000) {
            tree.directories.push_back(path);
            if (depth < kMaxDepth) Walk(volume, path, depth + 1, tree);
        } else {
            tree.files.push_back(path);
            ReadFile(volume, path);
        }
    } while (trn_findnextW(search, &data) == 0);
    FUZZ_CHECK(trn_findclose(search) == 0, "a search closes");
}

bool WriteFile(trn_volume volume, const std::u16string& path, const std::string& bytes) {
    const trn_handle file = trn_creatW(volume, path.c_str(), 0666);
    if (file == -1) return false;
    const bool written = trn_write(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                         static_cast<int>(bytes.size());
    return trn_close(file) == 0 && written;
}

// A few changes of every kind: a new file, a new folder, an existing file grown and
// cut, a file removed. Answers whether the new file was written.
bool Change(trn_volume volume, const Tree& tree) {
    const bool written = WriteFile(volume, u"/fuzz-new", kWritten);
    if (trn_mkdirW(volume, u"/fuzz-dir") == 0) WriteFile(volume, u"/fuzz-dir/x", "x");
    if (!tree.files.empty()) {
        const trn_handle file = trn_openW(volume, tree.files[0].c_str(), TRN_O_RDWR, 0);
        if (file != -1) {
            trn_lseek(file, 0, 2);
            trn_write(file, kWritten.data(), 300);
            trn_chsize(file, trn_filelength(file) / 2);
            trn_close(file);
        }
    }
    if (tree.files.size() > 1) trn_removeW(volume, tree.files.back().c_str());
    if (!tree.directories.empty()) trn_rmdirW(volume, tree.directories.back().c_str());
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string image(Brenmoor::Fuzz::Bytes(data, size));
    std::ofstream(TheScratch().host, std::ios::binary | std::ios::trunc) << image;

    trn_volume volume = 0;
    Tree tree;
    if (Mount(TRN_MOUNT_READONLY, &volume) == 0) {
        Walk(volume, u"", 0, tree);
        FUZZ_CHECK(trn_umount(volume) == 0, "a read-only volume unmounts");
        FUZZ_CHECK(ReadHost() == image, "a read-only mount writes nothing");
    }
    if (Mount(0, &volume) != 0) return 0;
    const bool written = Change(volume, tree);
    const int unmounted = trn_umount(volume);
    std::ofstream(TheScratch().original, std::ios::binary | std::ios::trunc) << image;
    if (!Brenmoor::ContainerFS::CheckVolume(TheScratch().originalPath).ok()) return 0;
    FUZZ_CHECK(unmounted == 0, "a sound volume unmounts");
    const Brenmoor::ContainerFS::CheckReport after =
        Brenmoor::ContainerFS::CheckVolume(TheScratch().hostPath);
    if (!after.ok()) std::fprintf(stderr, "%s\n", after.Text().c_str());
    FUZZ_CHECK(after.ok(), "a sound volume stays sound through changes");
    if (written && Mount(TRN_MOUNT_READONLY, &volume) == 0) {
        FUZZ_CHECK(ReadFile(volume, u"/fuzz-new") == kWritten, "a written file reads back");
        trn_umount(volume);
    }
    return 0;
}
