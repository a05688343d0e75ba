#include "Platform/Files/TrustedFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Files/WideFolders.h"

namespace Brenmoor::Platform {

namespace {

// As the kernel's symbolic link limit for one lookup.
constexpr int kMaxLinks = 40;
// The prefix through which a held folder is reached again.
constexpr std::string_view kHeld = "/proc/self/fd/";

// ---- The user's private group ------------------------------------------------------

// Whether an account other than `self` has `group` as its primary group (which the group
// database does not list as a member). A database that cannot be read whole counts as
// yes.
bool PrimaryGroupOfAnother(gid_t group, uid_t self) {
    char buffer[16384];
    struct passwd entry {};
    struct passwd* found = nullptr;
    bool shared = false;
    ::setpwent();
    for (;;) {
        const int error = ::getpwent_r(&entry, buffer, sizeof buffer, &found);
        if (error == ENOENT || (error == 0 && found == nullptr)) break;
        if (error != 0 || (found->pw_gid == group && found->pw_uid != self)) {
            shared = true;
            break;
        }
    }
    ::endpwent();
    return shared;
}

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
                     (group.gr_mem == nullptr || group.gr_mem[0] == nullptr) &&
                     !PrimaryGroupOfAnother(group.gr_gid, user.pw_uid);
    return own ? std::optional<std::uint32_t>(group.gr_gid) : std::nullopt;
}

bool IsPrivateGroup(std::uint32_t group) {
    static const std::optional<std::uint32_t> own = FindPrivateGroup();
    return own == group;
}

// ---- Access control lists ------------------------------------------------------------

// An entry of a list as the file system keeps it in the extended attribute.
struct ListEntry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
};
constexpr std::uint16_t kNamedUser = 0x02, kOwningGroup = 0x04, kNamedGroup = 0x08, kMask = 0x10,
                        kEveryone = 0x20;
constexpr std::uint16_t kWrite = 2;
constexpr std::uint32_t kListVersion = 2;

std::uint32_t LittleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// The entries of the list `attribute` of the file at `path` (links followed): none when
// it has none or its file system keeps none; nothing when it cannot be read.
std::optional<std::vector<ListEntry>> ReadList(const std::string& path, const char* attribute) {
    std::vector<unsigned char> bytes(4 + 8 * 16);
    ssize_t size = 0;
    while ((size = ::getxattr(path.c_str(), attribute, bytes.data(), bytes.size())) < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<ListEntry>{};
        if (errno != ERANGE) return std::nullopt;
        const ssize_t needed = ::getxattr(path.c_str(), attribute, nullptr, 0);
        if (needed < 0) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(needed) + 8);
    }
    const auto length = static_cast<std::size_t>(size);
    if (length < 4 || (length - 4) % 8 != 0 || LittleEndian(bytes.data(), 4) != kListVersion)
        return std::nullopt;
    std::vector<ListEntry> entries;
    for (std::size_t at = 4; at < length; at += 8)
        entries.push_back({static_cast<std::uint16_t>(LittleEndian(&bytes[at], 2)),
                           static_cast<std::uint16_t>(LittleEndian(&bytes[at + 2], 2)),
                           LittleEndian(&bytes[at + 4], 4)});
    return entries;
}

// Whom other than `self` and root the list lets write `what` (the owner, judged apart,
// aside): the reason, empty when nobody. `group` owns the file.
std::string ListWriters(const std::vector<ListEntry>& list, std::uint32_t group, uid_t self,
                        const std::string& what) {
    bool maskLetsWrite = true;
    for (const ListEntry& entry : list)
        if (entry.tag == kMask) maskLetsWrite = (entry.permissions & kWrite) != 0;
    for (const ListEntry& entry : list) {
        if ((entry.permissions & kWrite) == 0) continue;
        if (entry.tag == kEveryone) return "lets every user write " + what;
        if (!maskLetsWrite) continue;
        if (entry.tag == kNamedUser && entry.id != self && entry.id != 0)
            return "lets user " + std::to_string(entry.id) + " write " + what;
        const bool grouped = entry.tag == kNamedGroup || entry.tag == kOwningGroup;
        const std::uint32_t id = entry.tag == kNamedGroup ? entry.id : group;
        if (grouped && !IsPrivateGroup(id))
            return "lets group " + std::to_string(id) + " write " + what;
    }
    return {};
}

// ---- The rule ------------------------------------------------------------------------

std::string Mode(unsigned permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777);
    return text;
}

std::string Untrusted(const std::string& path, const FileInfo& info, uid_t self, bool above) {
    if (info.owner != self && info.owner != 0)
        return "belongs to another user (uid " + std::to_string(info.owner) + ")";
    if (above && info.isDirectory && (info.permissions & 01000) != 0) return {};
    if ((info.permissions & 0002) != 0)
        return "is writable by every user (mode " + Mode(info.permissions) + ")";
    // With a list, the group's mode bits are its mask: only then may an entry write.
    if ((info.permissions & 0020) != 0) {
        const auto list = ReadList(path, "system.posix_acl_access");
        if (!list) return "has an access control list that cannot be read";
        if (list->empty() && !IsPrivateGroup(info.group))
            return "is writable by its group (gid " + std::to_string(info.group) + ", mode " +
                   Mode(info.permissions) + ")";
        if (std::string why = ListWriters(*list, info.group, self, "it (access control list)");
            !why.empty())
            return why;
    }
    if (!info.isDirectory) return {};
    const auto made = ReadList(path, "system.posix_acl_default");
    if (!made) return "has a default access control list that cannot be read";
    return ListWriters(*made, info.group, self, "what is made in it (default access control list)");
}

// ---- Walks -----------------------------------------------------------------------------

DWORD ResolveError(int error) {
    return error == ENOENT ? ERROR_FILE_NOT_FOUND
                           : (error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(error));
}

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// Puts the names of `text` ('/' between them) on `names`, the first one last.
void PushNames(std::string_view text, std::vector<std::string>* names) {
    for (std::size_t end = text.size(); end != std::string_view::npos && end > 0;) {
        const std::size_t slash = text.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        names->emplace_back(text.substr(start, end - start));
        end = slash;
    }
}

// Checks every folder above the resolved native path `real`, from "/" down to the folder
// that holds it; *folder receives what the file system tells of that last one.
DWORD CheckFoldersAbove(const std::string& real, FileInfo* folder, std::string* refusal) {
    const uid_t self = ::geteuid();
    for (std::size_t slash = 0; slash != std::string::npos && slash + 1 < real.size();
         slash = real.find('/', slash + 1)) {
        const std::string at = slash == 0 ? "/" : real.substr(0, slash);
        if (const DWORD error = FileSystem::Current()->GetInfo(at, folder); error != ERROR_SUCCESS)
            return error;
        // `real` holds no link: one there now was put since.
        std::string why = folder->isLink ? "became a symbolic link while it was checked"
                                         : Untrusted(at, *folder, self, true);
        if (!why.empty()) {
            *refusal = at + " " + why;
            return ERROR_ACCESS_DENIED;
        }
    }
    return ERROR_SUCCESS;
}

DWORD Outside(const std::string& path, const std::string& top, std::string* refusal) {
    *refusal = ShownPath(path) + " leads outside " + ShownPath(top);
    if (const auto real = RealPath(path)) *refusal += " (to " + *real + ")";
    return ERROR_ACCESS_DENIED;
}

}  // namespace

std::string UntrustedBecause(const std::string& path, const FileInfo& info, bool above) {
    return Untrusted(path, info, ::geteuid(), above);
}

DWORD ResolveTrusted(const std::string& base, const std::string& path, std::string* real,
                     FileInfo* info, std::string* refusal) {
    refusal->clear();
    if (HasNul(base) || HasNul(path)) return ERROR_INVALID_NAME;
    const std::string top = WithoutTrailingSlashes(base);
    if (!IsAtOrAbove(top, path)) return Outside(path, top, refusal);
    const uid_t self = ::geteuid();
    // The folders taken so far, `top` first: where each one's path ends in `at`, and what
    // it is.
    struct Level {
        std::size_t end;
        FileInfo info;
    };
    std::vector<Level> levels(1, Level{top.size(), {}});
    if (const DWORD error = FileSystem::Current()->GetInfo(top, &levels[0].info);
        error != ERROR_SUCCESS)
        return error;
    std::string why =
        levels[0].info.isLink ? "is a symbolic link" : Untrusted(top, levels[0].info, self, false);
    if (!why.empty()) {
        *refusal = ShownPath(top) + " " + why;
        return ERROR_ACCESS_DENIED;
    }
    std::vector<std::string> names;  // still to take, the next one last
    PushNames(std::string_view(path).substr(top.size()), &names);
    std::string at = top;
    for (int links = 0; !names.empty();) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name.empty() || name == ".") continue;
        if (!levels.back().info.isDirectory) return ERROR_PATH_NOT_FOUND;
        if (name == "..") {
            if (levels.size() == 1) return Outside(path, top, refusal);
            levels.pop_back();
            at.resize(levels.back().end);
            continue;
        }
        const std::string next = at + "/" + name;
        FileInfo found;
        if (const DWORD error = FileSystem::Current()->GetInfo(next, &found);
            error != ERROR_SUCCESS)
            return error;
        if (found.isLink) {
            // Its folder is trusted, so nobody else chose its text: the names of its
            // target go on from that folder, and may not leave `top` either.
            char text[PATH_MAX];
            const ssize_t length = ::readlink(next.c_str(), text, sizeof text);
            if (length < 0) return ResolveError(errno);
            if (static_cast<std::size_t>(length) == sizeof text || ++links > kMaxLinks)
                return ERROR_CANTOPEN;
            const std::string_view target(text, static_cast<std::size_t>(length));
            if (target.starts_with('/')) {
                // An absolute target counts by where it lies now below `top`, taken from
                // `top` down again.
                const auto topReal = RealPath(top);
                if (!topReal) return ResolveError(errno);
                const auto targetReal = RealPath(std::string(target));
                if (!targetReal) return ResolveError(errno);
                if (!IsAtOrAbove(*topReal, *targetReal)) return Outside(path, top, refusal);
                levels.resize(1);
                at = top;
                PushNames(std::string_view(*targetReal).substr(topReal->size()), &names);
            } else {
                PushNames(target, &names);
            }
            continue;
        }
        if (std::string untrusted = Untrusted(next, found, self, false); !untrusted.empty()) {
            *refusal = ShownPath(next) + " " + untrusted;
            return ERROR_ACCESS_DENIED;
        }
        at = next;
        levels.push_back(Level{at.size(), found});
    }
    *real = at;
    *info = levels.back().info;
    return ERROR_SUCCESS;
}

DWORD ResolveTrustedFile(const std::string& path, std::string* real, std::string* refusal) {
    refusal->clear();
    if (HasNul(path)) return ERROR_INVALID_NAME;
    const auto resolved = RealPath(path);
    if (!resolved) return ResolveError(errno);
    FileInfo info;
    if (const DWORD error = CheckFoldersAbove(*resolved, &info, refusal); error != ERROR_SUCCESS)
        return error;
    if (const DWORD error = FileSystem::Current()->GetInfo(*resolved, &info);
        error != ERROR_SUCCESS)
        return error;
    std::string why = info.isRegular ? UntrustedBecause(*resolved, info) : "is not a plain file";
    if (!why.empty()) {
        *refusal = *resolved + " " + why;
        return ERROR_ACCESS_DENIED;
    }
    *real = *resolved;
    return ERROR_SUCCESS;
}

TrustedLocation::~TrustedLocation() {
    if (folder_ >= 0) ::close(folder_);
}

TrustedLocation::TrustedLocation(TrustedLocation&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), path_(std::move(other.path_)) {}

TrustedLocation& TrustedLocation::operator=(TrustedLocation&& other) noexcept {
    if (this != &other) {
        if (folder_ >= 0) ::close(folder_);
        folder_ = std::exchange(other.folder_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

DWORD TrustedLocation::Open(const std::string& path, std::string* refusal) {
    *this = TrustedLocation();
    refusal->clear();
    if (HasNul(path)) return ERROR_INVALID_NAME;
    const std::string given = WithoutTrailingSlashes(path);
    std::optional<std::string> real = RealPath(given);
    if (!real && errno == ENOENT) {
        // Not there yet: its folder is, and the name stays as written.
        const std::string name = given.substr(given.rfind('/') + 1);
        if (name.empty() || name == "." || name == "..") return ERROR_INVALID_NAME;
        real = RealPath(ParentFolder(given));
        if (real) *real += (*real == "/" ? "" : "/") + name;
    }
    if (!real) return ResolveError(errno);
    if (*real == "/") {
        *refusal = "/ is the root folder";
        return ERROR_ACCESS_DENIED;
    }
    FileInfo checked;
    if (const DWORD error = CheckFoldersAbove(*real, &checked, refusal); error != ERROR_SUCCESS)
        return error;
    const std::string parent = ParentFolder(*real);
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) return ResolveError(errno);
    folder_ = folder;
    // The folder held is the one checked, and is reached through its descriptor.
    const std::string held = std::string(kHeld) + std::to_string(folder);
    FileInfo reached;
    if (FileSystem::Current()->GetInfo(held, &reached) != ERROR_SUCCESS ||
        reached.device != checked.device || reached.inode != checked.inode) {
        *this = TrustedLocation();
        *refusal = parent + " changed while it was checked, or cannot be held open";
        return ERROR_ACCESS_DENIED;
    }
    path_ = held + real->substr(parent == "/" ? 0 : parent.size());
    return ERROR_SUCCESS;
}

std::string ShownPath(const std::string& native) {
    if (!native.starts_with(kHeld)) return native;
    const std::size_t end = native.find('/', kHeld.size());
    const std::string held = native.substr(0, end);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(held.c_str(), target, sizeof target - 1);
    if (length <= 0) return native;
    return std::string(target, static_cast<std::size_t>(length)) +
           (end == std::string::npos ? "" : native.substr(end));
}

}  // namespace Brenmoor::Platform
