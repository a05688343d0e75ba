#include "Platform/Files/TrustedFiles.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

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

// Checks `top` and every folder below it down to the one holding `path` (which lies
// inside `top`), top down: once a folder is trusted, nobody else can change what its
// names lead to.
DWORD CheckFolders(const std::string& top, const std::string& path, std::string* refusal) {
    const std::size_t last = path.size() > top.size() ? path.rfind('/') : path.size();
    for (std::size_t end = top.size(); end <= last; end = path.find('/', end + 1)) {
        const std::string at = path.substr(0, end);
        FileInfo info;
        if (const DWORD error = FileSystem::Current()->GetInfo(at, &info); error != ERROR_SUCCESS)
            return error;
        if (std::string why = UntrustedBecause(info); !why.empty()) {
            *refusal = at + " " + why;
            return ERROR_ACCESS_DENIED;
        }
        if (end == last) break;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string UntrustedBecause(const FileInfo& info) {
    if (info.owner != ::geteuid() && info.owner != 0)
        return "belongs to another user (uid " + std::to_string(info.owner) + ")";
    if ((info.permissions & 0002) != 0)
        return "is writable by every user (mode " + Mode(info.permissions) + ")";
    if ((info.permissions & 0020) != 0 && !IsPrivateGroup(info.group))
        return "is writable by its group (gid " + std::to_string(info.group) + ", mode " +
               Mode(info.permissions) + ")";
    return {};
}

DWORD ResolveTrusted(const std::string& base, const std::string& path, std::string* real,
                     std::string* refusal) {
    refusal->clear();
    char resolved[PATH_MAX];
    if (::realpath(base.c_str(), resolved) == nullptr) return ResolveError(errno);
    const std::string folder = resolved;
    if (::realpath(path.c_str(), resolved) == nullptr) return ResolveError(errno);
    *real = resolved;
    if (!IsAtOrAbove(folder, *real)) {
        *refusal = path + " leads outside " + folder + " (to " + *real + ")";
        return ERROR_ACCESS_DENIED;
    }
    if (const DWORD error = CheckFolders(folder, *real, refusal); error != ERROR_SUCCESS)
        return error;
    // A link on the way lies in a folder of the path as named: another user who may write
    // there could point it elsewhere.
    std::string named = base;
    while (named.size() > 1 && named.ends_with('/')) named.pop_back();
    if (path == *real || !IsAtOrAbove(named, path)) return ERROR_SUCCESS;
    return CheckFolders(named, path, refusal);
}

}  // namespace Brenmoor::Platform
