/*
 * Converts the on-disk structures to and from plain structs at fixed byte offsets, and computes
 * the sizes a volume must have. A reader first calls DetectOrder on the superblock sector, then
 * passes the resulting byte order to the decoders. Decoding checks nothing; BasicallyValid and
 * Consistent judge the decoded superblock, the latter by recomputing the geometry from its counts.
 * Each Encode mirrors the offsets of its Decode, so the two must change together.
 */
#include "ContainerFS/Layout.h"

#include <cstring>

namespace Brenmoor::ContainerFS {

// The pattern's size must divide kMarkerBlockSize: the loops below step by whole patterns, and a
// partial last one would run past the block.
const std::array<std::uint8_t, 32> kMarkerPattern = {
    0xFA, 0x12, 0x1A, 0x67, 0x22, 0x01, 0x00, 0x90, 0x65, 0x56, 0x33, 0x11, 0x02, 0xD1, 0xDD, 0x32,
    0xFD, 0x47, 0x71, 0x99, 0x37, 0x88, 0x86, 0xAC, 0xC2, 0xB6, 0xED, 0xBB, 0x51, 0xDE, 0x44, 0x06};

// Compares 16 copies of 32 bytes and stops at the first difference, so one changed byte is enough
// to reject the block.
bool IsMarkerBlock(const std::uint8_t* block) {
    for (std::size_t i = 0; i < kMarkerBlockSize; i += kMarkerPattern.size()) {
        if (std::memcmp(block + i, kMarkerPattern.data(), kMarkerPattern.size()) != 0) return false;
    }
    return true;
}

void FillMarkerBlock(std::uint8_t* block) {
    for (std::size_t i = 0; i < kMarkerBlockSize; i += kMarkerPattern.size()) {
        std::memcpy(block + i, kMarkerPattern.data(), kMarkerPattern.size());
    }
}

namespace {

// Rounds up: 17 sectors at 2 per cluster give (17 + 1) / 2 = 9. The divisor must not be 0.
std::uint32_t CeilDiv(std::uint64_t a, std::uint64_t b) { return std::uint32_t((a + b - 1) / b); }

}  // namespace

std::uint32_t Geometry::MaxFileSize(std::uint32_t sectorSize) {
    // From 4096-byte sectors on, the formula below no longer fits 32 bits: 4096 * (1024 * 1025 +
    // 7) is 4,299,190,272. The largest signed 32-bit value is used instead.
    if (sectorSize > 2048) return 0x7FFFFFFF;
    const std::uint32_t e = sectorSize / 4;
    // Counts e * e blocks through the double indirect pointer, e through the single one and 7
    // direct, at one sector each whatever the cluster shift. For 512-byte sectors e is 128, giving
    // 512 * 16519 = 8,457,728 bytes.
    return sectorSize * (e * (e + 1) + kDirectClusters);
}

// The sector size must be at least kInodeSize, or the inode table division has a zero divisor.
// Example with 512-byte sectors, shift 1, 100 inodes and 1000 clusters: each bitmap takes 1 sector
// and the inode table 13.
Geometry Geometry::Compute(std::uint32_t sectorSize, std::uint32_t clusterShift,
                           std::uint32_t inodeCount, std::uint32_t clusterCount) {
    Geometry g;
    g.sectorSize = sectorSize;
    g.clusterShift = clusterShift;
    g.inodeCount = inodeCount;
    g.clusterCount = clusterCount;
    g.inodeBitmapSectors = CeilDiv(std::uint64_t(inodeCount) + 1, 8ull * sectorSize);
    g.clusterBitmapSectors = CeilDiv(clusterCount, 8ull * sectorSize);
    g.inodeTableSectors = CeilDiv(inodeCount, sectorSize / kInodeSize);
    // The 2 stands for the signature and superblock sectors. In the example above, 2 + 1 + 1 + 13
    // = 17 sectors round up to 9 clusters, so data begins at sector 18. Clusters are numbered from
    // the start of the volume, metadata included.
    g.firstDataCluster = CeilDiv(2ull + g.inodeBitmapSectors + g.clusterBitmapSectors +
                                     g.inodeTableSectors,
                                 1ull << clusterShift);
    g.maxFileSize = MaxFileSize(sectorSize);
    return g;
}

// Reads 168 bytes whatever the sector size, so the caller's buffer must hold that many. The
// password and key units are copied as stored, still masked.
Superblock Superblock::Decode(const std::uint8_t* p, const ByteOrder& o) {
    Superblock s;
    s.inodeCount = o.Get32(p + 0);
    s.clusterCount = o.Get32(p + 4);
    s.inodeBitmapSectors = o.Get16(p + 8);
    s.clusterBitmapSectors = o.Get16(p + 10);
    s.firstDataCluster = o.Get32(p + 12);
    s.clusterShift = o.Get32(p + 16);
    s.maxFileSize = o.Get32(p + 20);
    s.magic = o.Get16(p + 24);
    s.passwordLength = p[26];
    s.keyLength = p[27];
    // Each area is 34 units of 2 bytes: the password fills bytes 28 to 95 and the key 96 to 163,
    // right up to the flags.
    for (std::uint32_t i = 0; i < kSecretUnits; ++i) {
        s.password[i] = o.Get16(p + 28 + 2 * i);
        s.dataKey[i] = o.Get16(p + 96 + 2 * i);
    }
    s.flags = o.Get16(p + 164);
    s.growthStep = o.Get16(p + 166);
    return s;
}

void Superblock::Encode(std::uint8_t* p, const ByteOrder& o) const {
    o.Put32(p + 0, inodeCount);
    o.Put32(p + 4, clusterCount);
    o.Put16(p + 8, inodeBitmapSectors);
    o.Put16(p + 10, clusterBitmapSectors);
    o.Put32(p + 12, firstDataCluster);
    o.Put32(p + 16, clusterShift);
    o.Put32(p + 20, maxFileSize);
    o.Put16(p + 24, magic);
    p[26] = passwordLength;
    p[27] = keyLength;
    for (std::uint32_t i = 0; i < kSecretUnits; ++i) {
        o.Put16(p + 28 + 2 * i, password[i]);
        o.Put16(p + 96 + 2 * i, dataKey[i]);
    }
    o.Put16(p + 164, flags);
    o.Put16(p + 166, growthStep);
}

// The two bytes of kMagic differ, so at most one order can match: 0x68 0x24 means little-endian,
// 0x24 0x68 big-endian. `order` is left untouched on failure.
bool Superblock::DetectOrder(const std::uint8_t* p, ByteOrder* order) {
    if (p[24] == (kMagic & 0xFF) && p[25] == (kMagic >> 8)) {
        *order = ByteOrder(false);
        return true;
    }
    if (p[24] == (kMagic >> 8) && p[25] == (kMagic & 0xFF)) {
        *order = ByteOrder(true);
        return true;
    }
    return false;
}

bool Superblock::BasicallyValid() const {
    return std::int16_t(inodeBitmapSectors) > 0 && std::int16_t(clusterBitmapSectors) > 0 &&
           inodeCount != 0 && clusterCount != 0 && clusterShift <= 4;
}

bool Superblock::Consistent(std::uint32_t sectorSize) const {
    // The basic check must come first, as it bounds the shift that the geometry uses. Inodes are
    // numbered from 1 to count - 1, so a count of 2 is the least that holds the root.
    if (!BasicallyValid() || inodeCount < 2 || inodeCount > 0xFFFF) return false;
    const Geometry g = MakeGeometry(sectorSize);
    // Accepts 0 or a power of two up to 128: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails.
    const bool growthOk = growthStep <= 128 && (growthStep & (growthStep - 1)) == 0;
    return g.inodeBitmapSectors == inodeBitmapSectors &&
           g.clusterBitmapSectors == clusterBitmapSectors &&
           g.firstDataCluster == firstDataCluster && clusterCount > firstDataCluster &&
           g.maxFileSize == maxFileSize && growthOk && passwordLength <= kMaxSecretLength &&
           keyLength <= kMaxSecretLength;
}

Inode Inode::Decode(const std::uint8_t* p, const ByteOrder& o) {
    Inode n;
    n.mode = o.Get16(p + 0);
    n.links = o.Get16(p + 2);
    n.uid = o.Get16(p + 4);
    n.gid = o.Get16(p + 6);
    n.size = o.Get32(p + 8);
    n.atime = o.Get32(p + 12);
    n.mtime = o.Get32(p + 16);
    n.ctime = o.Get32(p + 20);
    for (std::uint32_t i = 0; i < kDirectClusters; ++i) n.direct[i] = o.Get32(p + 24 + 4 * i);
    n.single = o.Get32(p + 52);
    n.dbl = o.Get32(p + 56);
    return n;
}

void Inode::Encode(std::uint8_t* p, const ByteOrder& o) const {
    o.Put16(p + 0, mode);
    o.Put16(p + 2, links);
    o.Put16(p + 4, uid);
    o.Put16(p + 6, gid);
    o.Put32(p + 8, size);
    o.Put32(p + 12, atime);
    o.Put32(p + 16, mtime);
    o.Put32(p + 20, ctime);
    for (std::uint32_t i = 0; i < kDirectClusters; ++i) o.Put32(p + 24 + 4 * i, direct[i]);
    o.Put32(p + 52, single);
    o.Put32(p + 56, dbl);
    // Decode ignores these last 4 bytes; writing zeros leaves none of the 64-byte record with old
    // buffer contents.
    o.Put32(p + 60, 0);
}

DirEntry DirEntry::Decode(const std::uint8_t* p, const ByteOrder& o) {
    DirEntry e;
    e.inode = o.Get32(p);
    // 4 bytes of inode number and 62 units of 2 bytes fill the 128-byte entry exactly.
    for (std::uint32_t i = 0; i < kNameUnits; ++i) e.name[i] = o.Get16(p + 4 + 2 * i);
    return e;
}

void DirEntry::Encode(std::uint8_t* p, const ByteOrder& o) const {
    o.Put32(p, inode);
    for (std::uint32_t i = 0; i < kNameUnits; ++i) o.Put16(p + 4 + 2 * i, name[i]);
}

// Bounded by the array, because a name of 62 units has no terminating zero.
std::size_t DirEntry::NameLength() const {
    std::size_t n = 0;
    while (n < kNameUnits && name[n] != 0) ++n;
    return n;
}

void FillSignatureSector(std::uint8_t* sector, std::uint32_t sectorSize, const ByteOrder& o) {
    // The filler only has to keep every byte's top bit set; a fixed walk does that.
    for (std::uint32_t i = 0; i < sectorSize; ++i) sector[i] = std::uint8_t(0x80 | ((i * 37) & 0x7F));
    // Written after the filler, which would otherwise overwrite them. They end at byte 27 and
    // follow the volume's byte order.
    o.Put32(sector + 8, kSignature1);
    o.Put32(sector + 24, kSignature2);
}

}  // namespace Brenmoor::ContainerFS
