// The sector cache of one volume: a fixed set of sector buffers found through a
// power-of-two hash table, with an LRU list of the buffers nobody holds.
//
// A buffer is held (reference count > 0) from Get to Release. Its data is always
// plaintext; the device enciphers on the way to the host file. With write-through
// every released buffer that changed is written at once; with delayed write only
// those released with the write-now hint are, and the rest wait for eviction or
// Flush. A buffer that was only read is never written back.
// A buffer whose write fails stays dirty, so nothing reported as written is
// dropped; the failure is kept in ioStatus for the operation to report.
//
// Owned by its volume; used under the volume's lock only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Brenmoor::ContainerFS {

// Where the cache reads and writes sectors: runs of consecutive sectors.
class SectorDevice {
public:
    virtual ~SectorDevice() = default;
    // Each returns true when every sector of the run moved whole.
    virtual bool ReadSectors(std::uint64_t first, std::uint32_t count, std::uint8_t* const* data) = 0;
    virtual bool WriteSectors(std::uint64_t first, std::uint32_t count,
                              const std::uint8_t* const* data) = 0;
};

struct SectorBuffer {
    SectorBuffer* lruPrev = nullptr;
    SectorBuffer* lruNext = nullptr;
    SectorBuffer* hashNext = nullptr;
    std::uint64_t sector = 0;
    bool inHash = false;
    bool valid = false;
    bool dirty = false;
    std::uint32_t refs = 0;
    std::uint8_t* data = nullptr;
};

class SectorCache {
public:
    enum class Mode { Read, NoRead, Probe };
    enum Hint : unsigned { kData = 0, kWriteNow = 1, kReuseFirst = 2, kSuperblock = 3 };
    enum IoStatus { kOk = 0, kFailed = -1, kShort = -104 };

    SectorCache(SectorDevice* device, std::uint32_t sectorSize, std::uint32_t buffers,
                bool writeThrough, bool writable);
    SectorCache(const SectorCache&) = delete;
    SectorCache& operator=(const SectorCache&) = delete;

    // A held buffer for `sector`, or null when no buffer is free or (Read) the
    // sector cannot be read; ioStatus tells which.
    SectorBuffer* Get(std::uint64_t sector, Mode mode);
    void Release(SectorBuffer* buffer, unsigned hint);
    // Reads `count` sectors from `sector` on in one run where they are not cached
    // (as many as buffers allow), then returns the first one held.
    SectorBuffer* ReadAhead(std::uint64_t sector, std::uint32_t count);
    // Whether the cache holds valid data of `sector` (which must then be read
    // from the cache, not the host: it may be newer).
    bool Holds(std::uint64_t sector) const {
        const SectorBuffer* b = Lookup(sector);
        return b != nullptr && b->valid;
    }
    // Writes every dirty buffer; false when one could not be written.
    bool Flush();
    // Forgets every buffer (after the host file was replaced or reloaded).
    void Invalidate();
    // Forgets one sector without writing it (the caller rewrote it on the host).
    void Forget(std::uint64_t sector);

    std::uint32_t bufferCount() const { return std::uint32_t(buffers_.size()); }
    std::uint32_t batchSize() const { return batch_; }
    int ioStatus = kOk;
    bool writeThrough() const { return writeThrough_; }

private:
    SectorBuffer* Lookup(std::uint64_t sector) const;
    void Unhash(SectorBuffer* b);
    void Hash(SectorBuffer* b, std::uint64_t sector);
    void LruRemove(SectorBuffer* b);
    void LruPushTail(SectorBuffer* b);
    void LruPushHead(SectorBuffer* b);
    SectorBuffer* TakeVictim();
    bool WriteOne(SectorBuffer* b);
    bool ReadRun(std::vector<SectorBuffer*>& run);
    std::uint32_t FreeBufferCount() const;

    SectorDevice* device_;
    bool writeThrough_;
    bool writable_;
    std::uint32_t batch_;
    std::vector<SectorBuffer> buffers_;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::vector<SectorBuffer*> hash_;
    std::uint64_t hashMask_;
    SectorBuffer* lruHead_ = nullptr;
    SectorBuffer* lruTail_ = nullptr;
    std::uint32_t lruCount_ = 0;
};

}  // namespace Brenmoor::ContainerFS
