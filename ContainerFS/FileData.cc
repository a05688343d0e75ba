#include "ContainerFS/FileData.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Brenmoor::ContainerFS {

namespace {

enum class Make { Nothing, Data, Indirect };

std::uint32_t HintOf(const Volume& v, const CoreInode* inode) {
    return inode->d.direct[0] != 0 ? inode->d.direct[0] : v.geo.firstDataCluster;
}

// A new indirect block: a cluster whose sectors are all zero.
std::uint32_t NewIndirect(Volume& v, CoreInode* inode) {
    const std::uint32_t c = v.AllocateCluster(HintOf(v, inode));
    v.ZeroSectors(std::uint64_t(c) << v.geo.clusterShift, v.geo.SectorsPerCluster(),
                  SectorCache::kWriteNow);
    return c;
}

// Entry `index` of the indirect block in `block`; a zero entry is filled per `make`.
std::uint32_t IndirectEntry(Volume& v, CoreInode* inode, std::uint32_t block, std::uint32_t index,
                            Make make, bool* fresh) {
    SectorRef s = v.Sector(std::uint64_t(block) << v.geo.clusterShift, SectorCache::Mode::Read,
                           SectorCache::kWriteNow);
    std::uint32_t c = v.order.Get32(s.data() + 4 * index);
    v.CheckCluster(c);
    if (c == 0 && make != Make::Nothing) {
        if (make == Make::Data) {
            c = v.AllocateCluster(HintOf(v, inode));
            if (fresh) *fresh = true;
        } else {
            c = NewIndirect(v, inode);
        }
        v.order.Put32(s.data() + 4 * index, c);
        s.MarkDirty();
    }
    return c;
}

// The inode field of an indirect block, made when missing and asked for.
std::uint32_t InodeIndirect(Volume& v, CoreInode* inode, std::uint32_t& field, bool allocate) {
    v.CheckCluster(field);
    if (field == 0 && allocate) {
        field = NewIndirect(v, inode);
        inode->dirty = true;
    }
    return field;
}

}  // namespace

std::uint32_t MapCluster(Volume& v, CoreInode* inode, std::uint32_t index, bool allocate,
                         bool* fresh) {
    const std::uint32_t E = v.geo.EntriesPerIndirect();
    const Make make = allocate ? Make::Data : Make::Nothing;
    if (index < kDirectClusters) {
        std::uint32_t& c = inode->d.direct[index];
        v.CheckCluster(c);
        if (c == 0 && allocate) {
            c = v.AllocateCluster(HintOf(v, inode));
            inode->dirty = true;
            if (fresh) *fresh = true;
        }
        return c;
    }
    index -= kDirectClusters;
    if (index < E) {
        const std::uint32_t single = InodeIndirect(v, inode, inode->d.single, allocate);
        return single == 0 ? 0 : IndirectEntry(v, inode, single, index, make, fresh);
    }
    index -= E;
    if (index / E >= E) {
        if (allocate) Fail(kTooLarge);
        return 0;
    }
    const std::uint32_t dbl = InodeIndirect(v, inode, inode->d.dbl, allocate);
    if (dbl == 0) return 0;
    const std::uint32_t single =
        IndirectEntry(v, inode, dbl, index / E, allocate ? Make::Indirect : Make::Nothing, nullptr);
    return single == 0 ? 0 : IndirectEntry(v, inode, single, index % E, make, fresh);
}

namespace {

// The volume sector holding file sector `fileSector`, 0 for a hole.
std::uint64_t VolumeSector(Volume& v, CoreInode* inode, std::uint64_t fileSector, bool allocate,
                           bool* fresh) {
    const std::uint32_t shift = v.geo.clusterShift;
    const std::uint32_t c = MapCluster(v, inode, std::uint32_t(fileSector >> shift), allocate, fresh);
    if (c == 0) return 0;
    return (std::uint64_t(c) << shift) + (fileSector & ((1u << shift) - 1));
}

}  // namespace

std::uint64_t FileSectorToVolume(Volume& v, CoreInode* inode, std::uint64_t fileSector) {
    return VolumeSector(v, inode, fileSector, false, nullptr);
}

namespace {

std::uint32_t ReadAheadCount(Volume& v, CoreInode* inode, std::uint64_t fileSector,
                             std::uint32_t offset, std::uint32_t remaining) {
    const std::uint32_t S = v.geo.sectorSize;
    const std::uint64_t toEnd = (std::uint64_t(inode->d.size) + S - 1) / S - fileSector;
    std::uint64_t covered = (std::uint64_t(offset) + remaining + S - 1) / S;
    covered = std::min<std::uint64_t>(covered, v.cache->batchSize());
    if (!inode->movedBySeek) {
        covered = std::max<std::uint64_t>(covered, v.cache->bufferCount() < 50 ? 18 : 32);
    }
    return std::uint32_t(std::max<std::uint64_t>(1, std::min(toEnd, covered)));
}

// Clears every byte of the cluster that holds byte `size` from that byte on.
void ClearTail(Volume& v, CoreInode* inode, std::uint32_t size) {
    const std::uint32_t S = v.geo.sectorSize;
    const std::uint64_t clusterBytes = v.geo.ClusterBytes();
    if (size % clusterBytes == 0) return;
    const std::uint32_t c = MapCluster(v, inode, std::uint32_t(size / clusterBytes), false);
    if (c == 0) return;
    const std::uint64_t base = std::uint64_t(c) << v.geo.clusterShift;
    std::uint32_t k = std::uint32_t(size % clusterBytes / S);
    if (size % S != 0) {
        SectorRef s = v.Sector(base + k, SectorCache::Mode::Read, SectorCache::kData);
        std::memset(s.data() + size % S, 0, S - size % S);
        s.MarkDirty();
        ++k;
    }
    v.ZeroSectors(base + k, v.geo.SectorsPerCluster() - k, SectorCache::kData);
}

// Clears the sectors of a new cluster that the write in progress will not cover
// whole: its remaining bytes run from byte `from` to `to` of the file.
void PrepareFreshCluster(Volume& v, std::uint32_t cluster, std::uint64_t firstFileSector,
                         std::uint64_t from, std::uint64_t to) {
    const std::uint32_t S = v.geo.sectorSize;
    const std::uint64_t base = std::uint64_t(cluster) << v.geo.clusterShift;
    for (std::uint32_t k = 0; k < v.geo.SectorsPerCluster(); ++k) {
        const std::uint64_t start = (firstFileSector + k) * S;
        if (start >= from && start + S <= to) continue;
        v.ZeroSectors(base + k, 1, SectorCache::kData);
    }
}

}  // namespace

namespace {

// Large reads of whole sectors skip the cache: runs of consecutive volume sectors
// that the cache does not hold go straight from the host file into the caller's
// buffer. Returns the bytes so read at file byte `p` (0 when the cache path must
// take the next sector).
std::uint32_t ReadAround(Volume& v, CoreInode* inode, std::uint64_t p, std::uint8_t* out,
                         std::uint32_t remaining) {
    const std::uint32_t S = v.geo.sectorSize;
    if (p % S != 0 || remaining / S < v.cache->batchSize()) return 0;
    const std::uint64_t firstSector = p / S;
    const std::uint64_t first = VolumeSector(v, inode, firstSector, false, nullptr);
    const std::uint32_t wanted = remaining / S;
    const std::uint32_t mask = v.geo.SectorsPerCluster() - 1;
    std::uint32_t count = 0;
    while (count < wanted) {
        // One mapping per cluster: its sectors follow each other on the volume.
        if (count > 0 && ((firstSector + count) & mask) == 0 &&
            VolumeSector(v, inode, firstSector + count, false, nullptr) != first + count) {
            break;
        }
        if (first == 0 || v.cache->Holds(first + count)) break;
        ++count;
    }
    if (count == 0) return 0;
    v.ReadDirect(first, count, out);
    return count * S;
}

}  // namespace

std::uint32_t ReadData(Volume& v, CoreInode* inode, std::uint32_t position, std::uint8_t* buffer,
                       std::uint32_t length) {
    const std::uint32_t size = inode->d.size;
    if (position >= size) return 0;
    length = std::min(length, size - position);
    const std::uint32_t S = v.geo.sectorSize;
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint64_t p = std::uint64_t(position) + done;
        if (const std::uint32_t direct = ReadAround(v, inode, p, buffer + done, length - done)) {
            done += direct;
            continue;
        }
        const std::uint32_t offset = std::uint32_t(p % S);
        const std::uint32_t n = std::min(S - offset, length - done);
        const std::uint64_t vs = VolumeSector(v, inode, p / S, false, nullptr);
        if (vs == 0) {
            std::memset(buffer + done, 0, n);
        } else {
            SectorRef s = v.SectorAhead(vs, ReadAheadCount(v, inode, p / S, offset, length - done));
            std::memcpy(buffer + done, s.data() + offset, n);
        }
        done += n;
    }
    inode->stampAccess = true;
    inode->movedBySeek = false;
    return done;
}

namespace {

void WritePiece(Volume& v, CoreInode* inode, std::uint64_t p, const std::uint8_t* data,
                std::uint32_t n, std::uint64_t end, unsigned hint) {
    const std::uint32_t S = v.geo.sectorSize;
    const std::uint32_t offset = std::uint32_t(p % S);
    const std::uint64_t fileSector = p / S;
    bool fresh = false;
    const std::uint64_t vs = VolumeSector(v, inode, fileSector, true, &fresh);
    if (fresh) {
        const std::uint64_t first = fileSector & ~std::uint64_t(v.geo.SectorsPerCluster() - 1);
        PrepareFreshCluster(v, std::uint32_t(vs >> v.geo.clusterShift), first, p, end);
    }
    const bool whole = n == S;
    const bool pastEnd = fileSector * S >= inode->d.size;
    if (whole || (pastEnd && !fresh)) {
        SectorRef s = v.Sector(vs, SectorCache::Mode::NoRead, hint);
        if (!whole) std::memset(s.data(), 0, S);
        std::memcpy(s.data() + offset, data, n);
        s.MarkDirty();
    } else {
        SectorRef s = v.Sector(vs, SectorCache::Mode::Read, hint);
        std::memcpy(s.data() + offset, data, n);
        s.MarkDirty();
    }
}

// The write counterpart of ReadAround: a run of whole sectors, consecutive on the
// volume and not held by the cache, goes straight to the host file. Returns the
// bytes so written (0 when the cache path must take the next sector).
std::uint32_t WriteAround(Volume& v, CoreInode* inode, std::uint64_t p, const std::uint8_t* data,
                          std::uint32_t remaining, std::uint64_t end) {
    const std::uint32_t S = v.geo.sectorSize;
    if (p % S != 0 || remaining / S < v.cache->batchSize()) return 0;
    const std::uint64_t firstSector = p / S;
    const std::uint32_t mask = v.geo.SectorsPerCluster() - 1;
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    while (count < remaining / S) {
        const std::uint64_t fileSector = firstSector + count;
        if (count == 0 || (fileSector & mask) == 0) {
            bool fresh = false;
            const std::uint64_t vs = VolumeSector(v, inode, fileSector, true, &fresh);
            // The sectors of a new cluster that this write leaves alone are cleared.
            if (fresh) PrepareFreshCluster(v, std::uint32_t(vs >> v.geo.clusterShift), fileSector & ~std::uint64_t(mask), p, end);
            if (count == 0) first = vs;
            if (vs != first + count) break;
        }
        if (v.cache->Holds(first + count)) break;
        ++count;
    }
    if (count == 0) return 0;
    v.WriteDirect(first, count, data);
    return count * S;
}

}  // namespace

WriteOutcome WriteData(Volume& v, CoreInode* inode, std::uint32_t position,
                       const std::uint8_t* buffer, std::uint32_t length, unsigned hint) {
    WriteOutcome out;
    const std::uint32_t S = v.geo.sectorSize;
    const std::uint64_t end = std::uint64_t(position) + length;
    try {
        if (position > inode->d.size) ClearTail(v, inode, inode->d.size);
        while (out.written < length) {
            const std::uint64_t p = std::uint64_t(position) + out.written;
            if (hint == SectorCache::kData) {
                if (const std::uint32_t direct =
                        WriteAround(v, inode, p, buffer + out.written, length - out.written, end)) {
                    out.written += direct;
                    continue;
                }
            }
            const std::uint32_t n = std::min<std::uint32_t>(S - std::uint32_t(p % S), length - out.written);
            WritePiece(v, inode, p, buffer + out.written, n, end, hint);
            out.written += n;
        }
    } catch (const VolumeError& e) {
        out.error = e.code;
    }
    if (std::uint64_t(position) + out.written > inode->d.size) {
        inode->d.size = position + out.written;
        inode->dirty = true;
    }
    inode->stampModify = inode->stampChange = true;
    return out;
}

namespace {

// Collects the clusters an indirect block names for file clusters >= keep (its
// first entry stands for file cluster `base`; a nested block names blocks of E
// entries each). A block that lies wholly at or past `keep` is left as it is on
// disk: nothing will name it once its pointer is cleared. A block that keeps
// entries gets the others cleared. True when the block names no cluster any more.
bool UnmapIndirect(Volume& v, std::uint32_t block, std::uint64_t base, std::uint64_t keep,
                   bool nested, std::vector<std::uint32_t>* freed) {
    if (!v.geo.IsDataCluster(block)) return true;
    const std::uint32_t E = v.geo.EntriesPerIndirect();
    const bool whole = base >= keep;
    SectorRef s = v.Sector(std::uint64_t(block) << v.geo.clusterShift, SectorCache::Mode::Read,
                           SectorCache::kWriteNow);
    bool empty = true;
    for (std::uint32_t k = 0; k < E; ++k) {
        const std::uint32_t c = v.order.Get32(s.data() + 4 * k);
        if (c == 0) continue;
        const std::uint64_t first = nested ? base + std::uint64_t(k) * E : base + k;
        const bool drop = nested ? UnmapIndirect(v, c, first, keep, false, freed) : first >= keep;
        if (!drop) {
            empty = false;
            continue;
        }
        freed->push_back(c);
        if (!whole) {
            v.order.Put32(s.data() + 4 * k, 0);
            s.MarkDirty();
        }
    }
    return empty;
}

}  // namespace

std::vector<std::uint32_t> UnmapClusters(Volume& v, CoreInode* inode, std::uint32_t keep) {
    const std::uint32_t E = v.geo.EntriesPerIndirect();
    Inode& d = inode->d;
    std::vector<std::uint32_t> freed;
    for (std::uint32_t j = keep; j < kDirectClusters; ++j) {
        if (d.direct[j] == 0) continue;
        freed.push_back(d.direct[j]);
        d.direct[j] = 0;
        inode->dirty = true;
    }
    if (d.single != 0 && UnmapIndirect(v, d.single, kDirectClusters, keep, false, &freed)) {
        freed.push_back(d.single);
        d.single = 0;
        inode->dirty = true;
    }
    if (d.dbl != 0 && UnmapIndirect(v, d.dbl, std::uint64_t(kDirectClusters) + E, keep, true, &freed)) {
        freed.push_back(d.dbl);
        d.dbl = 0;
        inode->dirty = true;
    }
    return freed;
}

void FreeClusters(Volume& v, const std::vector<std::uint32_t>& clusters) {
    // A pointer that did not reach the host file may still name these clusters
    // there: leave them marked used (the next writable mount frees the leak).
    if (v.cache->ioStatus != SectorCache::kOk) return;
    for (std::uint32_t c : clusters) v.FreeCluster(c);
}

void TruncateData(Volume& v, CoreInode* inode, std::uint32_t size) {
    if (size >= inode->d.size) return;
    // The size is the switch: once it is written the file reads as cut, whatever
    // happens to the clusters past it.
    inode->d.size = size;
    v.WriteInode(inode);
    ClearTail(v, inode, size);
    const std::uint64_t clusterBytes = v.geo.ClusterBytes();
    const std::vector<std::uint32_t> freed =
        UnmapClusters(v, inode, std::uint32_t((size + clusterBytes - 1) / clusterBytes));
    v.WriteInode(inode);
    FreeClusters(v, freed);
}

}  // namespace Brenmoor::ContainerFS
