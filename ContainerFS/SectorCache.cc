/*
 * Keeps a fixed set of sector buffers in two structures: hash chains find a buffer by its sector,
 * and the LRU list holds those without references. Get takes a buffer off the list, reusing one
 * from the head when the sector is not cached, and Release puts it back and may write it. Flush
 * writes changed buffers in sector order, also when an eviction meets a dirty head. Failures are
 * recorded in ioStatus, which is not reset here, so the owner has to clear it.
 */
#include "ContainerFS/SectorCache.h"

#include <algorithm>
#include <cstring>

namespace Brenmoor::ContainerFS {

namespace {

std::uint32_t HashBuckets(std::uint32_t buffers) {
    // The mask used in Lookup needs a power of two: 300 buffers give 256 buckets, 20 give 64 and
    // 2000 give 512.
    std::uint32_t n = 1;
    while (n * 2 <= buffers) n *= 2;
    return std::clamp<std::uint32_t>(n, 64, 512);
}

}  // namespace

// All data lies in one allocation cut into sectors. The lists keep pointers into buffers_, so that
// vector must not change size after this; hash_ must also be declared before hashMask_, which is
// computed from it.
SectorCache::SectorCache(SectorDevice* device, std::uint32_t sectorSize, std::uint32_t buffers,
                         bool writeThrough, bool writable)
    : device_(device),
      writeThrough_(writeThrough),
      writable_(writable),
      batch_(std::min<std::uint32_t>(buffers, 64)),
      buffers_(buffers),
      memory_(new std::uint8_t[std::size_t(buffers) * sectorSize]()),
      hash_(HashBuckets(buffers), nullptr),
      hashMask_(hash_.size() - 1) {
    for (std::uint32_t i = 0; i < buffers; ++i) {
        buffers_[i].data = memory_.get() + std::size_t(i) * sectorSize;
        LruPushTail(&buffers_[i]);
    }
}

SectorBuffer* SectorCache::Lookup(std::uint64_t sector) const {
    for (SectorBuffer* b = hash_[sector & hashMask_]; b != nullptr; b = b->hashNext) {
        if (b->sector == sector) return b;
    }
    return nullptr;
}

// Must run while b->sector still names the old sector, since that picks the chain. The inHash test
// keeps the walk from running off the end of a chain that lacks the buffer.
void SectorCache::Unhash(SectorBuffer* b) {
    if (!b->inHash) return;
    SectorBuffer** link = &hash_[b->sector & hashMask_];
    while (*link != b) link = &(*link)->hashNext;
    *link = b->hashNext;
    b->hashNext = nullptr;
    b->inHash = false;
}

void SectorCache::Hash(SectorBuffer* b, std::uint64_t sector) {
    b->sector = sector;
    SectorBuffer*& head = hash_[sector & hashMask_];
    b->hashNext = head;
    head = b;
    b->inHash = true;
}

void SectorCache::LruRemove(SectorBuffer* b) {
    (b->lruPrev ? b->lruPrev->lruNext : lruHead_) = b->lruNext;
    (b->lruNext ? b->lruNext->lruPrev : lruTail_) = b->lruPrev;
    b->lruPrev = b->lruNext = nullptr;
    --lruCount_;
}

void SectorCache::LruPushTail(SectorBuffer* b) {
    b->lruNext = nullptr;
    b->lruPrev = lruTail_;
    (lruTail_ ? lruTail_->lruNext : lruHead_) = b;
    lruTail_ = b;
    ++lruCount_;
}

void SectorCache::LruPushHead(SectorBuffer* b) {
    b->lruPrev = nullptr;
    b->lruNext = lruHead_;
    (lruHead_ ? lruHead_->lruPrev : lruTail_) = b;
    lruHead_ = b;
    ++lruCount_;
}

std::uint32_t SectorCache::FreeBufferCount() const { return lruCount_; }

SectorBuffer* SectorCache::TakeVictim() {
    SectorBuffer* b = lruHead_;
    if (b == nullptr) {
        ioStatus = kFailed;
        return nullptr;
    }
    if (b->dirty && b->valid) {
        // Writing everything at once turns one eviction into sorted, batched transfers and leaves
        // the buffers behind this one clean for the next evictions.
        Flush();
        // A buffer whose write failed keeps its data: take a clean one instead.
        while (b != nullptr && b->dirty && b->valid) b = b->lruNext;
        if (b == nullptr) {
            ioStatus = kFailed;
            return nullptr;
        }
    }
    // From here the buffer is in neither structure; Get hashes it again and holds it.
    LruRemove(b);
    Unhash(b);
    b->valid = false;
    b->dirty = false;
    return b;
}

bool SectorCache::WriteOne(SectorBuffer* b) {
    const std::uint8_t* data = b->data;
    if (!device_->WriteSectors(b->sector, 1, &data)) {
        ioStatus = kFailed;
        return false;
    }
    b->dirty = false;
    return true;
}

SectorBuffer* SectorCache::Get(std::uint64_t sector, Mode mode) {
    SectorBuffer* b = Lookup(sector);
    if (b != nullptr) {
        // Only the first holder takes the buffer off the LRU list, and a held buffer is thus out
        // of reach of TakeVictim.
        if (b->refs++ == 0) LruRemove(b);
    } else {
        b = TakeVictim();
        if (b == nullptr) return nullptr;
        Hash(b, sector);
        b->refs = 1;
    }
    if (mode == Mode::NoRead) {
        // NoRead declares the data good without reading it: the caller must fill the whole sector,
        // or a reused buffer's old bytes would pass for this one's.
        b->valid = true;
    } else if (mode == Mode::Read && !b->valid) {
        std::uint8_t* data = b->data;
        if (!device_->ReadSectors(sector, 1, &data)) {
            ioStatus = kFailed;
            // The buffer stays hashed but invalid, so the next Get in Read mode tries again; at
            // the head of the list it is also the first to be reused.
            if (--b->refs == 0) LruPushHead(b);
            return nullptr;
        }
        b->valid = true;
    }
    return b;
}

void SectorCache::Release(SectorBuffer* b, unsigned hint) {
    if (--b->refs == 0) {
        if (hint & kReuseFirst) {
            LruPushHead(b);
        } else {
            LruPushTail(b);
        }
    }
    if (!writable_ || !b->valid || !b->dirty) return;
    if (writeThrough_ || (hint & kWriteNow)) WriteOne(b);
}

bool SectorCache::ReadRun(std::vector<SectorBuffer*>& run) {
    bool ok = true;
    std::vector<std::uint8_t*> data;
    // With a batch of 64, a run of 150 goes as 64, 64 and 22. A failed batch leaves its own
    // buffers invalid, and the later ones are still tried.
    for (std::size_t i = 0; i < run.size(); i += batch_) {
        const std::size_t n = std::min<std::size_t>(batch_, run.size() - i);
        data.clear();
        for (std::size_t j = 0; j < n; ++j) data.push_back(run[i + j]->data);
        if (device_->ReadSectors(run[i]->sector, std::uint32_t(n), data.data())) {
            for (std::size_t j = 0; j < n; ++j) run[i + j]->valid = true;
        } else {
            ok = false;
        }
    }
    return ok;
}

SectorBuffer* SectorCache::ReadAhead(std::uint64_t sector, std::uint32_t count) {
    SectorBuffer* first = Get(sector, Mode::Probe);
    if (first == nullptr || first->valid) return first;
    std::vector<SectorBuffer*> run{first};
    // The count is tested before a buffer is taken, so reading ahead does not take the free list
    // below four.
    while (run.size() < count && FreeBufferCount() > 4) {
        SectorBuffer* b = Get(sector + run.size(), Mode::Probe);
        if (b == nullptr) break;
        if (b->valid) {
            Release(b, kData);
            break;
        }
        run.push_back(b);
    }
    // Sectors of the run beyond the requested one are a guess: a failure there is
    // not the caller's, so only the requested sector's own read counts.
    ReadRun(run);
    for (std::size_t i = 1; i < run.size(); ++i) Release(run[i], kData);
    if (!first->valid) {
        std::uint8_t* data = first->data;
        if (!device_->ReadSectors(sector, 1, &data)) {
            ioStatus = kFailed;
            Release(first, kReuseFirst);
            return nullptr;
        }
        first->valid = true;
    }
    return first;
}

bool SectorCache::Flush() {
    std::vector<SectorBuffer*> dirty;
    for (SectorBuffer& b : buffers_) {
        if (b.dirty && b.valid) dirty.push_back(&b);
    }
    std::sort(dirty.begin(), dirty.end(),
              [](const SectorBuffer* a, const SectorBuffer* b) { return a->sector < b->sector; });
    bool ok = true;
    std::vector<const std::uint8_t*> data;
    for (std::size_t i = 0; i < dirty.size();) {
        // One transfer per run of consecutive sectors, at most a batch long.
        std::size_t n = 1;
        // Dirty sectors 5, 6, 7 and 9 go as one transfer of three and one of a single sector.
        while (i + n < dirty.size() && n < batch_ && dirty[i + n]->sector == dirty[i]->sector + n) {
            ++n;
        }
        data.clear();
        for (std::size_t j = 0; j < n; ++j) data.push_back(dirty[i + j]->data);
        if (device_->WriteSectors(dirty[i]->sector, std::uint32_t(n), data.data())) {
            for (std::size_t j = 0; j < n; ++j) dirty[i + j]->dirty = false;
        } else {
            ok = false;
            ioStatus = kFailed;
        }
        i += n;
    }
    return ok;
}

void SectorCache::Invalidate() {
    // Changes are dropped unwritten. References and the LRU list stay as they are, so holders can
    // still release their buffers.
    for (SectorBuffer& b : buffers_) {
        Unhash(&b);
        b.valid = false;
        b.dirty = false;
    }
}

void SectorCache::Forget(std::uint64_t sector) {
    // The buffer keeps its hash entry; being invalid, it is read afresh by the next Get in Read
    // mode.
    if (SectorBuffer* b = Lookup(sector)) {
        b->valid = false;
        b->dirty = false;
    }
}

}  // namespace Brenmoor::ContainerFS
