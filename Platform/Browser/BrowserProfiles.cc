// Profile sweeps: over the protocol for our own running browsers, in the files for
// idle profiles.

#include "Platform/Browser/BrowserProfiles.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/DiskCache.h"
#include "Platform/Browser/LiveBrowsers.h"

namespace Brenmoor::Platform {
namespace {

using nlohmann::json;

// The cookie's URL as the filter sees it.
std::string CookieUrl(bool secure, std::string domain, const std::string& path) {
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    return (secure ? "https://" : "http://") + domain + path;
}

// Runs `live` on the profile's running browser of this process, else `idle` on its
// folder while holding the profile's lock; false when neither could run or failed.
bool SweepProfiles(const std::function<void(const LiveBrowser&)>& live,
                   const std::function<bool(const std::filesystem::path&)>& idle) {
    // One failed slot makes the result false but does not stop the sweep of the others. With no
    // slots the result is true.
    bool complete = true;
    for (int slot : ExistingProfileSlots()) {
        bool swept = false;
        try {
            bool visited = VisitLiveBrowserBySlot(slot, [&](const LiveBrowser& browser) {
                live(browser);
                // Set after `live` returns, so an exception from it leaves the slot counted as not
                // swept.
                swept = true;
            });
            if (!visited) {
                // `held` keeps the lock until `idle` has finished. If the slot cannot be acquired,
                // its files are left alone and it counts as not swept.
                ProfileSlot held = ProfileSlot::TryAcquire(slot);
                swept = held && idle(held.Dir());
            }
        } catch (const std::exception&) {
            swept = false;
        }
        complete = complete && swept;
    }
    return complete;
}

// A folder that does not exist is no error to remove_all, so an absent cache counts as removed.
bool RemoveFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return !error;
}

// Deletes the matching rows of an idle profile's cookie store.
bool DeleteStoredCookies(const std::filesystem::path& store, const std::string& filter) {
    std::error_code error;
    // A profile without a cookie store has nothing to delete and succeeds; failing to find out
    // whether it exists does not.
    if (!std::filesystem::exists(store, error)) return !error;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a store that vanishes after the check is not created anew as an
    // empty database.
    bool done = sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* statement = nullptr;
    // The chain stops at the first failing step. A locked database is retried for up to 2000 ms.
    // The filter is bound as a parameter, so quotes in it stay plain text, and instr looks for it
    // as a substring, without wildcards.
    done = done && sqlite3_busy_timeout(db, 2000) == SQLITE_OK &&
           sqlite3_prepare_v2(db,
                              "DELETE FROM cookies WHERE instr((CASE WHEN is_secure THEN "
                              "'https://' ELSE 'http://' END) || ltrim(host_key, '.') || path, "
                              "?1) > 0",
                              -1, &statement, nullptr) == SQLITE_OK &&
           sqlite3_bind_text(statement, 1, filter.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_DONE;
    // The statement goes first, since sqlite3_close refuses a connection with unfinalized
    // statements. Both calls also run after a failure: a null statement is accepted, and a failed
    // open can still leave a handle to release.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return done;
}

}  // namespace

bool ClearBrowserHttpCache(const std::string& filter) {
    // With a filter, both callbacks work on the cache files in the profile's folder, even for a
    // running browser. Without one, a running browser is asked to clear its own cache and an idle
    // profile loses the whole folder.
    if (!filter.empty()) {
        return SweepProfiles(
            [&](const LiveBrowser& browser) {
                // The callback returns nothing, so throwing is how it reports failure;
                // SweepProfiles catches it and goes on to the next slot.
                if (!DeleteCachedUrls(ProfileSlotDir(browser.slot), filter))
                    throw std::runtime_error("a cache entry could not be deleted");
            },
            [&](const std::filesystem::path& profile) {
                return DeleteCachedUrls(profile.string(), filter);
            });
    }
    return SweepProfiles(
        [](const LiveBrowser& browser) {
            browser.client->Call("Network.clearBrowserCache", json::object(), browser.session);
        },
        [](const std::filesystem::path& profile) {
            return RemoveFolder(profile / "Default" / "Cache");
        });
}

bool DeleteBrowserCookies(const std::string& filter) {
    return SweepProfiles(
        [&](const LiveBrowser& browser) {
            json cookies = browser.client->Call("Storage.getCookies")["cookies"];
            for (const json& cookie : cookies) {
                const std::string domain = cookie.value("domain", "");
                const std::string path = cookie.value("path", "");
                // The filter is a plain substring of the rebuilt URL, so an empty filter matches
                // at position 0 and selects every cookie.
                if (CookieUrl(cookie.value("secure", false), domain, path).find(filter) ==
                    std::string::npos) {
                    continue;
                }
                // The domain goes back as the browser reported it, leading dot included; the dot
                // is dropped for matching alone.
                browser.client->Call(
                    "Network.deleteCookies",
                    {{"name", cookie.value("name", "")}, {"domain", domain}, {"path", path}},
                    browser.session);
            }
        },
        [&](const std::filesystem::path& profile) {
            return DeleteStoredCookies(profile / "Default" / "Cookies", filter);
        });
}

}  // namespace Brenmoor::Platform
