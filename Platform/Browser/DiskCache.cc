/*
 * Walks the entry files of a profile's cache folder and takes the URL out of each one's key, to
 * list the URLs or to remove the files of the matching entries. Both public functions go through
 * ForEachEntry, which picks files by name and lets EntryUrl refuse them by content. Each call
 * reads the folder afresh.
 */
#include "Platform/Browser/DiskCache.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kEntryMagic = 0xfcfb6d1ba7725c30ULL;
constexpr size_t kHeaderSize = 24;  // magic, version, key length, key hash, padding
// The 8-byte magic and the 4-byte version come first: 8 + 4 = 12.
constexpr size_t kKeyLengthAt = 12;
constexpr char kEntrySuffix[] = "_0";

fs::path CacheFolder(const std::string& profileDir) {
    return fs::path(profileDir) / "Default" / "Cache" / "Cache_Data";
}

// Starts at the last byte, so 17 00 00 00 (hex) gives 23 whatever the host's byte order; count may
// be at most 8.
uint64_t LittleEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// The URL of the entry file `file` ("<hash>_0"); nullopt when it does not read as one.
std::optional<std::string> EntryUrl(const fs::path& file) {
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    unsigned char header[kHeaderSize];
    if (error || !in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    if (LittleEndian(header, 8) != kEntryMagic) return std::nullopt;
    const uint64_t keyLength = LittleEndian(header + kKeyLengthAt, 4);
    // Checked before the key is allocated: in a 66-byte file a key length of 1000 exceeds 66 - 24
    // = 42. The subtraction counts on the header read above, as a size under 24 would wrap.
    if (keyLength > size - kHeaderSize) return std::nullopt;
    std::string key(keyLength, '\0');
    if (!in.read(key.data(), static_cast<std::streamsize>(keyLength))) return std::nullopt;
    const size_t blank = key.rfind(' ');
    return blank == std::string::npos ? key : key.substr(blank + 1);
}

// Calls `visit` with the hash part of the name and the URL of each entry of the cache.
template <class Visit>
void ForEachEntry(const std::string& profileDir, Visit&& visit) {
    // Takes the failure to open the folder: a missing one gives an empty walk, not an exception.
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(CacheFolder(profileDir), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 2 || name.compare(name.size() - 2, 2, kEntrySuffix) != 0) continue;
        if (std::optional<std::string> url = EntryUrl(entry.path()))
            visit(name.substr(0, name.size() - 2), *url);
    }
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return text;
}

}  // namespace

std::vector<std::string> CachedUrls(const std::string& profileDir) {
    std::vector<std::string> urls;
    ForEachEntry(profileDir,
                 [&](const std::string&, const std::string& url) { urls.push_back(url); });
    return urls;
}

bool DeleteCachedUrls(const std::string& profileDir, const std::string& filter) {
    const std::string wanted = Lower(filter);
    // Collected first and removed after the walk, because removing files under an open directory
    // iterator leaves it unspecified which names it still yields.
    std::vector<std::string> hashes;
    ForEachEntry(profileDir, [&](const std::string& hash, const std::string& url) {
        if (Lower(url).find(wanted) != std::string::npos) hashes.push_back(hash);
    });
    bool deleted = true;
    for (const std::string& hash : hashes) {
        for (const char* part : {"_0", "_1", "_s"}) {
            std::error_code error;
            fs::remove(CacheFolder(profileDir) / (hash + part), error);
            // Removing a file that does not exist sets no error, so an entry without "_1" or "_s"
            // still counts as deleted. One failure makes the result false but does not stop the
            // remaining removals.
            deleted = deleted && !error;
        }
    }
    return deleted;
}

}  // namespace Brenmoor::Platform
