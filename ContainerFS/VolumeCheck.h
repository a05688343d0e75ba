// The volume checker: reads an unmounted volume straight from its host file,
// apart from the library's cache and tables, and reports every disagreement
// between its superblock, bitmaps, inodes and directory tree.
//
// RawVolume is the checker's view of a host file: the whole file in memory,
// sectors deciphered on the way in and enciphered on the way out, so a test can
// also rewrite structures in place (e.g. convert a volume's byte order).
//
// Plain objects; not thread-safe; the volume must not be mounted for writing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ContainerFS/Layout.h"

namespace Brenmoor::ContainerFS {

class RawVolume {
public:
    // Loads `hostPath` (a volume at byte `base`). False with `error` set when the
    // file or its superblock cannot be read.
    bool Load(const std::u16string& hostPath, std::uint64_t base, std::string* error);
    // Writes the (changed) image back.
    bool Save(std::string* error);

    // A copy of volume sector `n`, deciphered; zeros beyond the host file.
    std::vector<std::uint8_t> ReadSector(std::uint64_t n) const;
    void WriteSector(std::uint64_t n, const std::vector<std::uint8_t>& data);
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

private:
    std::u16string path_;
    std::uint64_t base_ = 0;
    std::vector<std::uint8_t> file_;  // the whole host file
    std::vector<std::uint8_t> keystream_;
};

struct CheckReport {
    std::vector<std::string> problems;
    std::uint32_t files = 0;
    std::uint32_t directories = 0;
    std::uint32_t usedClusters = 0;  // data and indirect clusters of reachable inodes
    bool ok() const { return problems.empty(); }
    std::string Text() const;
};

// Checks the volume at `base` in `hostPath`.
CheckReport CheckVolume(const std::u16string& hostPath, std::uint64_t base = 0);

}  // namespace Brenmoor::ContainerFS
