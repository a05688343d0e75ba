// A mounted volume: host file, superblock copy, sector cache, bitmaps, in-core
// inodes, open files and the user area (current directory, descriptors).
//
// Everything a volume holds is touched only under its lock (`lock`, re-entrant,
// taken by the exported functions). Operations deep inside report failures by
// throwing VolumeError; SectorRef and InodeRef give back what they hold however
// the operation ends. Sector buffers and in-core inodes are owned by the volume;
// the refs only borrow them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ContainerFS/Errors.h"
#include "ContainerFS/HostFile.h"
#include "ContainerFS/Layout.h"
#include "ContainerFS/SectorCache.h"

namespace Brenmoor::ContainerFS {

inline constexpr int kTableSize = 256;

struct CoreInode {
    std::uint32_t number = 0;
    std::uint32_t refs = 0;
    bool dirty = false;
    bool stampAccess = false;
    bool stampModify = false;
    bool stampChange = false;
    bool movedBySeek = false;
    Inode d;
};

struct OpenFile {
    int flags = 0;
    int refs = 0;
    CoreInode* inode = nullptr;
    std::uint32_t position = 0;
    std::uint8_t access = 0;  // 4 read, 2 write
};

// What a mounted volume keeps in memory of one directory, so that looking a name
// up, adding and removing an entry cost the same in a directory of 10 or 60,000
// entries. Built from the directory on first use and changed with every entry
// change; a directory whose change failed half-way is forgotten and read again.
struct FolderIndex {
    struct Slot {
        std::uint32_t index = 0;  // of the first used entry with the name
        std::uint32_t inode = 0;
    };
    std::unordered_map<std::u16string, Slot> byName;
    std::set<std::uint32_t> free;  // free entries among those counted
    std::uint32_t others = 0;      // used entries other than "." and ".."
    bool duplicates = false;       // a name in two entries (a damaged directory)
};

class Volume;

// Seconds since 1970-01-01 UTC, as the volume's time stamps keep them.
std::uint32_t UnixNow();

// A held sector buffer, released with its hint when the ref dies.
class SectorRef {
public:
    SectorRef() = default;
    SectorRef(Volume* volume, SectorBuffer* buffer, unsigned hint)
        : volume_(volume), buffer_(buffer), hint_(hint) {}
    SectorRef(SectorRef&& other) noexcept { *this = std::move(other); }
    SectorRef& operator=(SectorRef&& other) noexcept;
    ~SectorRef() { Release(); }

    std::uint8_t* data() const { return buffer_->data; }
    void MarkDirty() { buffer_->dirty = true; }
    void Release();

private:
    Volume* volume_ = nullptr;
    SectorBuffer* buffer_ = nullptr;
    unsigned hint_ = 0;
};

// A referenced in-core inode, put back when the ref dies.
class InodeRef {
public:
    InodeRef() = default;
    InodeRef(Volume* volume, CoreInode* inode) : volume_(volume), inode_(inode) {}
    InodeRef(InodeRef&& other) noexcept { *this = std::move(other); }
    InodeRef& operator=(InodeRef&& other) noexcept;
    ~InodeRef() { Reset(); }

    CoreInode* get() const { return inode_; }
    CoreInode* operator->() const { return inode_; }
    explicit operator bool() const { return inode_ != nullptr; }
    // Gives up ownership without putting the inode back.
    CoreInode* Detach() {
        CoreInode* i = inode_;
        inode_ = nullptr;
        return i;
    }
    void Reset();

private:
    Volume* volume_ = nullptr;
    CoreInode* inode_ = nullptr;
};

class Volume : public SectorDevice {
public:
    Volume() = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // ---- state (see the contract above) ----
    std::recursive_timed_mutex lock;
    std::chrono::milliseconds lockTimeout{60000};
    std::atomic<int> error{0};  // written without the lock on a lock time-out
    bool mounted = false;
    bool readOnly = false;
    HostFile host;
    std::u16string hostPath;
    Superblock sb;
    ByteOrder order;
    Geometry geo;
    std::unique_ptr<SectorCache> cache;
    std::vector<std::uint8_t> keystream;  // empty when the data is in the clear
    std::uint64_t firstCipherSector = ~0ull;

    std::array<CoreInode, kTableSize> inodes{};
    std::array<OpenFile, kTableSize> files{};
    std::array<int, kTableSize> descriptors{};  // index into files, -1 when free
    std::unordered_map<std::uint32_t, FolderIndex> folders;  // by directory inode
    void ForgetFolder(std::uint32_t number) { folders.erase(number); }
    CoreInode* root = nullptr;
    CoreInode* cwd = nullptr;
    std::uint16_t creationMask = 0xFFFF;

    // ---- sectors ----
    bool ReadSectors(std::uint64_t first, std::uint32_t count, std::uint8_t* const* data) override;
    bool WriteSectors(std::uint64_t first, std::uint32_t count,
                      const std::uint8_t* const* data) override;
    // A held sector; throws 28 when it cannot be had.
    SectorRef Sector(std::uint64_t sector, SectorCache::Mode mode, unsigned hint);
    SectorRef SectorAhead(std::uint64_t sector, std::uint32_t count);
    // Reads `count` sectors from `first` on straight into `dest`, past the cache
    // (none of them may be held by it); throws 28 when they cannot be read.
    void ReadDirect(std::uint64_t first, std::uint32_t count, std::uint8_t* dest);
    // Writes `count` sectors from `first` on straight from `source` to the host
    // file (none of them may be held by the cache); throws 28 when it fails.
    void WriteDirect(std::uint64_t first, std::uint32_t count, const std::uint8_t* source);
    // Zero-fills the sectors [first, first + count) through the cache.
    void ZeroSectors(std::uint64_t first, std::uint32_t count, unsigned hint);
    // Throws 28 when the last transfers failed (and clears the status).
    void CheckIo();
    // Throws 28 when a write of this operation failed, keeping the status: a step
    // that must follow earlier writes on the host file (a pointer after the bit it
    // uses, an entry after its inode) is not taken when they are not there.
    void Barrier() const;

    // ---- allocation ----
    // A new data cluster near `hintCluster` (0 = none); throws 28 (30 read-only).
    std::uint32_t AllocateCluster(std::uint32_t hintCluster);
    void FreeCluster(std::uint32_t cluster);
    // A new inode number; throws 23 (30 read-only).
    std::uint32_t AllocateInode();
    void FreeInode(std::uint32_t number);
    std::uint32_t CountUsedBits(bool clusters);
    // The number of the highest used cluster bit (0 when none).
    std::uint32_t HighestUsedCluster();
    void SetHostLength(std::uint64_t length) { hostLength_ = length; }
    std::uint64_t hostLength() const { return hostLength_; }

    // ---- inodes ----
    InodeRef Get(std::uint32_t number);
    InodeRef Hold(CoreInode* inode);  // one more reference to a held inode
    void Put(CoreInode* inode);
    void WriteInode(CoreInode* inode);
    void ApplyStamps(CoreInode* inode);
    void CheckInodeNumber(std::uint32_t number) const;
    void CheckCluster(std::uint32_t cluster) const;

    // ---- secrets ----
    void InstallKeystream(const std::u16string& clearKey);

    std::uint32_t Now() const { return UnixNow(); }

private:
    std::uint32_t AllocateBit(bool clusters, std::uint32_t startBit);
    bool GrowFor(std::uint32_t bit);

    std::vector<std::uint8_t> scratch_;
    std::uint32_t nextFreeCluster_ = 0;
    std::uint32_t nextFreeInode_ = 0;
    // Per bitmap sector: every 16-bit word before this index is full.
    std::vector<std::uint32_t> clusterWordFloor_;
    std::vector<std::uint32_t> inodeWordFloor_;
    std::uint64_t hostLength_ = 0;
};

}  // namespace Brenmoor::ContainerFS
