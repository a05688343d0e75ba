// The on-disk structures of a container volume and their codecs.
//
// A volume is addressed in sectors of S bytes (256..16384; 128 is still accepted
// when reading). Sector 0 is the signature sector, sector 1 the superblock, then
// the inode bitmap (I sectors), the cluster bitmap (B sectors), the inode table
// (T sectors of S/64 inodes each) and, from cluster F on, the data clusters of
// 2^shift sectors each. Every multi-byte integer is stored in the byte order of
// the machine that made the volume; the superblock magic tells which (ByteOrder).
// This machine writes little-endian volumes and reads both orders.
//
// Plain value types and pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Brenmoor::ContainerFS {

inline constexpr std::uint16_t kMagic = 0x2468;
inline constexpr std::uint32_t kSignature1 = 0x82A30D69;  // at byte 8 of sector 0
inline constexpr std::uint32_t kSignature2 = 0x93B41E7A;  // at byte 24 of sector 0
inline constexpr std::uint32_t kInodeSize = 64;
inline constexpr std::uint32_t kEntrySize = 128;
inline constexpr std::uint32_t kNameUnits = 62;  // a name of 62 units has no terminator
inline constexpr std::uint32_t kDirectClusters = 7;
inline constexpr std::uint32_t kRootInode = 1;
inline constexpr std::uint32_t kSecretUnits = 34;  // 68-byte secret areas
inline constexpr std::uint32_t kMaskUnits = 32;    // units of an area that are masked
inline constexpr std::uint32_t kMaxSecretLength = 32;
// The bytes of sector 1 the superblock takes: more than a 128-byte sector holds, so
// in such a volume its tail lies in the bytes that follow.
inline constexpr std::uint32_t kSuperblockBytes = 168;

inline constexpr std::uint16_t kModeTypeMask = 0xF000;
inline constexpr std::uint16_t kModeDirectory = 0x4000;
inline constexpr std::uint16_t kModeFile = 0x8000;

// Superblock flags.
inline constexpr std::uint16_t kFlagEnciphered = 0x1;
inline constexpr std::uint16_t kFlagPassword = 0x2;
inline constexpr std::uint16_t kFlagEmbedded = 0x4;

// The 512-byte block in front of an embedded volume: 16 copies of this pattern.
inline constexpr std::size_t kMarkerBlockSize = 512;
extern const std::array<std::uint8_t, 32> kMarkerPattern;
// True when `block` (512 bytes) is a whole marker block.
bool IsMarkerBlock(const std::uint8_t* block);
void FillMarkerBlock(std::uint8_t* block);

// Reads and writes integers in a volume's byte order.
class ByteOrder {
public:
    explicit ByteOrder(bool bigEndian = false) : big_(bigEndian) {}
    bool bigEndian() const { return big_; }

    std::uint16_t Get16(const std::uint8_t* p) const {
        return big_ ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t Get32(const std::uint8_t* p) const {
        return big_ ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                          std::uint32_t(p[2]) << 8 | p[3]
                    : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[1]) << 8 | p[0];
    }
    void Put16(std::uint8_t* p, std::uint16_t v) const {
        p[big_ ? 0 : 1] = std::uint8_t(v >> 8);
        p[big_ ? 1 : 0] = std::uint8_t(v);
    }
    void Put32(std::uint8_t* p, std::uint32_t v) const {
        for (int i = 0; i < 4; ++i) p[big_ ? 3 - i : i] = std::uint8_t(v >> (8 * i));
    }

private:
    bool big_;
};

// The sizes that follow from sector size, cluster shift, inode count and cluster
// count. Every count is recomputed here and compared with the stored superblock.
struct Geometry {
    std::uint32_t sectorSize = 0;         // S
    std::uint32_t clusterShift = 0;       // spc = 1 << shift
    std::uint32_t inodeCount = 0;         // N; inodes 1..N-1
    std::uint32_t clusterCount = 0;       // K
    std::uint32_t inodeBitmapSectors = 0; // I
    std::uint32_t clusterBitmapSectors = 0;  // B
    std::uint32_t inodeTableSectors = 0;     // T
    std::uint32_t firstDataCluster = 0;      // F
    std::uint32_t maxFileSize = 0;

    static Geometry Compute(std::uint32_t sectorSize, std::uint32_t clusterShift,
                            std::uint32_t inodeCount, std::uint32_t clusterCount);
    static std::uint32_t MaxFileSize(std::uint32_t sectorSize);

    std::uint32_t SectorsPerCluster() const { return 1u << clusterShift; }
    std::uint64_t ClusterBytes() const { return std::uint64_t(sectorSize) << clusterShift; }
    std::uint32_t InodesPerSector() const { return sectorSize / kInodeSize; }
    std::uint32_t EntriesPerIndirect() const { return sectorSize / 4; }
    std::uint32_t InodeBitmapStart() const { return 2; }
    std::uint32_t ClusterBitmapStart() const { return 2 + inodeBitmapSectors; }
    std::uint32_t InodeTableStart() const { return 2 + inodeBitmapSectors + clusterBitmapSectors; }
    std::uint64_t FirstDataSector() const { return std::uint64_t(firstDataCluster) << clusterShift; }
    // Sector and byte offset of inode n (1..N-1).
    std::uint32_t InodeSector(std::uint32_t n) const {
        return InodeTableStart() + (n - 1) / InodesPerSector();
    }
    std::uint32_t InodeOffset(std::uint32_t n) const {
        return (n - 1) % InodesPerSector() * kInodeSize;
    }
    bool IsDataCluster(std::uint32_t c) const { return c >= firstDataCluster && c < clusterCount; }
};

struct Superblock {
    std::uint32_t inodeCount = 0;
    std::uint32_t clusterCount = 0;
    std::uint16_t inodeBitmapSectors = 0;
    std::uint16_t clusterBitmapSectors = 0;
    std::uint32_t firstDataCluster = 0;
    std::uint32_t clusterShift = 0;
    std::uint32_t maxFileSize = 0;
    std::uint16_t magic = kMagic;
    std::uint8_t passwordLength = 0;
    std::uint8_t keyLength = 0;
    std::array<std::uint16_t, kSecretUnits> password{};  // masked
    std::array<std::uint16_t, kSecretUnits> dataKey{};   // masked
    std::uint16_t flags = 0;
    std::uint16_t growthStep = 0;

    // Decodes sector 1 (at least 168 bytes).
    static Superblock Decode(const std::uint8_t* sector, const ByteOrder& order);
    // Encodes into a zeroed sector.
    void Encode(std::uint8_t* sector, const ByteOrder& order) const;
    // The byte order told by the magic at byte 24; false when it is neither form.
    static bool DetectOrder(const std::uint8_t* sector, ByteOrder* order);
    // The basic sanity rule: bitmap sizes above 0 as signed 16-bit, counts above
    // 0, shift at most 4.
    bool BasicallyValid() const;
    // Whether the stored counts agree with those recomputed from N, K, S and the
    // shift (bitmaps, inode table, first data cluster, maximum file size, growth).
    bool Consistent(std::uint32_t sectorSize) const;
    Geometry MakeGeometry(std::uint32_t sectorSize) const {
        return Geometry::Compute(sectorSize, clusterShift, inodeCount, clusterCount);
    }
};

struct Inode {
    std::uint16_t mode = 0;
    std::uint16_t links = 0;
    std::uint16_t uid = 0;
    std::uint16_t gid = 0;
    std::uint32_t size = 0;
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;
    std::uint32_t ctime = 0;
    std::array<std::uint32_t, kDirectClusters> direct{};
    std::uint32_t single = 0;
    std::uint32_t dbl = 0;

    static Inode Decode(const std::uint8_t* p, const ByteOrder& order);
    void Encode(std::uint8_t* p, const ByteOrder& order) const;
    bool IsDirectory() const { return (mode & kModeTypeMask) == kModeDirectory; }
};

struct DirEntry {
    std::uint32_t inode = 0;
    std::array<char16_t, kNameUnits> name{};  // zero-filled after the name

    static DirEntry Decode(const std::uint8_t* p, const ByteOrder& order);
    void Encode(std::uint8_t* p, const ByteOrder& order) const;
    std::size_t NameLength() const;
};

// Fills sector 0 of a new volume.
void FillSignatureSector(std::uint8_t* sector, std::uint32_t sectorSize, const ByteOrder& order);

}  // namespace Brenmoor::ContainerFS
