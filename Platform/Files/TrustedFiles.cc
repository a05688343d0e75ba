#include "Platform/Files/TrustedFiles.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "Platform/Files/WideFolders.h"

namespace Brenmoor::Platform {

namespace {

// This user's private group (see the header), or nothing when the user has none.
std::optional<std::uint32_t> FindPrivateGroup() {
    char buffer[16384];
    struct passwd user {};
    struct passwd* foundUser = nullptr;
    if (::getpwuid_r(::geteuid(), &user, buffer, sizeof buffer / 2, &foundUser) != 0 ||
        foundUser == nullptr)
        return std::nullopt;
    struct group group {};
    struct group* foundGroup = nullptr;
    if (::getgrgid_r(user.pw_gid, &group, buffer + sizeof buffer / 2, sizeof buffer / 2,
                     &foundGroup) != 0 ||
        foundGroup == nullptr)
        return std::nullopt;
    const bool own = std::string_view(group.gr_name) == user.pw_name &&
                     (group.gr_mem == nullptr || group.gr_mem[0] == nullptr);
    return own ? std::optional<std::uint32_t>(group.gr_gid) : std::nullopt;
}

bool IsPrivateGroup(std::uint32_t group) {
    static const std::optional<std::uint32_t> own = FindPrivateGroup();
    return own == group;
}

std::string Mode(unsigned permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777);
    return text;
}

DWORD ResolveError(int error) {
    return error == ENOENT ? ERROR_FILE_NOT_FOUND
                           : (error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(error));
}

// UntrustedBecause for the user `self`.
std::string Untrusted(const FileInfo& info, uid_t self) {
    if (info.owner != self && info.owner != 0)
        return "belongs to another user (uid " + std::to_string(info.owner) + ")";
    if ((info.permissions & 0002) != 0)
        return "is writable by every user (mode " + Mode(info.permissions) + ")";
    if ((info.permissions & 0020) != 0 && !IsPrivateGroup(info.group))
        return "is writable by its group (gid " + std::to_string(info.group) + ", mode " +
               Mode(info.permissions) + ")";
    return {};
}

// Whether the part of `path` below `top` climbs back with a ".." name.
bool ClimbsBack(const std::string& top, const std::string& path) {
    const std::string_view below = std::string_view(path).substr(top.size());
    return below.find("/../") != std::string_view::npos || below.ends_with("/..");
}

// Looks at `top` and at each name below it down to `path` itself (which lies inside `top`
// as written), top down, links followed: each must be trusted (once a folder is, nobody
// else can change what its names lead to). *info receives what the file system tells of
// `path`. With `linked`, the walk stops at the first name below `top` that is a symbolic
// link and says so there.
DWORD Walk(const std::string& top, const std::string& path, FileInfo* info, bool* linked,
           std::string* refusal) {
    const uid_t self = ::geteuid();
    for (std::size_t end = top.size();;) {
        const std::string at = path.substr(0, end);
        if (const DWORD error = FileSystem::Current()->GetInfo(at, info); error != ERROR_SUCCESS)
            return error;
        if (linked != nullptr && end > top.size() && info->isLink) {
            *linked = true;
            return ERROR_SUCCESS;
        }
        if (std::string why = Untrusted(*info, self); !why.empty()) {
            *refusal = at + " " + why;
            return ERROR_ACCESS_DENIED;
        }
        if (end >= path.size()) return ERROR_SUCCESS;
        end = std::min(path.find('/', end + 1), path.size());
    }
}

}  // namespace

std::string UntrustedBecause(const FileInfo& info) { return Untrusted(info, ::geteuid()); }

DWORD ResolveTrusted(const std::string& base, const std::string& path, std::string* real,
                     FileInfo* info, std::string* refusal) {
    refusal->clear();
    const std::string folder = WithoutTrailingSlashes(base);
    // The usual case, one look at each name: no link and no ".." below the folder.
    if (IsAtOrAbove(folder, path) && !ClimbsBack(folder, path)) {
        bool linked = false;
        const DWORD error = Walk(folder, path, info, &linked, refusal);
        if (error != ERROR_SUCCESS || !linked) {
            *real = path;
            return error;
        }
    }
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return ResolveError(errno);
    const std::string top = resolved;
    if (::realpath(path.c_str(), resolved) == nullptr) return ResolveError(errno);
    *real = resolved;
    if (!IsAtOrAbove(top, *real)) {
        *refusal = path + " leads outside " + top + " (to " + *real + ")";
        return ERROR_ACCESS_DENIED;
    }
    // The links themselves lie in the folders of the path as named: another user who may
    // write there could point them elsewhere.
    if (IsAtOrAbove(folder, path)) {
        if (const DWORD error = Walk(folder, path, info, nullptr, refusal); error != ERROR_SUCCESS)
            return error;
    }
    return Walk(top, *real, info, nullptr, refusal);
}

}  // namespace Brenmoor::Platform
