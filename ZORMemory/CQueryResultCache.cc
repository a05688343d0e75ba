// The query-result store; see CQueryResultCache.h.

#include "ZORMemory/CQueryResultCache.h"

#include <zlib.h>

#include <algorithm>

#include "Platform/Text/Format.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"

namespace Brenmoor::ZORMemory {

using CoreLibrary::CActivity;
using CoreLibrary::CCWEventLogBridge;
using CoreLibrary::CFileTime;
using CoreLibrary::CFileTimeSpan;
using CoreLibrary::CRegistryEx;
using CoreLibrary::XError;

namespace {

// Keeps text values under text keys in a fixed number of slots; each used slot holds the pool
// handle of its value. A key's CRC leads through the hash map to the slot, while a second map,
// ordered by access number, gives the least recently used slot to evict. Each map has one entry
// per used slot. Set, Get and Remove hash the key, take the object's lock, then wait a limited
// time for the named mutex and do nothing if they don't get it. Configure must run first, as it
// sizes slots and pool.
constexpr const WCHAR* kMutexName = u"ZOR5_QueryResultCache";

void Warn(const std::u16string& text) { CCWEventLogBridge::_Warning(text.c_str(), nullptr, 0); }

// One REG_DWORD setting, its default (with a warning) when missing.
DWORD ReadSetting(const WCHAR* name, DWORD defaultValue) {
    DWORD value = defaultValue;
    if (!CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, kQueryResultCacheKey, name, &value,
                                    defaultValue)) {
        Warn(Platform::Format(u"No '%s' entry for query result caching", name));
    }
    return value;
}

// Caps a setting and warns, so a value set too high still gives a working store.
DWORD Limited(const WCHAR* name, DWORD value, DWORD limit) {
    if (value <= limit) return value;
    Warn(Platform::Format(u"'%s' entry for query result caching is above %u; %u is used", name,
                          limit, limit));
    return limit;
}

// A file time counts units of 100 nanoseconds, 10000 to the millisecond; the default interval of
// 10000 ms becomes 100000000.
CFileTimeSpan Milliseconds(uint64_t ms) {
    LARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<LONGLONG>(ms) * 10000;
    return CFileTimeSpan(ticks);
}

}  // namespace

// Different keys may share a hash, so FindQuery compares the full key as well.
uint32_t KeyHash(std::u16string_view key) {
    // UTF-16LE whatever the host's order, so the hash is the same everywhere.
    uLong crc = crc32(0L, Z_NULL, 0);
    // The size is even and each character adds two bytes, so the buffer is exactly full after 256
    // characters and the equality test below cannot be skipped over.
    BYTE buffer[512];
    size_t filled = 0;
    for (char16_t unit : key) {
        buffer[filled++] = static_cast<BYTE>(unit);
        buffer[filled++] = static_cast<BYTE>(unit >> 8);
        if (filled == sizeof buffer) {
            crc = crc32(crc, buffer, static_cast<uInt>(filled));
            filled = 0;
        }
    }
    // Adds the remainder; with none left, a length of 0 leaves the CRC unchanged.
    return static_cast<uint32_t>(crc32(crc, buffer, static_cast<uInt>(filled)));
}

// Holds the store's named mutex for one operation, when obtained in time.
class CQueryResultCache::MutexHold {
public:
    // held_ is initialised from the parameter and stays false for a null mutex, so the destructor
    // releases only what was obtained.
    MutexHold(CoreLibrary::CCrossProcessLock* mutex, DWORD timeout)
        : mutex_(mutex), held_(mutex && mutex->Lock(timeout)) {}
    ~MutexHold() {
        if (!held_) return;
        // An exception leaving a destructor would end the process, so none gets out.
        try {
            mutex_->Release();
        } catch (...) {  // a failed release closed the handle; the next Lock fails quietly
        }
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    bool held() const { return held_; }

private:
    CoreLibrary::CCrossProcessLock* mutex_;
    bool held_;
};

// Counts from system start, so setting the wall clock neither expires entries nor prolongs them.
CFileTime CQueryResultCache::MonotonicNow() {
    LARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<LONGLONG>(GetTickCount64()) * 10000;
    return CFileTime() + CFileTimeSpan(ticks);
}

CQueryResultCache::CQueryResultCache(Clock clock) : clock_(std::move(clock)) {}

CQueryResultCache::~CQueryResultCache() = default;

void CQueryResultCache::Configure() {
    std::lock_guard guard(lock_);
    bufferSize_ = Limited(u"BufferSize", ReadSetting(u"BufferSize", 65536), kMaxBufferSize);
    DWORD slots = ReadSetting(u"SlotCount", 1);
    // Kept between 10 and 10000 ms, so a setting of 0 still waits briefly and a huge one cannot
    // block a call for long.
    lockTimeout_ = std::clamp<DWORD>(ReadSetting(u"LockTimeout", 10), 10, 10000);
    expireInterval_ = Milliseconds(ReadSetting(u"ExpireInterval", 10000));

    // 64-bit: a buffer size near 4 GiB must not wrap to no blocks at all.
    uint64_t blocks =
        (uint64_t{bufferSize_} + CFixedBuffer::kBlockSize - 1) / CFixedBuffer::kBlockSize;
    // Every value takes at least one block: more slots than blocks are never used.
    slots = std::max<DWORD>(
        Limited(u"SlotCount", slots, static_cast<DWORD>(std::max<uint64_t>(blocks, 1))), 1);

    slots_.assign(slots, Slot{});
    // The pool gets one handle per slot, so a free slot implies a free handle.
    pool_.Configure(CFixedBuffer::kBlockSize, static_cast<size_t>(blocks), slots);
    freeSlots_.Reset(slots);
    freeSlots_.Fill();
    hashMap_.clear();
    hitMap_.clear();
    accessCounter_ = memoryUsage_ = peakMemoryUsage_ = hitCount_ = requestCount_ = 0;
    usedSlots_ = peakSlotCount_ = 0;
    // Created once and kept when the store is configured again.
    if (!mutex_) mutex_ = std::make_unique<CoreLibrary::CCrossProcessLock>(kMutexName);
    TakeTime();
    // The first sweep is due one full interval from now.
    lastSweep_ = now_;
}

// Sliding expiry runs from the last access, absolute expiry from creation, and either one is
// enough. The comparison is strict: with a sliding time of 1000 ms, an entry last used at 5000 is
// valid at 6000 and expired at 6001. A free slot has a use count of 0 and does not expire.
bool CQueryResultCache::Expired(const Slot& slot) const {
    if (slot.useCount < 1) return false;
    if (slot.expiry.hasSliding && now_ - slot.lastAccess > slot.expiry.sliding) return true;
    return slot.expiry.hasAbsolute && now_ - slot.created > slot.expiry.absolute;
}

// Scans all slots, so it does so at most once per interval. An expired entry that it has not
// reached yet is still not served, because FindQuery tests expiry itself.
void CQueryResultCache::PerformExpirations() {
    if (now_ - lastSweep_ < expireInterval_) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (Expired(slots_[i])) ReleaseResult(i);
    }
    lastSweep_ = now_;
}

// Expects the lock held and now_ current. An expired match is released here and reported as
// missing, so a Set that follows can store the key afresh.
long CQueryResultCache::FindQuery(uint32_t hash, std::u16string_view key) {
    auto [first, last] = hashMap_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        size_t index = it->second;
        if (slots_[index].key != key) continue;
        if (Expired(slots_[index])) {
            ReleaseResult(index);
            // Must leave the loop: the release has erased the map entry that the iterator points
            // to.
            return -1;
        }
        return static_cast<long>(index);
    }
    return -1;
}

// Takes a slot out of the pool and both maps, then frees it. A free slot or an index out of range
// is ignored, which lets Clear call it for each index.
void CQueryResultCache::ReleaseResult(size_t index) {
    CActivity activity("CQueryResultCache::ReleaseResult");
    try {
        if (index >= slots_.size() || slots_[index].useCount < 1) return;
        Slot& slot = slots_[index];
        // Read before the delete, which sets the pool's length for this handle to 0.
        uint64_t length = pool_.Length(slot.handle);
        activity.SetAction("Release buffer");
        pool_.Delete(slot.handle);
        activity.SetAction("Buffer released");
        memoryUsage_ -= length;
        // Lowered before the maps are checked, as their sizes are compared with the new count.
        --usedSlots_;
        slot.useCount = 0;
        slot.handle = -1;
        slot.key.clear();
        activity.SetAction("Remove hash key map entry");
        auto [first, last] = hashMap_.equal_range(slot.hash);
        // Slots with equal hashes share this range, so the entry is picked by slot index, not by
        // hash alone.
        auto entry = std::find_if(first, last, [&](const auto& e) { return e.second == index; });
        if (entry == last) throw XError(8975, u"Integrity error free hash key map entry");
        hashMap_.erase(entry);
        if (hashMap_.size() != usedSlots_)
            throw XError(8975, u"Integrity error hash key map entry count");
        activity.SetAction("Remove hit map entry");
        if (hitMap_.erase(slot.accessNumber) != 1)
            throw XError(8975, u"Integrity error free hit map entry");
        if (hitMap_.size() != usedSlots_)
            throw XError(8975, u"Integrity errror hit map entry count");
        activity.SetAction("Push free slot");
        freeSlots_.Push(index);
        if (freeSlots_.Count() != slots_.size() - usedSlots_)
            throw XError(8975, u"Free slots stack size mismatch");
    }
    CW_CATCH_INNER(activity)
}

// Evicts from the oldest access number upward until a slot and enough blocks are free. A value
// larger than the whole buffer is refused first, since it would otherwise empty the store for
// nothing.
bool CQueryResultCache::MakeRoom(uint64_t needed) {
    if (needed > bufferSize_) return false;
    // Free space counts whole blocks: a value of 5000 bytes needs two, so with one block free,
    // 4096 is below 5000 and eviction goes on.
    while ((freeSlots_.Count() == 0 || pool_.FreeSpace() < needed) && !hitMap_.empty())
        ReleaseResult(hitMap_.begin()->second);
    return usedSlots_ < slots_.size();
}

// Fills the slot and the pool but neither map; Set adds those entries and the used count
// afterwards. The slot must already be popped from the free stack.
void CQueryResultCache::StoreValue(size_t index, uint32_t hash, std::u16string_view key,
                                   const WCHAR* value, uint64_t bytes, const CacheExpiry& expiry) {
    LONG handle = -1;
    // The byte count includes the terminator, which the pool writes itself, so the source needs no
    // terminating zero and is read for two bytes less.
    if (pool_.FreeSpace() >= bytes) handle = pool_.Set(value, bytes - sizeof(WCHAR), sizeof(WCHAR));
    if (handle == -1) throw XError(8975, u"Invalid buffer handle");
    Slot& slot = slots_[index];
    slot.handle = handle;
    memoryUsage_ += bytes;
    slot.expiry = expiry;
    slot.created = slot.lastAccess = now_;
    slot.useCount = 1;
    slot.key.assign(key);
    slot.hash = hash;
}

void CQueryResultCache::Set(const WCHAR* key, size_t keyLength, const WCHAR* value, size_t length,
                            const CacheExpiry& expiry) {
    CActivity activity("CQueryResultCache::Set");
    CActivity main("main", &activity);
    try {
        if (!key || !value) return;
        main.SetAction("Generate hash key");
        const std::u16string_view keyText(key, keyLength);
        const uint32_t hash = KeyHash(keyText);  // before the lock: it needs nothing shared
        std::lock_guard guard(lock_);
        // Declared after the guard and so destroyed before it: the named mutex is released while
        // the object's lock is still held.
        MutexHold hold(mutex_.get(), lockTimeout_);
        if (!hold.held()) return;
        TakeTime();
        main.SetAction("Perform expirations");
        PerformExpirations();
        main.SetAction("Find query");
        // The first value stored under a key stays until it expires, is removed or is evicted; a
        // second Set changes neither the value nor its access time.
        if (FindQuery(hash, keyText) != -1) return;
        // Two bytes per character plus the terminator: 3 characters need 8 bytes. Widening first
        // keeps the product from wrapping.
        uint64_t needed = 2 * uint64_t{length} + 2;
        main.SetAction("Find free slot");
        if (!MakeRoom(needed)) return;
        size_t index = freeSlots_.Pop();
        main.SetAction("Set value");
        StoreValue(index, hash, keyText, value, needed, expiry);
        main.SetAction("Insert hash key");
        hashMap_.emplace(hash, index);
        ++usedSlots_;
        main.SetAction("Add to hit map");
        slots_[index].accessNumber = accessCounter_;
        // Numbers are handed out in rising order, so the newest entry sorts last and eviction
        // starts at the other end.
        hitMap_.emplace(accessCounter_++, index);
        peakMemoryUsage_ = std::max(peakMemoryUsage_, memoryUsage_);
        peakSlotCount_ = std::max(peakSlotCount_, usedSlots_);
    }
    CW_CATCH_INNER(main)
}

// Marks a hit and makes the entry the most recently used. If entries hold numbers 0, 1 and 2, a
// hit on 0 renumbers it to 3, and 1 becomes the next to be evicted.
void CQueryResultCache::Touch(size_t index) {
    Slot& slot = slots_[index];
    ++hitCount_;
    slot.lastAccess = now_;
    ++slot.useCount;
    // The entry's node moves to the newest place: no allocation under the lock.
    auto node = hitMap_.extract(slot.accessNumber);
    if (node.empty()) throw XError(8975, u"Integrity error free hit map entry");
    slot.accessNumber = node.key() = accessCounter_++;
    // The new number is the highest so far, so the end is the right hint and the insert needs no
    // search.
    hitMap_.insert(hitMap_.end(), std::move(node));
}

// Looks the key up, renews its access and copies the value to where the sink says. The sink is
// given the size in bytes, terminator included, and runs with both locks held, so it should be
// quick and must not call back into the store.
bool CQueryResultCache::Get(const WCHAR* key, size_t keyLength, const ValueSink& sink) {
    CActivity activity("CQueryResultCache::Get");
    CActivity main("main", &activity);
    try {
        if (!key) return false;
        main.SetAction("Generate hash key");
        const std::u16string_view keyText(key, keyLength);
        const uint32_t hash = KeyHash(keyText);
        std::lock_guard guard(lock_);
        MutexHold hold(mutex_.get(), lockTimeout_);
        if (!hold.held()) return false;
        // Counted once the mutex is held, so a call that timed out is no request, while a miss is
        // a request without a hit.
        ++requestCount_;
        TakeTime();
        main.SetAction("Find query");
        long index = FindQuery(hash, keyText);
        if (index < 0) return false;
        main.SetAction("Update hit map");
        Touch(static_cast<size_t>(index));
        main.SetAction("Get result");
        const LONG handle = slots_[index].handle;
        return pool_.Get(handle, sink(pool_.Length(handle)));
    }
    CW_CATCH_INNER(main)
}

// An unknown key is no error. A sweep that is due runs first and may already have released the
// entry, in which case the lookup finds nothing.
void CQueryResultCache::Remove(const WCHAR* key, size_t keyLength) {
    CActivity activity("CQueryResultCache::Remove");
    try {
        if (!key) return;
        activity.SetAction("Generate hash key");
        const std::u16string_view keyText(key, keyLength);
        const uint32_t hash = KeyHash(keyText);
        std::lock_guard guard(lock_);
        // Bounded like Set and Get: a holder of the mutex must not stall the server.
        MutexHold hold(mutex_.get(), lockTimeout_);
        if (!hold.held()) return;
        activity.SetAction("Perform expirations");
        PerformExpirations();
        long index = FindQuery(hash, keyText);
        if (index >= 0) ReleaseResult(static_cast<size_t>(index));
    }
    CW_CATCH_INNER(activity)
}

// Empties the slots but leaves the peaks and the request and hit counts standing. It takes the
// object's lock and not the named mutex, so it does not depend on a timeout.
void CQueryResultCache::Clear() {
    CActivity activity("CQueryResultCache::Clear");
    try {
        std::lock_guard guard(lock_);
        for (size_t i = 0; i < slots_.size(); ++i) ReleaseResult(i);
        TakeTime();
        lastSweep_ = now_;
    }
    CW_CATCH_INNER(activity)
}

// Peaks are returned as 32-bit integers, the two counters as decimal text. Names match in any
// ASCII case; an unknown one gives false and leaves the variant untouched.
bool CQueryResultCache::GetProperty(const WCHAR* name, VARIANT* value) const {
    CActivity activity("CQueryResultCache::GetProperty");
    CActivity main("main", &activity);
    try {
        if (!name) return false;
        std::lock_guard guard(lock_);
        auto is = [name](std::u16string_view known) {
            return Platform::EqualsNoCaseAscii(name, known);
        };
        auto text = [value](uint64_t number) {
            std::string digits = std::to_string(number);
            value->vt = VT_BSTR;
            // The string passes to the caller, who frees it by clearing the variant.
            value->bstrVal = SysAllocString(std::u16string(digits.begin(), digits.end()).c_str());
            if (!value->bstrVal) throw XError(8975, u"Out of memory");
        };
        if (is(u"PeakMemoryUsage") || is(u"PeakSlotCount")) {
            value->vt = VT_I4;
            value->lVal =
                static_cast<LONG>(is(u"PeakSlotCount") ? peakSlotCount_ : peakMemoryUsage_);
        } else if (is(u"RequestCount")) {
            text(requestCount_);
        } else if (is(u"HitCount")) {
            text(hitCount_);
        } else {
            return false;
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

// Reads all figures under one lock, so they belong to the same moment and can be checked against
// each other.
CQueryResultCache::State CQueryResultCache::Inspect() const {
    std::lock_guard guard(lock_);
    return State{usedSlots_,     freeSlots_.Count(), hashMap_.size(),
                 hitMap_.size(), memoryUsage_,       pool_.FreeSpace()};
}

}  // namespace Brenmoor::ZORMemory
