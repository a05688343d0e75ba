// CQueryResultCache: the store behind the cache server: a fixed number of slots,
// each holding one text value under a text key, the values packed into a block
// pool (CFixedBuffer) of the configured size. Keys are found through their CRC-32
// and compared exactly (ordinal, case-sensitive). When slots or blocks run out the
// least recently used entries are evicted; entries also leave by absolute expiry
// (counted from storing) and sliding expiry (counted from the last store or hit).
// A sweep of every slot for expired entries runs at most once per expire interval,
// inside Set and Remove; a found entry is tested whenever it is looked up.
//
// Size: fixed at Configure from the registry (REG_DWORD values under
// kQueryResultCacheKey in HKEY_LOCAL_MACHINE): BufferSize (bytes, default 65,536, at most
// 1 GiB), SlotCount (default 1, 0 becomes 1, at most one slot per block),
// LockTimeout (ms, default 10, held to 10..10,000), ExpireInterval (ms, default
// 10,000). A missing value is logged as a warning, as is a value held to a limit.
//
// Time: spans are measured on the store's clock, by default a monotonic one, so a
// change of the wall clock neither expires every entry nor keeps them all; callers
// turn wall-clock dates into spans before they store (CCache::Set).
//
// Locking: Set, Get and Remove take the user's named mutex "ZOR5_QueryResultCache"
// for at most the lock time-out; not getting it is silent (nothing stored, not
// found, nothing removed). Clear and GetProperty take none. Errors are XError 8965
// (handle out of range) and 8975 (integrity of the slot table, maps or pool).
//
// Thread-safety: every operation runs under the store's own lock (taken
// before the named mutex; only the key's hash is computed before it), so threads
// of one process may call it at once; a Get also moves its entry in the recency
// order, so reads do not share the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/OleAuto.h"
#include "Plinth/CCrossProcessLock.h"
#include "Plinth/CFileTime.h"
#include "Plinth/CFileTimeSpan.h"
#include "ZORMemory/CFixedBuffer.h"

namespace Brenmoor::ZORMemory {

// The registry key of the cache server's settings (under HKEY_LOCAL_MACHINE).
inline constexpr const WCHAR* kQueryResultCacheKey =
    u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache";

// Where Get puts a value it found: called under the store's lock with the value's
// size in bytes (its terminator included), it returns room for that many bytes,
// into which the value is copied before Get returns. It must not call the store.
using ValueSink = std::function<void*(size_t bytes)>;

struct CacheExpiry {
    bool hasAbsolute = false;
    CoreLibrary::CFileTimeSpan absolute;  // time to live from storing
    bool hasSliding = false;
    CoreLibrary::CFileTimeSpan sliding;  // time to live from the last access
};

class CQueryResultCache {
public:
    using Clock = std::function<CoreLibrary::CFileTime()>;
    static constexpr DWORD kMaxBufferSize = 1u << 30;

    // The monotonic clock the server uses.
    static CoreLibrary::CFileTime MonotonicNow();

    explicit CQueryResultCache(Clock clock = &MonotonicNow);
    ~CQueryResultCache();
    CQueryResultCache(const CQueryResultCache&) = delete;
    CQueryResultCache& operator=(const CQueryResultCache&) = delete;

    // Reads the settings and builds the empty store; counters start again at 0.
    void Configure();
    // Has the memory of the values backed, so that storing touches no fresh page;
    // runs (without the store's lock) beside any operation but Configure, until done
    // or `stop` is set.
    void Populate(const std::atomic<bool>& stop) const { pool_.Populate(stop); }

    // Stores `value` (length characters; copied once, into the pool) under `key`
    // unless the key is present and unexpired, the value does not fit the buffer or
    // the mutex is not obtained. Null key or value: nothing.
    void Set(const WCHAR* key, size_t keyLength, const WCHAR* value, size_t length,
             const CacheExpiry& expiry);
    // True when found, the value (UTF-16 text and its terminator) copied to where
    // `sink` says.
    bool Get(const WCHAR* key, size_t keyLength, const ValueSink& sink);
    void Remove(const WCHAR* key, size_t keyLength);
    void Clear();
    // Fills *value with the named counter (any letter case); false for another name,
    // *value untouched.
    bool GetProperty(const WCHAR* name, VARIANT* value) const;

    // Settings in force and the state, for tests and the server's own checks.
    DWORD BufferSize() const { return bufferSize_; }
    DWORD SlotCount() const { return static_cast<DWORD>(slots_.size()); }
    DWORD LockTimeout() const { return lockTimeout_; }
    CoreLibrary::CFileTimeSpan ExpireInterval() const { return expireInterval_; }
    size_t BlockCount() const { return pool_.BlockCount(); }
    struct State {
        size_t usedSlots, freeSlots, hashEntries, hitEntries;
        uint64_t memoryUsage, freeSpace;
    };
    State Inspect() const;

private:
    struct Slot {
        uint32_t hash = 0;
        std::u16string key;
        CoreLibrary::CFileTime created;
        CoreLibrary::CFileTime lastAccess;
        LONG useCount = 0;
        LONG handle = -1;
        uint64_t accessNumber = 0;
        CacheExpiry expiry;
    };
    class MutexHold;
    // The store's lock: held for microseconds, so a thread that finds it taken tries
    // again for a moment before it sleeps; on a busy machine a sleeping waiter may
    // wait milliseconds for a processor once the lock is free.
    class Lock {
    public:
        void lock() {
            for (int i = 0; i < kTries; ++i) {
                if (mutex_.try_lock()) return;
                Pause();
            }
            mutex_.lock();
        }
        bool try_lock() { return mutex_.try_lock(); }
        void unlock() { mutex_.unlock(); }

    private:
        static constexpr int kTries = 200;
        static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::mutex mutex_;
    };

    void TakeTime() { now_ = clock_(); }
    bool Expired(const Slot& slot) const;
    void PerformExpirations();
    // The slot of an unexpired entry of `key`, or -1 (an expired one is released).
    long FindQuery(uint32_t hash, std::u16string_view key);
    bool MakeRoom(uint64_t needed);
    void StoreValue(size_t index, uint32_t hash, std::u16string_view key, const WCHAR* value,
                    uint64_t bytes, const CacheExpiry& expiry);
    void ReleaseResult(size_t index);
    void Touch(size_t index);

    mutable Lock lock_;
    Clock clock_;
    DWORD bufferSize_ = 0;
    DWORD lockTimeout_ = 10;
    CoreLibrary::CFileTimeSpan expireInterval_;
    std::vector<Slot> slots_;
    CFixedBuffer pool_;
    CFixedStack<size_t> freeSlots_;
    std::multimap<uint32_t, size_t> hashMap_;
    std::map<uint64_t, size_t> hitMap_;
    uint64_t accessCounter_ = 0;
    uint64_t memoryUsage_ = 0;
    size_t usedSlots_ = 0;
    uint64_t peakMemoryUsage_ = 0;
    size_t peakSlotCount_ = 0;
    uint64_t hitCount_ = 0;
    uint64_t requestCount_ = 0;
    CoreLibrary::CFileTime now_;
    CoreLibrary::CFileTime lastSweep_;
    std::unique_ptr<CoreLibrary::CCrossProcessLock> mutex_;
};

// CRC-32 (reflected 0xEDB88320, initial and final complement) of the key's
// UTF-16LE bytes.
uint32_t KeyHash(std::u16string_view key);

}  // namespace Brenmoor::ZORMemory
