// Making, mounting and the whole-volume operations.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ContainerFS/VolumeTesting.h"

namespace Brenmoor::ContainerFS {
namespace {

using Testing::VolumeTest;
using VolumeOpsTest = VolumeTest;

// A file that cannot be opened yields an empty vector, not an error, so comparing two such reads
// would succeed.
std::vector<std::uint8_t> ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each limit is tried on both sides: sector codes 1 to 8, cluster codes 1 to 5, 1 to 65533 files,
// and, with the password flag (2), a password of 6 to 32 characters that may not be null.
TEST_F(VolumeOpsTest, MakeArgumentsAreChecked) {
    struct Case {
        const char16_t* password;
        int sector, cluster, files, flags, result;
    } cases[] = {
        {nullptr, 0, 1, 10, 0, 22},   {nullptr, 9, 1, 10, 0, 22},  {nullptr, 1, 1, 10, 0, 0},
        {nullptr, 8, 5, 10, 0, 0},    {nullptr, 3, 0, 10, 0, 22},  {nullptr, 3, 6, 10, 0, 22},
        {nullptr, 3, 1, 0, 0, 22},    {nullptr, 3, 1, 65533, 0, 0}, {nullptr, 3, 1, 65534, 0, 22},
        {u"12345", 3, 1, 10, 2, 22},  {u"123456", 3, 1, 10, 2, 0},
        {u"12345678901234567890123456789012", 3, 1, 10, 2, 0},
        {u"123456789012345678901234567890123", 3, 1, 10, 2, 22}, {nullptr, 3, 1, 10, 2, 22},
    };
    for (const Case& c : cases) {
        // The cases share one host path, so making a volume must also succeed over the one an
        // earlier case left there.
        EXPECT_EQ(trn_mkfsW(HostPath().c_str(), c.password, c.sector, c.cluster, 0x20000, c.files, c.flags),
                  c.result)
            << c.sector << " " << c.cluster << " " << c.files << " " << c.flags;
    }
    EXPECT_EQ(trn_mkfsW(nullptr, nullptr, 3, 1, 0, 10, 0), 22);
}

// The cluster counts that come out are powers of two: 100000 gives 131072 (2^17), while 0 and
// 50000000 both give 33554432 (2^25). Sector sizes here are 64 << code from code 2 up, and code 1
// gives 256 as well.
TEST_F(VolumeOpsTest, CapacityAndSectorCodes) {
    struct Case {
        int sectorCode, capacity;
        std::uint32_t sectorSize, clusters;
    } cases[] = {
        {1, 100000, 256, 131072}, {2, 50000000, 256, 33554432}, {3, 0, 512, 33554432},
        {4, 200000, 1024, 131072}, {8, 0x40000, 16384, 0x40000},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(trn_mkfsW(HostPath().c_str(), nullptr, c.sectorCode, 1, c.capacity, 10, 0), 0);
        Mount();
        trn_fsdata data{};
        ASSERT_EQ(trn_fsstats(vol_, &data), 0);
        EXPECT_EQ(data.sector_size, c.sectorSize);
        EXPECT_EQ(data.cluster_count, c.clusters);
        // Asking for 10 files gives 12 inodes in all, so 10 stay free for use.
        EXPECT_EQ(data.free_inodes, 12u - 2);  // bit 0 and the root
        Unmount();
    }
}

// Only a volume made with TRN_MKFS_PASSWORD compares passwords, and then by case; one made without
// the flag mounts with a wrong password or none. Flags value 3 is refused because it contains 0x2,
// which is no mount flag.
TEST_F(VolumeOpsTest, PasswordsAndMountFlags) {
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), u"Secret7", 3, 1, 0, 10, TRN_MKFS_PASSWORD), 0);
    ASSERT_EQ(trn_mkfsW(HostPath("open.trn").c_str(), u"ignored", 3, 1, 0, 10, 0), 0);
    struct Case {
        const char* host;
        const char16_t* password;
        int flags, result;
    } cases[] = {
        {"volume.trn", u"Secret7", 0, 0},  {"volume.trn", u"secret7", 0, 57}, {"volume.trn", nullptr, 0, 57},
        {"volume.trn", u"Secret", 0, 57},  {"open.trn", nullptr, 0, 0},       {"open.trn", u"any", 0, 0},
        {"volume.trn", u"Secret7", 3, 22}, {"missing.trn", nullptr, 0, 51},
    };
    for (const Case& c : cases) {
        // Starts at 0 for each case, so that only a mount that succeeded is unmounted below.
        trn_volume v = 0;
        EXPECT_EQ(trn_mountW(HostPath(c.host).c_str(), c.password, 0, c.flags, 10, &v), c.result) << c.host;
        if (v != 0) {
            EXPECT_EQ(trn_umount(v), 0);
        }
    }
    EXPECT_EQ(trn_mountW(nullptr, nullptr, 0, 0, 32, &vol_), 22);
    // The password is missing here too, yet the answer is 22 and not 57: the result pointer is
    // checked before the password.
    EXPECT_EQ(trn_mountW(HostPath().c_str(), nullptr, 0, 0, 32, nullptr), 22);
    // mount2 answers the handle, or the error below 100.
    EXPECT_EQ(trn_mount2W(HostPath().c_str(), u"wrong!", 0, 0, 32), 57);
    const trn_volume v = trn_mount2A(NativePath().c_str(), "Secret7", 0, 0, 32);
    // Handles start at 100, which is what lets a caller tell them from error numbers in the same
    // return value.
    EXPECT_GE(v, 100);
    EXPECT_EQ(trn_umount(v), 0);
}

TEST_F(VolumeOpsTest, ChangingThePassword) {
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), u"first-pw", 3, 1, 0, 10, TRN_MKFS_PASSWORD), 0);
    Mount(0, 32, u"first-pw");
    // A wrong old password fails with 57; a new one that is null or has 33 characters fails with
    // 22. None of these failures may change the stored password, as the successful change after
    // them still starts from "first-pw".
    EXPECT_EQ(trn_chgpwdW(vol_, u"wrong", u"second-pw"), -1);
    EXPECT_EQ(trn_geterrno(vol_), 57);
    EXPECT_EQ(trn_chgpwdW(vol_, u"first-pw", nullptr), -1);
    EXPECT_EQ(trn_geterrno(vol_), 22);
    EXPECT_EQ(trn_chgpwdW(vol_, u"first-pw", u"123456789012345678901234567890123"), -1);
    EXPECT_EQ(trn_geterrno(vol_), 22);
    EXPECT_EQ(trn_chgpwdA(vol_, "first-pw", "second-pw"), 0);
    Unmount();
    // The old password must stop working on the host file itself, so this is tried after the
    // unmount.
    EXPECT_EQ(trn_mountW(HostPath().c_str(), u"first-pw", 0, 0, 32, &vol_), 57);
    Mount(TRN_MOUNT_READONLY, 32, u"second-pw");
    EXPECT_EQ(trn_chgpwdW(vol_, u"second-pw", u"third-pw"), -1);
    // On a read-only mount a password change answers 13, unlike changes to files and directories,
    // which answer 30.
    EXPECT_EQ(trn_geterrno(vol_), 13);
}

TEST_F(VolumeOpsTest, ReadOnlyMountRefusesChangesAndWritesNothing) {
    MakeAndMount();
    WriteFile(u"/f", "data");
    Unmount();
    // Taken between the two mounts, when the writer is done, so any later difference comes from
    // the read-only mount.
    const std::vector<std::uint8_t> before = ReadHost(NativePath());
    Mount(TRN_MOUNT_READONLY);
    EXPECT_EQ(ReadFile(u"/f"), "data");
    EXPECT_EQ(trn_mkdirW(vol_, u"/d"), -1);
    EXPECT_EQ(trn_geterrno(vol_), 30);
    EXPECT_EQ(trn_creatW(vol_, u"/g", 0666), -1);
    EXPECT_EQ(trn_geterrno(vol_), 30);
    // Opening an existing file for writing already fails at the open, before any write is tried.
    EXPECT_EQ(trn_openW(vol_, u"/f", TRN_O_RDWR, 0), -1);
    EXPECT_EQ(trn_geterrno(vol_), 30);
    EXPECT_EQ(trn_removeW(vol_, u"/f"), -1);
    EXPECT_EQ(trn_geterrno(vol_), 30);
    EXPECT_EQ(trn_sync(vol_), 0);
    Unmount();
    // Compares every byte, so even reading "/f" may not store a new access time.
    EXPECT_EQ(ReadHost(NativePath()), before);
}

TEST_F(VolumeOpsTest, InMemoryMountLeavesTheHostFileAlone) {
    MakeAndMount();
    WriteFile(u"/f", "kept");
    Unmount();
    const std::vector<std::uint8_t> before = ReadHost(NativePath());
    Mount(TRN_MOUNT_IN_MEMORY);
    // 4000 bytes need eight clusters of 512, so the mount has to allocate space without touching
    // the host file.
    WriteFile(u"/g", std::string(4000, 'g'));
    EXPECT_EQ(ReadFile(u"/g"), std::string(4000, 'g'));
    ASSERT_EQ(trn_removeW(vol_, u"/f"), 0);
    Unmount();
    EXPECT_EQ(ReadHost(NativePath()), before);
    Mount();
    // "/f" was removed in the in-memory mount only, so a normal mount still finds it.
    EXPECT_EQ(ReadFile(u"/f"), "kept");
}

// The host's 1000 bytes are padded to 1024, the next multiple of 512. The marker block takes 1024
// to 1535, and the volume starts at 1536 with its superblock one sector further in.
TEST_F(VolumeOpsTest, EmbeddedVolumeRoundTripsAndDrops) {
    const std::string host = NativePath("document.bin");
    std::string original(1000, '\0');
    // Since 31 is odd, any 256 neighbouring bytes all differ, so shifted or overwritten content
    // shows up in the comparison.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = char(i * 31);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // trn_mkfsW opens it.
    std::ofstream(host, std::ios::binary).write(original.data(), std::streamsize(original.size()));
    // A path naming a .trn file is never embedded into.
    std::ofstream(NativePath("x.trn"), std::ios::binary) << "x";
    EXPECT_EQ(trn_mkfsW(HostPath("x.trn").c_str(), nullptr, 3, 1, 0, 10, TRN_MKFS_EMBED), 50);
    EXPECT_EQ(trn_mkfsW(HostPath("missing.bin").c_str(), nullptr, 3, 1, 0, 10, TRN_MKFS_EMBED), 50);

    ASSERT_EQ(trn_mkfsW(HostPath("document.bin").c_str(), nullptr, 3, 1, 0, 10, TRN_MKFS_EMBED), 0);
    std::vector<std::uint8_t> bytes = ReadHost(host);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 1000), original);
    EXPECT_EQ(bytes[1000], 0);                // padding up to 1024
    EXPECT_EQ(bytes[1024], 0xFA);             // the marker block
    EXPECT_EQ(bytes[1024 + 511], 0x06);
    EXPECT_EQ(bytes[1536 + 512 + 24], 0x68);  // the superblock after it

    // Offset -1 has the mount search for the embedded volume; further down the same volume is
    // mounted by its known offset, 1536.
    ASSERT_EQ(trn_mountW(HostPath("document.bin").c_str(), nullptr, -1, 0, 32, &vol_), 0);
    WriteFile(u"/inside", "embedded");
    Unmount();
    EXPECT_TRUE(CheckVolume(HostPath("document.bin"), 1536).ok());
    ASSERT_EQ(trn_mountW(HostPath("document.bin").c_str(), nullptr, 1536, TRN_MOUNT_READONLY, 32, &vol_), 0);
    EXPECT_EQ(ReadFile(u"/inside"), "embedded");
    Unmount();

    ASSERT_EQ(trn_dropW(HostPath("document.bin").c_str()), 0);
    bytes = ReadHost(host);
    // Dropping removes the marker and the volume but keeps the padding, so the file ends at 1024
    // and not at its first length of 1000.
    EXPECT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 1000), original);
    // Nothing left to find or drop; a short host file is never searched.
    EXPECT_EQ(trn_dropW(HostPath("document.bin").c_str()), 51);
    EXPECT_EQ(ReadHost(host).size(), 1024u);
    EXPECT_EQ(trn_mountW(HostPath("document.bin").c_str(), nullptr, -1, 0, 32, &vol_), 51);
}

TEST_F(VolumeOpsTest, EncipheredVolumeHidesDataButNotMetadata) {
    MakeAndMount(3, 1, TRN_MKFS_ENCIPHER);
    // Exactly one sector, which is also one cluster here, so the file fills two clusters with
    // equal plaintext.
    const std::string plain(512, 'P');
    WriteFile(u"/a", plain + plain);
    Unmount();
    ExpectClean();
    const std::vector<std::uint8_t> b = ReadHost(NativePath());
    const std::string all(b.begin(), b.end());
    // A run of 64 is far shorter than a sector, so a partly enciphered sector would be caught as
    // well.
    EXPECT_EQ(all.find(std::string(64, 'P')), std::string::npos);
    EXPECT_EQ(b[512 + 27], 32);  // data-key length
    EXPECT_EQ(b[512 + 164], 1);  // flags: enciphered
    // Metadata in the clear: the root inode's mode; the two data sectors of "a"
    // (same plaintext) hold the same stored bytes.
    EXPECT_EQ(b[35 * 512] | b[35 * 512 + 1] << 8, 0x41FF);
    // Inodes take 64 bytes each and the root's is the first in sector 35, so the next one belongs
    // to "a". Its first two cluster numbers are at bytes 24 and 28.
    const std::size_t inodeA = 35 * 512 + 64;
    // Reads the low 16 bits only, which is enough while the cluster number stays below 65536.
    const std::uint32_t first = b[inodeA + 24] | b[inodeA + 25] << 8;
    const std::uint32_t second = b[inodeA + 28] | b[inodeA + 29] << 8;
    // With one sector per cluster and the volume at offset 0, a cluster's host position is its
    // number times 512.
    EXPECT_TRUE(std::equal(b.begin() + first * 512, b.begin() + first * 512 + 512, b.begin() + second * 512));
    Mount();
    EXPECT_EQ(ReadFile(u"/a"), plain + plain);
}

TEST_F(VolumeOpsTest, TrimStatsAndDestroy) {
    MakeAndMount(3, 2);  // 2 sectors per cluster
    trn_fsdata fresh{};
    ASSERT_EQ(trn_fsstats(vol_, &fresh), 0);
    EXPECT_EQ(fresh.sectors_per_cluster, 2);
    // Written before "big" so that it gets the cluster right after the root's; behind the 40
    // clusters of "big" it would keep the trim from cutting the file this short.
    WriteFile(u"/small", "s");
    WriteFile(u"/big", std::string(40000, 'b'));
    trn_fsdata used{};
    ASSERT_EQ(trn_fsstats(vol_, &used), 0);
    EXPECT_LT(used.free_clusters, fresh.free_clusters);
    EXPECT_EQ(used.free_inodes, fresh.free_inodes - 2);
    ASSERT_EQ(trn_removeW(vol_, u"/big"), 0);
    trn_fsdata after{};
    ASSERT_EQ(trn_fsstats(vol_, &after), 0);
    // Removing "big" must give back every cluster it took.
    EXPECT_EQ(after.free_clusters, fresh.free_clusters - 1);  // "small"'s one cluster
    ASSERT_EQ(trn_trim(vol_), 0);
    Unmount();
    // The highest used cluster is small's, right after the root's: F + 2 clusters.
    EXPECT_EQ(ReadHost(NativePath()).size(), (std::size_t(fresh.first_data_cluster) + 2) * 1024);
    ExpectClean();
    Mount();
    EXPECT_EQ(ReadFile(u"/small"), "s");
    Unmount();
    EXPECT_EQ(trn_destroyW(HostPath().c_str()), 0);
    EXPECT_EQ(trn_destroyW(HostPath().c_str()), 56);
    EXPECT_EQ(trn_destroyW(nullptr), 22);
}

TEST_F(VolumeOpsTest, SecondWriterIsRefusedHereAndInAnotherProcess) {
    MakeAndMount();
    trn_volume second = 0;
    EXPECT_EQ(trn_mountW(HostPath().c_str(), u"secret", 0, 0, 32, &second), 51);
    EXPECT_EQ(trn_mountW(HostPath().c_str(), u"secret", 0, TRN_MOUNT_READONLY, 32, &second), 51);
    // The parent keeps its volume mounted until waitpid returns, so both of the child's mounts
    // meet a live writer.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        trn_volume v = 0;
        const int writer = trn_mountW(HostPath().c_str(), u"secret", 0, 0, 32, &v);
        const int reader = trn_mountW(HostPath().c_str(), u"secret", 0, TRN_MOUNT_READONLY, 32, &v);
        // An EXPECT_ failing in the child would not reach the parent's results, so the outcome
        // travels in the exit status. _exit also skips the fixture's teardown and destructors,
        // which belong to the parent.
        _exit(writer == 51 && reader == 51 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means nothing if a signal ended the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A sync shares the host file for reading, never for a second writer.
    ASSERT_EQ(trn_sync(vol_), 0);
    EXPECT_EQ(trn_mountW(HostPath().c_str(), u"secret", 0, 0, 32, &second), 51);
    Unmount();
    // Read-only mounts share.
    Mount(TRN_MOUNT_READONLY);
    ASSERT_EQ(trn_mountW(HostPath().c_str(), u"secret", 0, TRN_MOUNT_READONLY, 32, &second), 0);
    // The rule holds the other way round as well: a writer is refused while readers have the file.
    EXPECT_EQ(trn_mountW(HostPath().c_str(), u"secret", 0, 0, 32, &vol_), 51);
    EXPECT_EQ(trn_umount(second), 0);
}

}  // namespace
}  // namespace Brenmoor::ContainerFS
