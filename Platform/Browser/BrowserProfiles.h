// Sweeps over this user's browser profiles (the slots of Chromium.h): the HTTP cache
// and the cookies of every profile.
//
// A profile whose browser runs in this process is swept over the protocol; one with no
// browser is swept in its files (the cache folders; the cookie store, an SQLite table)
// while this process holds its lock; one whose lock another process holds cannot be
// reached and leaves the sweep incomplete. The protocol empties a cache only as a whole,
// so the entries of some URLs are deleted in the cache's files (DiskCache.h) also while
// the profile's browser runs. Each function returns true when every
// profile was swept; what was deleted stays deleted either way. Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// Deletes the HTTP cache entries whose URL contains `filter` (UTF-8; ASCII letters
// compared without regard to case) from every profile; an empty filter empties the whole
// cache. Cookies are kept.
PLATFORM_API bool ClearBrowserHttpCache(const std::string& filter);

// Deletes the cookies whose URL (scheme + domain + path, "https://" for a secure
// cookie, the domain without its leading dot) contains `filter` (UTF-8, case-sensitive);
// an empty filter deletes every cookie.
PLATFORM_API bool DeleteBrowserCookies(const std::string& filter);

}  // namespace Brenmoor::Platform
