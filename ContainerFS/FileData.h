// The content of a file (or directory) on a volume: mapping file clusters to
// volume clusters through the inode's direct entries and its single- and
// double-indirect blocks, and reading, writing and cutting the bytes.
//
// Invariant kept here: the bytes of a file's clusters beyond its size are zero, so
// extending a file (by a write past its end or a size change) always reads zeros.
// Functions run under the volume's lock and throw VolumeError.
#pragma once

#include <cstdint>
#include <vector>

#include "ContainerFS/Volume.h"

namespace Brenmoor::ContainerFS {

// The volume cluster of file cluster `index`; 0 for a hole. With `allocate` a hole
// gets a new cluster (its content not yet cleared: *fresh tells) and missing
// indirect blocks are made; an index beyond the double-indirect range -> 27.
std::uint32_t MapCluster(Volume& v, CoreInode* inode, std::uint32_t index, bool allocate,
                         bool* fresh = nullptr);

// The volume sector that holds file sector `fileSector`, 0 for a hole.
std::uint64_t FileSectorToVolume(Volume& v, CoreInode* inode, std::uint64_t fileSector);

// Reads up to `length` bytes at `position` (never beyond the size); the count.
std::uint32_t ReadData(Volume& v, CoreInode* inode, std::uint32_t position, std::uint8_t* buffer,
                       std::uint32_t length);

// Writes `length` bytes at `position`. What was written before a failure stays
// and the size covers it; `error` is then set and the count says how much landed.
struct WriteOutcome {
    std::uint32_t written = 0;
    int error = 0;
};
// Directory contents pass SectorCache::kWriteNow as `hint`, file data kData.
WriteOutcome WriteData(Volume& v, CoreInode* inode, std::uint32_t position,
                       const std::uint8_t* buffer, std::uint32_t length,
                       unsigned hint = SectorCache::kData);

// Takes every cluster of the file from file cluster `keep` on out of its mapping
// (and the indirect blocks that no longer name any) and returns them, still marked
// used. Changed indirect blocks are written; the inode is left to the caller, who
// writes it and only then frees the clusters, so no pointer on the host file ever
// names a cluster marked free.
std::vector<std::uint32_t> UnmapClusters(Volume& v, CoreInode* inode, std::uint32_t keep);
// Frees clusters whose pointers are gone from the host file; nothing when a write
// of this operation failed (the clusters leak instead).
void FreeClusters(Volume& v, const std::vector<std::uint32_t>& clusters);

// Cuts the file to `size` (when smaller) and clears the cut-off bytes: the new size
// is written first, then the pointers, then the clusters are freed.
void TruncateData(Volume& v, CoreInode* inode, std::uint32_t size);

}  // namespace Brenmoor::ContainerFS
