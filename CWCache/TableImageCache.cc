/*
 * Keeps a map from path to image and a list of paths in order of use, with a running byte total,
 * all behind one mutex. An entry holds the list position of its path, so a hit moves that path to
 * the front and a removal unlinks it without a search. Remove takes no lock itself: Store and Drop
 * call it with the mutex already held.
 */
#include "CWCache/TableImageCache.h"

#include <utility>

namespace Brenmoor::CWCache {

CTableImageCache& CTableImageCache::Shared() {
    static CTableImageCache cache;
    return cache;
}

TableImage CTableImageCache::Find(const std::string& path, const TableImageVersion& version) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_entries.find(path);
    if (found == m_entries.end() || !(found->second.version == version)) {
        ++m_misses;
        return nullptr;
    }
    ++m_hits;
    m_recent.splice(m_recent.begin(), m_recent, found->second.recent);
    return found->second.image;
}

void CTableImageCache::Store(const std::string& path, const TableImageVersion& version,
                             TableImage image, bool settled) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    // The old entry goes first, even if the new image is then refused, so a refused image leaves
    // the path without an entry.
    if (const auto old = m_entries.find(path); old != m_entries.end()) Remove(old);
    if (!settled || image == nullptr || !Fits(image->size())) return;
    m_bytes += image->size();
    m_recent.push_front(path);
    // The loop below ends before it reaches this entry, as one image takes at most a quarter of
    // the limit.
    m_entries.emplace(path, Entry{version, std::move(image), m_recent.begin()});
    while (m_bytes > m_limit) Remove(m_entries.find(m_recent.back()));
}

void CTableImageCache::Drop(const std::string& path) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    if (const auto entry = m_entries.find(path); entry != m_entries.end()) Remove(entry);
}

void CTableImageCache::Remove(std::unordered_map<std::string, Entry>::iterator entry) {
    m_bytes -= entry->second.image->size();
    m_recent.erase(entry->second.recent);
    m_entries.erase(entry);
}

std::uint64_t CTableImageCache::GetMisses() const {
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_misses;
}

std::uint64_t CTableImageCache::GetHits() const {
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_hits;
}

std::size_t CTableImageCache::GetBytes() const {
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_bytes;
}

}  // namespace Brenmoor::CWCache
