/*
 * Connects the sector cache to the host file, hands out clusters and inodes from two bitmaps and
 * shares the inodes in use among their holders. Sector returns a reference to a held buffer, and
 * the cache calls back into ReadSectors and WriteSectors, which apply the keystream from
 * firstCipherSector on. A bit is set before its cluster or inode is used and cleared after the
 * inode is, so that a failure between the two leaves a leak and not a double use. Put catches
 * errors and records them in the cache's ioStatus, which Barrier and CheckIo turn into failures.
 */
#include "ContainerFS/Volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ContainerFS/FileData.h"
#include "ContainerFS/Secrets.h"
#include "ContainerFS/VolumeRepair.h"
#include "Platform/Base/Log.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::ContainerFS {

// ---- refs ----------------------------------------------------------------------

SectorRef& SectorRef::operator=(SectorRef&& other) noexcept {
    if (this != &other) {
        // What this reference held goes back first, with its own hint. The source is emptied
        // afterwards so that one hold is not released twice.
        Release();
        volume_ = other.volume_;
        buffer_ = other.buffer_;
        hint_ = other.hint_;
        other.buffer_ = nullptr;
    }
    return *this;
}

void SectorRef::Release() {
    if (buffer_ != nullptr) volume_->cache->Release(buffer_, hint_);
    buffer_ = nullptr;
}

InodeRef& InodeRef::operator=(InodeRef&& other) noexcept {
    if (this != &other) {
        Reset();
        volume_ = other.volume_;
        inode_ = other.inode_;
        other.inode_ = nullptr;
    }
    return *this;
}

void InodeRef::Reset() {
    if (inode_ != nullptr) volume_->Put(inode_);
    inode_ = nullptr;
}

// ---- sector transfers --------------------------------------------------------------

bool Volume::ReadSectors(std::uint64_t first, std::uint32_t count, std::uint8_t* const* data) {
    const std::size_t S = geo.sectorSize;
    const std::size_t bytes = S * count;
    std::uint8_t* target = data[0];
    // The buffers of a run are scattered while the host read fills one block, so a run goes
    // through scratch_ and a single sector directly into its buffer.
    if (count > 1) {
        if (scratch_.size() < bytes) scratch_.resize(bytes);
        target = scratch_.data();
    }
    std::size_t done = 0;
    if (host.ReadAt(first * S, target, bytes, &done) != ERROR_SUCCESS || done != bytes) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (count > 1) std::memcpy(data[i], target + i * S, S);
        // Sectors before firstCipherSector are stored plain. The keystream starts anew with each
        // sector, so a sector can be read without its neighbours.
        if (first + i >= firstCipherSector) ApplyKeystream(data[i], keystream, S);
    }
    return true;
}

bool Volume::WriteSectors(std::uint64_t first, std::uint32_t count,
                          const std::uint8_t* const* data) {
    if (readOnly) return false;
    const std::size_t S = geo.sectorSize;
    const std::size_t bytes = S * count;
    // True when the last sector of the run is ciphered: with first 10, count 4 and the cipher
    // starting at 12, 14 > 12 holds, and only sectors 12 and 13 are XORed.
    const bool cipher = first + count > firstCipherSector;
    const std::uint8_t* source = data[0];
    // The copy keeps the cache's buffers plaintext; XORing in place would spoil data still in use.
    if (count > 1 || cipher) {
        if (scratch_.size() < bytes) scratch_.resize(bytes);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::memcpy(scratch_.data() + i * S, data[i], S);
            if (first + i >= firstCipherSector) ApplyKeystream(scratch_.data() + i * S, keystream, S);
        }
        source = scratch_.data();
    }
    std::size_t done = 0;
    if (host.WriteAt(first * S, source, bytes, &done) != ERROR_SUCCESS || done != bytes) {
        return false;
    }
    hostLength_ = std::max<std::uint64_t>(hostLength_, (first + count) * S);
    return true;
}

// Goes past the cache: the caller must take sectors the cache holds from there, as they may be
// newer than the host file.
void Volume::ReadDirect(std::uint64_t first, std::uint32_t count, std::uint8_t* dest) {
    const std::size_t S = geo.sectorSize;
    std::size_t done = 0;
    if (host.ReadAt(first * S, dest, S * count, &done) != ERROR_SUCCESS || done != S * count) {
        Fail(kNoSpace);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (first + i >= firstCipherSector) ApplyKeystream(dest + i * S, keystream, S);
    }
}

// Leaves the cache untouched, so a cached copy of these sectors is stale afterwards until the
// caller forgets it.
void Volume::WriteDirect(std::uint64_t first, std::uint32_t count, const std::uint8_t* source) {
    const std::size_t S = geo.sectorSize;
    if (readOnly) Fail(kReadOnly);
    if (first + count > firstCipherSector) {
        if (scratch_.size() < S * count) scratch_.resize(S * count);
        std::memcpy(scratch_.data(), source, S * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (first + i >= firstCipherSector) ApplyKeystream(scratch_.data() + i * S, keystream, S);
        }
        source = scratch_.data();
    }
    std::size_t done = 0;
    if (host.WriteAt(first * S, source, S * count, &done) != ERROR_SUCCESS || done != S * count) {
        Fail(kNoSpace);
    }
    hostLength_ = std::max<std::uint64_t>(hostLength_, (first + count) * S);
}

SectorRef Volume::Sector(std::uint64_t sector, SectorCache::Mode mode, unsigned hint) {
    SectorBuffer* b = cache->Get(sector, mode);
    if (b == nullptr) Fail(kNoSpace);
    return SectorRef(this, b, hint);
}

SectorRef Volume::SectorAhead(std::uint64_t sector, std::uint32_t count) {
    SectorBuffer* b = cache->ReadAhead(sector, count);
    if (b == nullptr) Fail(kNoSpace);
    return SectorRef(this, b, SectorCache::kData);
}

void Volume::ZeroSectors(std::uint64_t first, std::uint32_t count, unsigned hint) {
    for (std::uint32_t i = 0; i < count; ++i) {
        SectorRef s = Sector(first + i, SectorCache::Mode::NoRead, hint);
        std::memset(s.data(), 0, geo.sectorSize);
        s.MarkDirty();
    }
}

// Unlike CheckIo, leaves the status as it is, so a later check still sees the failure.
void Volume::Barrier() const {
    if (cache->ioStatus != SectorCache::kOk) Fail(kNoSpace);
}

void Volume::CheckIo() {
    if (cache->ioStatus != SectorCache::kOk) {
        cache->ioStatus = SectorCache::kOk;
        Fail(kNoSpace);
    }
}

// ---- bitmaps -----------------------------------------------------------------------

std::uint32_t Volume::AllocateBit(bool clusters, std::uint32_t startBit) {
    // Finds a clear bit from the word of startBit on, wrapping around, sets it and returns its
    // number; 0 tells the callers that none is free. The scan starts at a whole word, so the bit
    // may lie a little before startBit. The write-now hint sends the changed map sector to the
    // host file on release.
    const std::uint32_t S = geo.sectorSize;
    const std::uint32_t bitsPerSector = 8 * S;
    const std::uint32_t wordsPerSector = S / 2;
    // The first data cluster has bit 1, not 0, hence the extra 1 in the limit.
    const std::uint32_t limit = clusters ? geo.clusterCount - geo.firstDataCluster + 1 : geo.inodeCount;
    const std::uint32_t mapStart = clusters ? geo.ClusterBitmapStart() : geo.InodeBitmapStart();
    const std::uint32_t mapSectors = clusters ? geo.clusterBitmapSectors : geo.inodeBitmapSectors;
    std::vector<std::uint32_t>& floor = clusters ? clusterWordFloor_ : inodeWordFloor_;
    if (floor.size() != mapSectors) floor.assign(mapSectors, 0);
    if (startBit >= limit) startBit = 0;
    std::uint32_t sector = startBit / bitsPerSector;
    std::uint32_t word = startBit % bitsPerSector / 16;
    // One visit more than there are sectors: the start sector may have been entered in the middle,
    // and the last visit covers its words from the beginning.
    for (std::uint32_t visited = 0; visited <= mapSectors; ++visited) {
        // Words below the floor are known to be full. The floor may rise only when the scan began
        // at or below it, since otherwise the words in between were not looked at.
        const bool fromFloor = word <= floor[sector];
        word = std::max(word, floor[sector]);
        if (word < wordsPerSector) {
            SectorRef s = Sector(mapStart + sector, SectorCache::Mode::Read, SectorCache::kWriteNow);
            for (; word < wordsPerSector; ++word) {
                const std::uint16_t w = order.Get16(s.data() + 2 * word);
                if (w == 0xFFFF) continue;
                if (fromFloor) floor[sector] = word;
                // For w = 0x0007 the first clear bit is 3 and the word becomes 0x000F. In word 2
                // of map sector 1, with 512-byte sectors, that is bit 4096 + 32 + 3 = 4131.
                const std::uint32_t bitInWord = std::countr_one(w);
                const std::uint32_t bit = sector * bitsPerSector + word * 16 + bitInWord;
                // The tail of the last map sector has no cluster or inode behind it; the search
                // goes on at the first sector instead.
                if (bit >= limit) break;
                order.Put16(s.data() + 2 * word, std::uint16_t(w | (1u << bitInWord)));
                s.MarkDirty();
                return bit;
            }
            if (fromFloor && word == wordsPerSector) floor[sector] = wordsPerSector;
        }
        sector = sector + 1 < mapSectors ? sector + 1 : 0;
        word = 0;
    }
    return 0;
}

void Volume::FreeCluster(std::uint32_t cluster) {
    if (readOnly || !geo.IsDataCluster(cluster)) return;
    const std::uint32_t bit = cluster - geo.firstDataCluster + 1;
    const std::uint32_t bitsPerSector = 8 * geo.sectorSize;
    const std::uint32_t sector = bit / bitsPerSector;
    const std::uint32_t word = bit % bitsPerSector / 16;
    SectorRef s = Sector(geo.ClusterBitmapStart() + sector, SectorCache::Mode::Read,
                         SectorCache::kWriteNow);
    const std::uint16_t w = order.Get16(s.data() + 2 * word);
    order.Put16(s.data() + 2 * word, std::uint16_t(w & ~(1u << (bit % 16))));
    s.MarkDirty();
    // The floor list is empty until the first AllocateBit. After that it must drop to this word,
    // or the freed bit would be skipped.
    if (sector < clusterWordFloor_.size()) {
        clusterWordFloor_[sector] = std::min(clusterWordFloor_[sector], word);
    }
    nextFreeCluster_ = std::min(nextFreeCluster_, bit);
}

bool Volume::GrowFor(std::uint32_t bit) {
    const std::uint64_t clusterBytes = geo.ClusterBytes();
    // With first data cluster 10 and bit 5, the cluster is number 14 and the host file must be 15
    // clusters long.
    const std::uint64_t needed = (std::uint64_t(geo.firstDataCluster) + bit) * clusterBytes;
    if (hostLength_ >= needed) return true;
    // Grows by the whole step where it can and halves it when the host refuses: 8, 4, 2, 1. The
    // target does not fall below what is needed, and a refusal at 1 is final.
    for (std::uint32_t step = std::max<std::uint32_t>(sb.growthStep, 1);; step /= 2) {
        const std::uint64_t target = std::max(needed, hostLength_ + step * clusterBytes);
        if (host.Grow(target) == ERROR_SUCCESS) {
            hostLength_ = target;
            return true;
        }
        if (step == 1) return false;
    }
}

std::uint32_t Volume::AllocateCluster(std::uint32_t hintCluster) {
    if (readOnly) Fail(kReadOnly);
    const std::uint32_t F = geo.firstDataCluster;
    const bool fromVolumeHint = hintCluster == 0 || hintCluster == F || !geo.IsDataCluster(hintCluster);
    const std::uint32_t start = fromVolumeHint ? nextFreeCluster_ : hintCluster - F + 1;
    const std::uint32_t bit = AllocateBit(true, start);
    if (bit == 0) Fail(kNoSpace);
    // The bit must be on the host file before any pointer to the cluster is.
    if (cache->ioStatus != SectorCache::kOk || !GrowFor(bit)) {
        FreeCluster(F + bit - 1);
        Fail(kNoSpace);
    }
    // A search from a caller's hint says nothing about free clusters below it, so only one that
    // began at nextFreeCluster_ moves that mark.
    if (fromVolumeHint) nextFreeCluster_ = bit;
    return F + bit - 1;
}

std::uint32_t Volume::AllocateInode() {
    if (readOnly) Fail(kReadOnly);
    const std::uint32_t bit = AllocateBit(false, nextFreeInode_);
    if (bit == 0) Fail(kTableFull);
    if (cache->ioStatus != SectorCache::kOk) {
        FreeInode(bit);
        Fail(kNoSpace);
    }
    nextFreeInode_ = bit;
    return bit;
}

void Volume::FreeInode(std::uint32_t number) {
    if (readOnly || number == 0 || number >= geo.inodeCount) return;
    const std::uint32_t bitsPerSector = 8 * geo.sectorSize;
    const std::uint32_t sector = number / bitsPerSector;
    const std::uint32_t word = number % bitsPerSector / 16;
    SectorRef s = Sector(geo.InodeBitmapStart() + sector, SectorCache::Mode::Read,
                         SectorCache::kWriteNow);
    const std::uint16_t w = order.Get16(s.data() + 2 * word);
    order.Put16(s.data() + 2 * word, std::uint16_t(w & ~(1u << (number % 16))));
    s.MarkDirty();
    if (sector < inodeWordFloor_.size()) inodeWordFloor_[sector] = std::min(inodeWordFloor_[sector], word);
    nextFreeInode_ = std::min(nextFreeInode_, number);
}

std::uint32_t Volume::CountUsedBits(bool clusters) {
    const std::uint32_t start = clusters ? geo.ClusterBitmapStart() : geo.InodeBitmapStart();
    const std::uint32_t count = clusters ? geo.clusterBitmapSectors : geo.inodeBitmapSectors;
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        SectorRef s = Sector(start + i, SectorCache::Mode::Read, SectorCache::kWriteNow);
        for (std::uint32_t w = 0; w < geo.sectorSize / 2; ++w) {
            used += std::popcount(order.Get16(s.data() + 2 * w));
        }
    }
    return used;
}

// Returns a bit number, not a cluster number: if the last nonzero word is 0x0005, it has 13
// leading zeros and its top bit is 15 - 13 = 2. An empty map gives 0.
std::uint32_t Volume::HighestUsedCluster() {
    for (std::uint32_t i = geo.clusterBitmapSectors; i-- > 0;) {
        SectorRef s = Sector(geo.ClusterBitmapStart() + i, SectorCache::Mode::Read,
                             SectorCache::kWriteNow);
        for (std::uint32_t w = geo.sectorSize / 2; w-- > 0;) {
            const std::uint16_t v = order.Get16(s.data() + 2 * w);
            if (v != 0) return i * 8 * geo.sectorSize + w * 16 + 15 - std::countl_zero(v);
        }
    }
    return 0;
}

// ---- in-core inodes ----------------------------------------------------------------

void Volume::CheckInodeNumber(std::uint32_t number) const {
    // Numbers come from directory entries on disk: a damaged volume must not steer
    // reads and writes outside the inode table.
    if (number == 0 || number >= geo.inodeCount) Fail(kInvalid);
}

void Volume::CheckCluster(std::uint32_t cluster) const {
    // 0 passes because it stands for a pointer that names no cluster.
    if (cluster == 0 || geo.IsDataCluster(cluster)) return;
    LogVolume(*this, EVENTLOG_ERROR_TYPE,
              "a file names cluster " + std::to_string(cluster) + ", outside the data area: the volume is damaged");
    Fail(kNoSpace);
}

InodeRef Volume::Get(std::uint32_t number) {
    CheckInodeNumber(number);
    CoreInode* freeSlot = nullptr;
    // An inode in use has one slot that its holders share, so a change made by one is seen by the
    // others. The loop goes on past a free slot because the inode may be held further along.
    for (CoreInode& slot : inodes) {
        if (slot.refs > 0 && slot.number == number) {
            ++slot.refs;
            return InodeRef(this, &slot);
        }
        if (slot.refs == 0) freeSlot = &slot;
    }
    if (freeSlot == nullptr) Fail(kTableFull);
    // Read before the slot is cleared: if this fails, the slot is still free and unchanged.
    SectorRef s = Sector(geo.InodeSector(number), SectorCache::Mode::Read, SectorCache::kWriteNow);
    *freeSlot = CoreInode{};
    freeSlot->number = number;
    freeSlot->d = Inode::Decode(s.data() + geo.InodeOffset(number), order);
    freeSlot->refs = 1;
    return InodeRef(this, freeSlot);
}

InodeRef Volume::Hold(CoreInode* inode) {
    ++inode->refs;
    return InodeRef(this, inode);
}

void Volume::ApplyStamps(CoreInode* inode) {
    if (readOnly) {
        inode->stampAccess = inode->stampModify = inode->stampChange = false;
        return;
    }
    const std::uint32_t now = Now();
    if (inode->stampAccess) inode->d.atime = now;
    if (inode->stampChange) inode->d.ctime = now;
    if (inode->stampModify) inode->d.mtime = now;
    if (inode->stampAccess || inode->stampChange || inode->stampModify) inode->dirty = true;
    inode->stampAccess = inode->stampModify = inode->stampChange = false;
}

void Volume::WriteInode(CoreInode* inode) {
    ApplyStamps(inode);
    if (readOnly) {
        inode->dirty = false;
        return;
    }
    SectorRef s = Sector(geo.InodeSector(inode->number), SectorCache::Mode::Read,
                         SectorCache::kWriteNow);
    inode->d.Encode(s.data() + geo.InodeOffset(inode->number), order);
    s.MarkDirty();
    inode->dirty = false;
}

void Volume::Put(CoreInode* inode) {
    // Runs from destructors: failures are left in the cache's I/O status.
    try {
        // Giving back the last reference to an inode without links deletes it. Mode 0 marks one
        // already cleared, so its clusters are not freed a second time.
        if (inode->refs == 1 && inode->d.links == 0 && !readOnly && inode->d.mode != 0) {
            // The inode, cleared, reaches the host file before its clusters and its
            // own bit are freed.
            const std::vector<std::uint32_t> freed = UnmapClusters(*this, inode, 0);
            inode->d.mode = 0;
            inode->d.size = 0;
            WriteInode(inode);
            FreeClusters(*this, freed);
            // After a failed write the old inode may still be on disk, so its bit stays set: a
            // leaked inode is mended by a later writable mount, while a freed number could be
            // given out again.
            if (cache->ioStatus == SectorCache::kOk) FreeInode(inode->number);
            ForgetFolder(inode->number);
        }
        if (inode->refs == 1 && (inode->dirty || inode->stampAccess || inode->stampModify ||
                                 inode->stampChange)) {
            WriteInode(inode);
        }
    } catch (const VolumeError&) {
        cache->ioStatus = SectorCache::kFailed;
    }
    // Dropped last, and after a failure too: until here the slot counts as held, so Get cannot
    // give it to another inode during the write.
    --inode->refs;
}

// ---- secrets and time ----------------------------------------------------------------

void Volume::InstallKeystream(const std::u16string& clearKey) {
    keystream = BuildKeystream(clearKey, geo.sectorSize);
    firstCipherSector = geo.FirstDataSector();
}

std::uint32_t UnixNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    LONGLONG seconds = 0;
    LONG nanoseconds = 0;
    Platform::FileTimeToUnixTime(ft, &seconds, &nanoseconds);
    // As unsigned 32-bit seconds the value wraps in 2106; reading it as signed would bring that
    // forward to 2038.
    return std::uint32_t(seconds);
}

}  // namespace Brenmoor::ContainerFS
