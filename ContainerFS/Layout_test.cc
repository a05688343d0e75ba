// The on-disk format: geometry, byte layouts, both byte orders, secrets.
#include "ContainerFS/Layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "ContainerFS/Errors.h"
#include "ContainerFS/Secrets.h"
#include "ContainerFS/VolumeTesting.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::ContainerFS {
namespace {

using Testing::VolumeTest;

// Every count rounds up to whole units. A bitmap sector holds 8*S bits, an inode takes 64 bytes,
// and two sectors come before the bitmaps. For {256, 2, 65535, 8388608} that makes 65535/2048 ->
// 32, 8388608/2048 = 4096 and 65535/4 -> 16384 sectors; their sum plus 2 is 20514, which at 4
// sectors a cluster puts the first data cluster at 5129.
TEST(GeometryTest, CountsFollowFromSectorSizeAndCounts) {
    struct Case {
        std::uint32_t S, shift, N, K;
        // In these rows maxSize is (7 + p + p*p) * S with p = S/4 pointers to a sector, whatever
        // the shift: 512 gives (7 + 128 + 16384) * 512 = 8457728. From 4096-byte sectors on the
        // product no longer fits 31 bits, and the limit is held at 0x7FFFFFFF.
        std::uint32_t I, B, T, F, maxSize;
    } cases[] = {
        {512, 0, 102, 131072, 1, 32, 13, 48, 8457728},
        {256, 2, 65535, 8388608, 32, 4096, 16384, 5129, 1066752},
        {1024, 1, 4098, 65536, 1, 8, 257, 134, 67378176},
        {2048, 3, 10, 16384, 1, 1, 1, 1, 537933824},
        {4096, 4, 3, 8192, 1, 1, 1, 1, 0x7FFFFFFF},
        {16384, 0, 65535, 131072, 1, 1, 256, 260, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        const Geometry g = Geometry::Compute(c.S, c.shift, c.N, c.K);
        EXPECT_EQ(g.inodeBitmapSectors, c.I) << c.S;
        EXPECT_EQ(g.clusterBitmapSectors, c.B) << c.S;
        EXPECT_EQ(g.inodeTableSectors, c.T) << c.S;
        EXPECT_EQ(g.firstDataCluster, c.F) << c.S;
        EXPECT_EQ(g.maxFileSize, c.maxSize) << c.S;
    }
}

// Stream buffer iterators take the bytes as they are, with no skipping of whitespace. A file that
// can't be opened gives an empty vector, not an error, so callers find out from their size or
// content checks.
std::vector<std::uint8_t> ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters here: an image shorter than the one it replaces must not keep the old tail,
// or the cut-short volumes below would still be whole.
void WriteHost(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads low byte first whatever the host's own order. The top byte is widened to unsigned before
// its shift, because a value of 0x80 or more would otherwise move into the sign bit of an int.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

using LayoutTest = VolumeTest;

// Checks the maker's output against fixed offsets, without going through the Encode and Decode
// methods, so a change to the format can't pass by being made on both sides at once.
TEST_F(LayoutTest, FreshVolumeBytes) {
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), nullptr, 3, 1, 100000, 100, 0), 0);
    const std::vector<std::uint8_t> b = ReadHost(NativePath());
    // 2 + I + B + T = 48 sectors of metadata, the root's cluster, grown by 4 clusters.
    ASSERT_EQ(b.size(), 52u * 512);
    // Apart from the two 32-bit numbers at bytes 8 and 24, every byte of sector 0 must have its
    // high bit set.
    for (std::size_t i = 0; i < 512; ++i) {
        if ((i >= 8 && i < 12) || (i >= 24 && i < 28)) continue;
        ASSERT_TRUE(b[i] & 0x80) << i;
    }
    EXPECT_EQ(Le32(b, 8), 0x82A30D69u);
    EXPECT_EQ(Le32(b, 24), 0x93B41E7Au);
    const std::size_t sb = 512;
    EXPECT_EQ(Le32(b, sb + 0), 102u);     // inodes: 100 files + 2
    EXPECT_EQ(Le32(b, sb + 4), 131072u);  // 100,000 sectors round to the minimum 2^17
    EXPECT_EQ(Le16(b, sb + 8), 1);
    EXPECT_EQ(Le16(b, sb + 10), 32);
    EXPECT_EQ(Le32(b, sb + 12), 48u);
    EXPECT_EQ(Le32(b, sb + 16), 0u);
    EXPECT_EQ(Le32(b, sb + 20), 8457728u);
    // The magic is the 16-bit number 0x2468, stored low byte first; these two bytes are checked
    // one by one because their order is what tells a little-endian volume from a big-endian one.
    EXPECT_EQ(b[sb + 24], 0x68);
    EXPECT_EQ(b[sb + 25], 0x24);
    EXPECT_EQ(Le16(b, sb + 164), 0);
    EXPECT_EQ(Le16(b, sb + 166), 4);
    for (std::size_t i = 168; i < 512; ++i) ASSERT_EQ(b[sb + i], 0) << i;
    // Inode 1 is the root and bit 1 its mark. In the cluster bitmap bit 1 stands for the first
    // data cluster, here 48, so bit numbers do not equal the cluster numbers stored in inodes.
    EXPECT_EQ(Le16(b, 2 * 512), 0x0003);   // inode bitmap: bit 0 and the root
    EXPECT_EQ(Le16(b, 3 * 512), 0x0003);   // cluster bitmap: bit 0 and the root's cluster
    // 2 + 1 + 32 = sector 35. The root is inode 1 yet sits at offset 0 of the table, so an inode's
    // slot is its number less one.
    const std::size_t root = 35 * 512;     // inode table starts after I and B
    EXPECT_EQ(Le16(b, root + 0), 0x41FF);
    EXPECT_EQ(Le16(b, root + 2), 3);
    EXPECT_EQ(Le32(b, root + 4), 0u);      // owner and group
    // Two entries of 128 bytes, "." and "..". The size counts the entries in use, not the 512-byte
    // cluster that holds them.
    EXPECT_EQ(Le32(b, root + 8), 256u);
    EXPECT_EQ(Le32(b, root + 12), 0u);
    EXPECT_NE(Le32(b, root + 16), 0u);     // made now
    EXPECT_EQ(Le32(b, root + 20), 0u);
    // The first of the direct cluster pointers, which start at byte 24 of the inode. It is an
    // absolute cluster number.
    EXPECT_EQ(Le32(b, root + 24), 48u);
    const std::size_t dir = 48 * 512;
    // An entry is a 32-bit inode number followed by a zero-terminated UTF-16 name. The root is its
    // own parent, so both entries name inode 1.
    EXPECT_EQ(Le32(b, dir), 1u);
    EXPECT_EQ(Le16(b, dir + 4), u'.');
    EXPECT_EQ(Le16(b, dir + 6), 0);
    EXPECT_EQ(Le32(b, dir + 128), 1u);
    EXPECT_EQ(Le16(b, dir + 132), u'.');
    EXPECT_EQ(Le16(b, dir + 134), u'.');
    EXPECT_TRUE(CheckVolume(HostPath()).ok());
}

// Creates and removes a file with a long name, then a short one, so that the second lands in the
// slot and inode the first gave up and any leftovers show.
TEST_F(LayoutTest, InodeAndEntryLayoutsOnDisk) {
    MakeAndMount();
    const std::u16string name62(61, u'N');  // the longest name a path may end in
    WriteFile(u"/" + name62, std::string(600, 'x'));
    ASSERT_EQ(trn_removeW(vol_, (u"/" + name62).c_str()), 0);
    WriteFile(u"/f", std::string(600, 'y'));
    Unmount();
    const std::vector<std::uint8_t> b = ReadHost(NativePath());
    const std::size_t dir = Le32(b, 512 + 12) * 512;
    // The freed entry was reused by "f" (first free entry); the inode too.
    EXPECT_EQ(Le32(b, dir + 256), 2u);
    EXPECT_EQ(Le16(b, dir + 260), u'f');
    // The rest of the reused entry must be zero, from the unit after "f" to the end of its 128
    // bytes. That covers the old name's tail and also byte 120 of the entry, where removal leaves
    // the former inode number.
    for (std::size_t i = 262; i < 384; ++i) ASSERT_EQ(b[dir + i], 0) << i;
    // Inode 2 is the second 64-byte slot of the table.
    const std::size_t inode2 = 35 * 512 + 64;
    EXPECT_EQ(Le16(b, inode2), 0x81B6);  // regular file, 0666
    EXPECT_EQ(Le16(b, inode2 + 2), 1);
    EXPECT_EQ(Le32(b, inode2 + 8), 600u);
    // 600 bytes need two 512-byte clusters, so the pointers at 24 and 28 are set and the one at 32
    // stays zero.
    EXPECT_NE(Le32(b, inode2 + 24), 0u);
    EXPECT_NE(Le32(b, inode2 + 28), 0u);
    EXPECT_EQ(Le32(b, inode2 + 32), 0u);
    EXPECT_EQ(Le32(b, inode2 + 60), 0u);
}

// Removal zeroes the inode field, which marks the entry free, and keeps the old number inside the
// name area. The entry is the directory's third, after "." and "..", hence the 256.
TEST_F(LayoutTest, FreedEntryKeepsItsInodeNumberAtByte120) {
    MakeAndMount();
    WriteFile(u"/a", "1");
    WriteFile(u"/b", "2");
    ASSERT_EQ(trn_removeW(vol_, u"/a"), 0);
    Unmount();
    const std::vector<std::uint8_t> b = ReadHost(NativePath());
    const std::size_t entry = Le32(b, 512 + 12) * 512 + 256;
    EXPECT_EQ(Le32(b, entry), 0u);
    EXPECT_EQ(Le32(b, entry + 120), 2u);
}

// Rewrites every integer of a little-endian volume in big-endian order.
void ConvertToBigEndian(const std::u16string& path) {
    RawVolume raw;
    std::string error;
    ASSERT_TRUE(raw.Load(path, 0, &error)) << error;
    const ByteOrder little(false), big(true);
    const Geometry g = raw.geo;
    const std::uint32_t S = g.sectorSize;
    // Converted sectors wait here until the walk is over. Written back at once, a swapped bitmap,
    // inode or indirect sector would be misread by the later steps, which still decode
    // little-endian.
    std::map<std::uint64_t, std::vector<std::uint8_t>> rewritten;
    // For sectors made of integers of one width: 2 for the bitmaps, 4 for indirect blocks. Records
    // with mixed widths go through their own Decode and Encode.
    auto swapWords = [&](std::uint64_t sector, std::uint32_t width) {
        std::vector<std::uint8_t> s = raw.ReadSector(sector);
        for (std::uint32_t i = 0; i < S; i += width) {
            if (width == 2) big.Put16(&s[i], little.Get16(&s[i]));
            if (width == 4) big.Put32(&s[i], little.Get32(&s[i]));
        }
        rewritten[sector] = s;
    };
    // Inode 0 does not exist, so the walk starts at the root. Free inodes are passed over, as
    // their pointers need not lead anywhere valid.
    for (std::uint32_t n = 1; n < g.inodeCount; ++n) {
        if (!raw.BitSet(false, n)) continue;
        const Inode inode = raw.ReadInode(n);
        std::vector<std::uint32_t> all, indirect;
        std::map<std::uint32_t, std::uint32_t> byIndex;
        raw.FileClusters(inode, &all, &indirect, &byIndex);
        // Just the first sector of an indirect cluster is swapped, in line with the size limit,
        // which counts S/4 pointers per indirect block whatever the cluster size.
        for (std::uint32_t c : indirect) swapWords(std::uint64_t(c) << g.clusterShift, 4);
        if (!inode.IsDirectory()) continue;
        for (const auto& [index, c] : byIndex) {
            for (std::uint32_t k = 0; k < g.SectorsPerCluster(); ++k) {
                const std::uint64_t sector = (std::uint64_t(c) << g.clusterShift) + k;
                std::vector<std::uint8_t> s = raw.ReadSector(sector);
                // The name's UTF-16 units change order along with the inode number, so entries are
                // re-encoded whole.
                for (std::uint32_t e = 0; e < S; e += kEntrySize) {
                    DirEntry::Decode(&s[e], little).Encode(&s[e], big);
                }
                rewritten[sector] = s;
            }
        }
    }
    for (std::uint32_t i = 0; i < g.inodeBitmapSectors + g.clusterBitmapSectors; ++i) swapWords(2 + i, 2);
    for (std::uint32_t i = 0; i < g.inodeTableSectors; ++i) {
        std::vector<std::uint8_t> s = raw.ReadSector(g.InodeTableStart() + i);
        // The table is converted in full, used slots or not; mode and links are 16 bits wide and
        // the pointers 32, which rules out swapWords.
        for (std::uint32_t at = 0; at < S; at += kInodeSize) Inode::Decode(&s[at], little).Encode(&s[at], big);
        rewritten[g.InodeTableStart() + i] = s;
    }
    std::vector<std::uint8_t> super(S, 0);
    raw.sb.Encode(super.data(), big);
    rewritten[1] = super;
    std::vector<std::uint8_t> zero = raw.ReadSector(0);
    FillSignatureSector(zero.data(), S, big);
    rewritten[0] = zero;
    for (const auto& [sector, data] : rewritten) raw.WriteSector(sector, data);
    ASSERT_TRUE(raw.Save(&error)) << error;
}

// 30,000 bytes take 118 clusters of 256: 7 direct, 64 through the indirect block and 47 through
// the double-indirect one, so pointers at each level get swapped and followed.
TEST_F(LayoutTest, ByteSwappedVolumeReadsIdentically) {
    // 256-byte sectors: a 30,000-byte file reaches the double-indirect block.
    MakeAndMount(1, 1, TRN_MKFS_ENCIPHER);
    std::string data(30000, '\0');
    // A period of 251 doesn't divide the 256-byte sector, so neighbouring sectors differ and one
    // read in another's place would be noticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i % 251);
    ASSERT_EQ(trn_mkdirW(vol_, u"/dir"), 0);
    WriteFile(u"/dir/big", data);
    WriteFile(u"/\u00e9t\u00e9", "summer");
    const auto listing = List(u"/*.*");
    trn_stat before{};
    ASSERT_EQ(trn_statW(vol_, u"/dir/big", &before), 0);
    Unmount();
    const std::vector<std::uint8_t> little = ReadHost(NativePath());
    ConvertToBigEndian(HostPath());
    const std::vector<std::uint8_t> bigBytes = ReadHost(NativePath());
    ASSERT_EQ(bigBytes[256 + 24], 0x24);  // the magic now reads 0x6824 here
    ASSERT_NE(little, bigBytes);
    ExpectClean();

    Mount(TRN_MOUNT_READONLY);
    EXPECT_EQ(List(u"/*.*"), listing);
    EXPECT_EQ(ReadFile(u"/dir/big"), data);
    EXPECT_EQ(ReadFile(u"/\u00e9t\u00e9"), "summer");
    trn_stat after{};
    ASSERT_EQ(trn_statW(vol_, u"/dir/big", &after), 0);
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.mtime, before.mtime);
    Unmount();

    // Written in its own order, it stays sound.
    Mount();
    // New entries, inodes and bitmap bits are now written to a big-endian volume, and removing the
    // big file frees clusters by way of its indirect blocks.
    WriteFile(u"/dir/more", std::string(5000, 'm'));
    ASSERT_EQ(trn_removeW(vol_, u"/dir/big"), 0);
    Unmount();
    ExpectClean();
    Mount();
    EXPECT_EQ(ReadFile(u"/dir/more"), std::string(5000, 'm'));
}

// Edits the root inode directly on the unmounted image, then expects the checker to object and a
// read-only mount to cope.
TEST_F(LayoutTest, DirectorySizePastItsClustersIsReportedAndStillListed) {
    MakeAndMount();
    WriteFile(u"/kept", "k");
    Unmount();
    RawVolume raw;
    std::string error;
    ASSERT_TRUE(raw.Load(HostPath(), 0, &error)) << error;
    const std::uint64_t sector = raw.geo.InodeSector(kRootInode);
    std::vector<std::uint8_t> s = raw.ReadSector(sector);
    Inode root = Inode::Decode(&s[raw.geo.InodeOffset(kRootInode)], raw.order);
    root.size = 0xFFFFFF80;  // whole entries, four gigabytes of them
    root.Encode(&s[raw.geo.InodeOffset(kRootInode)], raw.order);
    raw.WriteSector(sector, s);
    ASSERT_TRUE(raw.Save(&error)) << error;
    const CheckReport report = CheckVolume(HostPath());
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.problems[0], "directory 1 size runs past its clusters") << report.Text();

    // A read-only mount lists the entries its clusters hold and passes over the rest
    // as holes, a cluster at a time and only as far as an inode can map.
    Mount(TRN_MOUNT_READONLY);
    EXPECT_EQ(List(u"/*.*"), (std::vector<std::u16string>{u".", u"..", u"kept"}));
    EXPECT_EQ(ReadFile(u"/kept"), "k");
}

TEST_F(LayoutTest, SuperblockRunningPastTheFileIsRefusedWithoutReadingPastIt) {
    // With 128-byte sectors the superblock's tail lies past sector 1: here past the
    // end of the file, which the mount and the checker must not read beyond.
    std::vector<std::uint8_t> bytes(256, 0);
    bytes[128 + 24] = kMagic & 0xFF;
    bytes[128 + 25] = kMagic >> 8;
    WriteHost(NativePath(), bytes);
    EXPECT_NE(trn_mountW(HostPath().c_str(), nullptr, 0, TRN_MOUNT_READONLY, 16, &vol_), 0);
    EXPECT_FALSE(CheckVolume(HostPath()).ok());
}

// A volume of 128-byte sectors, which no maker produces: its superblock's tail lies
// in sector 2, the first sector of the inode bitmap.
std::vector<std::uint8_t> SmallSectorVolume() {
    const std::uint32_t S = 128;
    const ByteOrder order(false);
    // Gives 1 + 1 + 5 sectors for the bitmaps and inode table; with the two in front that is 9, or
    // 5 clusters of two sectors. The image then has 13 clusters, 3328 bytes.
    const Geometry g = Geometry::Compute(S, 1, 10, 64);  // two sectors hold "." and ".."
    std::vector<std::uint8_t> image((std::size_t(g.firstDataCluster) + 8) * g.ClusterBytes(), 0);
    FillSignatureSector(image.data(), S, order);
    Superblock sb;
    sb.inodeCount = g.inodeCount;
    sb.clusterCount = g.clusterCount;
    sb.inodeBitmapSectors = std::uint16_t(g.inodeBitmapSectors);
    sb.clusterBitmapSectors = std::uint16_t(g.clusterBitmapSectors);
    sb.firstDataCluster = g.firstDataCluster;
    sb.clusterShift = 1;
    sb.maxFileSize = g.maxFileSize;
    sb.growthStep = 4;
    // Runs from byte 128 to 296, so the growth step at 128 + 166 = 294 falls in sector 2.
    sb.Encode(image.data() + S, order);
    // Only the cluster bitmap is marked. Setting inode bits would change sector 2, which already
    // holds the superblock's tail.
    order.Put16(image.data() + std::size_t(g.ClusterBitmapStart()) * S, 0x0003);
    Inode root;
    root.mode = kModeDirectory | 0x1FF;
    root.links = 3;
    root.size = 2 * kEntrySize;
    root.direct[0] = g.firstDataCluster;
    const std::size_t rootAt =
        std::size_t(g.InodeSector(kRootInode)) * S + g.InodeOffset(kRootInode);
    root.Encode(image.data() + rootAt, order);
    for (std::uint32_t i = 0; i < 2; ++i) {
        DirEntry e;
        e.inode = kRootInode;
        // For i = 0 both assignments hit the first unit and give "."; for i = 1 they fill two
        // units and give "..".
        e.name[0] = e.name[i] = u'.';
        e.Encode(image.data() + g.FirstDataSector() * S + i * kEntrySize, order);
    }
    return image;
}

TEST_F(LayoutTest, VolumeOfSectorsSmallerThanTheSuperblockIsOnlyRead) {
    // Writing would put bitmap bits into the superblock's tail and the superblock
    // (a new password) over the bitmap.
    const std::vector<std::uint8_t> bytes = SmallSectorVolume();
    WriteHost(NativePath(), bytes);
    EXPECT_EQ(trn_mountW(HostPath().c_str(), nullptr, 0, 0, 16, &vol_), kInvalid);
    Mount(TRN_MOUNT_READONLY, 16, nullptr);
    EXPECT_EQ(List(u"/*.*"), (std::vector<std::u16string>{u".", u".."}));
    Unmount();
    // The whole image is compared, so neither the refused mount nor the read-only one may have
    // written a byte.
    EXPECT_EQ(ReadHost(NativePath()), bytes);
}

// Each case spoils one field of a good volume and leaves the others, so the mount must notice that
// the stored counts no longer agree. For example 2000 inodes would need 250 table sectors where
// the first data cluster leaves room for 13.
TEST_F(LayoutTest, SuperblockWhoseCountsDisagreeIsRefused) {
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), nullptr, 3, 1, 0x20000, 100, 0), 0);
    const std::vector<std::uint8_t> good = ReadHost(NativePath());
    struct Case {
        const char* what;
        std::size_t offset;
        int width;
        std::uint32_t value;
        int error;
    } cases[] = {
        {"inode bitmap 0", 8, 2, 0, 22},       {"inode bitmap negative", 8, 2, 0x8000, 22},
        {"cluster bitmap 0", 10, 2, 0, 22},    {"inodes 0", 0, 4, 0, 22},
        {"clusters 0", 4, 4, 0, 22},           {"shift 5", 16, 4, 5, 22},
        {"first data cluster", 12, 4, 47, 22}, {"inode table", 0, 4, 2000, 22},
        {"cluster bitmap", 10, 2, 33, 22},     {"maximum size", 20, 4, 1234, 22},
        {"growth step", 166, 2, 3, 22},        {"magic", 24, 2, 0x1234, 40},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = good;
        // Low byte first, as the volume is little-endian.
        for (int i = 0; i < c.width; ++i) bad[512 + c.offset + i] = std::uint8_t(c.value >> (8 * i));
        WriteHost(NativePath(), bad);
        trn_volume v = 0;
        EXPECT_EQ(trn_mountW(HostPath().c_str(), nullptr, 0, 0, 32, &v), c.error) << c.what;
        EXPECT_EQ(v, 0);
    }
    // A host file cut short of the root directory's cluster.
    WriteHost(NativePath(), std::vector<std::uint8_t>(good.begin(), good.begin() + 48 * 512));
    trn_volume v = 0;
    EXPECT_EQ(trn_mountW(HostPath().c_str(), nullptr, 0, 0, 32, &v), 22);
}

// A secret of the full 32 units leaves the two units after it zero in the stored area, so the
// masked text still has an end.
TEST(SecretsTest, MaskingRoundTripsAndHidesTheSecret) {
    const std::u16string secret = u"correct horse battery staple 123";  // 32 units
    const SecretArea area = MaskSecret(secret, kDefaultMaskTable);
    EXPECT_EQ(area[32], 0);
    EXPECT_EQ(area[33], 0);
    EXPECT_NE(std::u16string(area.begin(), area.begin() + 32), secret);
    EXPECT_EQ(UnmaskSecret(area, kDefaultMaskTable), secret);
    EXPECT_EQ(UnmaskSecret(MaskSecret(u"", kDefaultMaskTable), kDefaultMaskTable), u"");
    // The string is reversed before the XOR.
    const SecretArea ab = MaskSecret(u"ab", kDefaultMaskTable);
    EXPECT_EQ(ab[0] ^ kDefaultMaskTable[0], u'b');
    EXPECT_EQ(ab[1] ^ kDefaultMaskTable[1], u'a');
}

// 33 to 122 keeps out the space and control characters. A set drops duplicates, so 20 entries mean
// that no two draws were the same.
TEST(SecretsTest, DataKeysArePrintableAndDiffer) {
    std::set<std::u16string> keys;
    for (int i = 0; i < 20; ++i) {
        std::u16string key;
        ASSERT_TRUE(DrawDataKey(&key));
        ASSERT_EQ(key.size(), 32u);
        for (char16_t c : key) ASSERT_TRUE(c >= 33 && c <= 122) << int(c);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 20u);
}

// Each pass over the key adds one to every byte before giving it out, then puts a zero after the
// last: "ab" is 97, 98, so the passes give 98, 99, 0, then 99, 100, 0. The stream stops at the
// length asked for, even in mid-pass.
TEST(SecretsTest, KeystreamIncrementsTheKeyPassByPass) {
    EXPECT_EQ(BuildKeystream(u"ab", 8), (std::vector<std::uint8_t>{98, 99, 0, 99, 100, 0, 100, 101}));
    // A byte of 255 becomes 1, never 0.
    EXPECT_EQ(BuildKeystream(u"\u00fe", 5), (std::vector<std::uint8_t>{255, 0, 1, 0, 2}));
}

// The table is looked up when a volume is made and again when it is mounted, so both must happen
// under the same setting for the password to match.
TEST_F(LayoutTest, MaskTableComesFromTheSetting) {
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), u"password1", 3, 1, 0, 10, TRN_MKFS_PASSWORD), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::uint8_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = std::uint8_t(i * 13 + 1);
    ASSERT_EQ(RegSetValueExW(key, u"ContainerMaskTable", 0, REG_BINARY, table, sizeof table), ERROR_SUCCESS);
    // The 64 bytes are read as 32 little-endian units: the first two bytes are 1 and 14, hence
    // 0x0E01.
    EXPECT_EQ(LoadMaskTable()[0], 0x0E01);
    // The volume was masked with the default table: under another one the stored
    // password no longer matches.
    EXPECT_EQ(trn_mountW(HostPath().c_str(), u"password1", 0, 0, 32, &vol_), 57);
    // Made and mounted under the same custom table, so the password matches again.
    ASSERT_EQ(trn_mkfsW(HostPath("other.trn").c_str(), u"password2", 3, 1, 0, 10, TRN_MKFS_PASSWORD), 0);
    EXPECT_EQ(trn_mountW(HostPath("other.trn").c_str(), u"password2", 0, 0, 32, &vol_), 0);
    // A value of the wrong size is ignored.
    ASSERT_EQ(RegSetValueExW(key, u"ContainerMaskTable", 0, REG_BINARY, table, 10), ERROR_SUCCESS);
    EXPECT_EQ(LoadMaskTable(), kDefaultMaskTable);
    RegCloseKey(key);
}

}  // namespace
}  // namespace Brenmoor::ContainerFS
