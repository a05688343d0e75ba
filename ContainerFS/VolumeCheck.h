// The volume checker: walks a volume's directory tree from the root and reports
// every disagreement between its superblock, bitmaps, inodes and directories.
// It runs on an unmounted volume (RawVolume, the whole host file read apart from
// the library's cache and tables) and, at every writable mount, on the volume
// being mounted, whose repairs it guides (VolumeRepair.h).
//
// RawVolume also lets a test rewrite structures in place (e.g. convert a
// volume's byte order, or damage it).
//
// Plain objects; not thread-safe; a RawVolume's volume must not be mounted for
// writing.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ContainerFS/Layout.h"

namespace Brenmoor::ContainerFS {

// Sectors of a volume, read through some host-file view.
class VolumeReader {
public:
    virtual ~VolumeReader() = default;
    // A copy of volume sector `n`, deciphered; zeros beyond the host file.
    virtual std::vector<std::uint8_t> ReadSector(std::uint64_t n) const = 0;

    Inode ReadInode(std::uint32_t n) const;
    // Every cluster a file names, indirect blocks included (`indirect` tells
    // which are), in tree order; `dataByIndex` maps file cluster -> cluster.
    void FileClusters(const Inode& inode, std::vector<std::uint32_t>* all,
                      std::vector<std::uint32_t>* indirect,
                      std::map<std::uint32_t, std::uint32_t>* dataByIndex) const;
    // The content of a file, `size` bytes, holes as zeros.
    std::vector<std::uint8_t> ReadFile(const Inode& inode) const;
    bool BitSet(bool clusters, std::uint32_t bit) const;

    Superblock sb;
    ByteOrder order;
    Geometry geo;
};

class RawVolume : public VolumeReader {
public:
    // Loads `hostPath` (a volume at byte `base`). False with `error` set when the
    // file or its superblock cannot be read.
    bool Load(const std::u16string& hostPath, std::uint64_t base, std::string* error);
    // Writes the (changed) image back.
    bool Save(std::string* error);

    std::vector<std::uint8_t> ReadSector(std::uint64_t n) const override;
    void WriteSector(std::uint64_t n, const std::vector<std::uint8_t>& data);

private:
    std::u16string path_;
    std::uint64_t base_ = 0;
    std::vector<std::uint8_t> file_;  // the whole host file
    std::vector<std::uint8_t> keystream_;
};

struct CheckReport {
    std::vector<std::string> problems;  // the first 50 found
    // Something was found that no repair can mend without guessing (a cluster
    // named twice, a number outside its table or area, a broken directory):
    // such a volume is not mounted for writing.
    bool damaged = false;
    // Problems other than leaks (space or inodes marked used that nothing
    // reachable uses, link counts above the entries, clusters past a size): a
    // bit clear under something in use, a link count below its entries.
    std::uint32_t unsafe = 0;
    std::uint32_t files = 0;
    std::uint32_t directories = 0;
    std::uint32_t usedClusters = 0;  // data and indirect clusters of reachable inodes
    bool ok() const { return problems.empty(); }
    std::string Text() const;
};

// What the inodes reachable from the root use, as the checker found it.
struct VolumeUsage {
    std::set<std::uint32_t> clusters;  // data and indirect clusters
    std::set<std::uint32_t> inodes;
    // Inodes whose link count disagrees with the entries naming them: the count
    // the entries give.
    std::map<std::uint32_t, std::uint16_t> links;
    // Inodes that name clusters past their size (a write or cut cut short).
    std::vector<std::uint32_t> pastSize;
};

// The bitmap a volume's usage gives, a 16-bit word at a time: bit 0 always set,
// cluster c as bit c - firstDataCluster + 1, inode n as bit n. Reading it costs a
// search per word rather than a lookup per bit, which matters for a bitmap with
// far more bits than a small volume uses.
class UsedBitmap {
public:
    UsedBitmap(const VolumeUsage& usage, const Geometry& geo, bool clusters);
    // Bits firstBit .. firstBit + 15 (bit b of the word is firstBit + b).
    std::uint16_t Word(std::uint32_t firstBit) const;
    // Whether the bitmap sector `bytes` (`size` bytes from bit firstBit) and these bits
    // are both all clear: the common case, settled without a look at each word.
    bool BothClear(std::uint32_t firstBit, const std::uint8_t* bytes, std::uint32_t size) const;

private:
    std::vector<std::uint32_t> bits_;  // ascending
};

CheckReport CheckVolume(const VolumeReader& volume, VolumeUsage* usage = nullptr);
// Checks the volume at `base` in `hostPath`.
CheckReport CheckVolume(const std::u16string& hostPath, std::uint64_t base = 0);

}  // namespace Brenmoor::ContainerFS
