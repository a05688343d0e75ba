// The HTTP disk cache of a browser profile (the slots of Chromium.h), read and pruned in
// its files, with or without a browser running on the profile.
//
// Chromium keeps it in <profile>/Default/Cache/Cache_Data, one entry to a file named
// "<16 hex digits>_0" (the hash of the entry's key), which opens with a header (the magic
// number 0xfcfb6d1ba7725c30 in 8 bytes, then a version, the key's length and the key's
// hash in 4 bytes each, 4 bytes of padding) and the key. "<hash>_1" and "<hash>_s" hold
// more of the same entry. The key ends with the URL, after the words naming the cache's
// partition ("1/0/_dk_<site> <site> <url>"). The folder's index is only a hint to the
// browser: an entry whose files are gone is a miss, fetched again, also by a browser
// that runs.
//
// Files that do not read as an entry (no magic, a key longer than the file) are left
// alone. Thread-safe: no state.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The URLs of the entries in the profile's cache.
PLATFORM_API std::vector<std::string> CachedUrls(const std::string& profileDir);

// Deletes the entries of the profile's cache whose URL contains `filter` (UTF-8), ASCII
// letters compared without regard to case; whether every such entry's files went.
PLATFORM_API bool DeleteCachedUrls(const std::string& profileDir, const std::string& filter);

}  // namespace Brenmoor::Platform
