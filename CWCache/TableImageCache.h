// CTableImageCache: the process-wide store of table file images read for
// reading, so that reading an unchanged table again needs no file read.
//
// An image is the whole file's bytes, never changed once stored: holders keep
// a consistent view however the table changes, and an image is freed when its
// last holder lets go. Each entry is kept for one file (its native path) with
// the version it was read at: the table lock's name and change count, read
// under the read lock, and the file's identity (device, inode, size,
// modification and change time). Find hands an image out only when all of
// them are equal to what the caller read under its own fresh read lock, so a
// commit of any process (it advances the count before it replaces the file),
// a file renamed over the table and a file written in place are each seen at
// the next reading. An image whose file was changed in the clock tick of its
// reading is not stored (its change time could stay the same through a later
// write).
//
// Memory is bounded: images together keep at most the byte limit, the least
// recently used going first, and a file above a quarter of it is never stored.
// Thread-safe: any thread may find, store and drop at any time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Brenmoor::CWCache {

struct TableImageVersion {
    std::string lockName;
    std::uint64_t changeCount = 0;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const TableImageVersion&) const = default;
};

using TableImage = std::shared_ptr<const std::string>;

class CTableImageCache {
public:
    static constexpr std::size_t kDefaultLimit = 48u << 20;

    explicit CTableImageCache(std::size_t limit = kDefaultLimit) : m_limit(limit) {}
    CTableImageCache(const CTableImageCache&) = delete;
    CTableImageCache& operator=(const CTableImageCache&) = delete;

    // The one cache of the process.
    static CTableImageCache& Shared();

    // The image of `path` stored at exactly `version`, or null.
    TableImage Find(const std::string& path, const TableImageVersion& version);
    // Whether an image of `size` bytes may be stored at all.
    bool Fits(std::uint64_t size) const { return size <= m_limit / 4; }
    // Keeps `image` as the entry of `path` (replacing any other), when it fits;
    // `settled`: the file was last changed before its reading began.
    void Store(const std::string& path, const TableImageVersion& version, TableImage image,
               bool settled);
    // Forgets the entry of `path` (its table was committed here).
    void Drop(const std::string& path);

    // Readings that found no image, and readings answered from one (for tests).
    std::uint64_t GetMisses() const;
    std::uint64_t GetHits() const;
    std::size_t GetBytes() const;

private:
    struct Entry {
        TableImageVersion version;
        TableImage image;
        std::list<std::string>::iterator recent;
    };
    void Remove(std::unordered_map<std::string, Entry>::iterator entry);

    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_recent;  // paths, the most recently used first
    std::size_t m_bytes = 0;
    std::uint64_t m_misses = 0;
    std::uint64_t m_hits = 0;
};

}  // namespace Brenmoor::CWCache
