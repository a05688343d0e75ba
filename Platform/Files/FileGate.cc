#include "Platform/Files/FileGate.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Files/FileSystemInternal.h"
#include "Platform/Files/WideFolders.h"

namespace Brenmoor::Platform {

namespace {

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

// The private group of the user `self` (see the header), or nothing when it has none.
std::optional<std::uint32_t> FindPrivateGroup(uid_t self) {
    char buffer[16384];
    struct passwd user {};
    struct passwd* foundUser = nullptr;
    if (::getpwuid_r(self, &user, buffer, sizeof buffer / 2, &foundUser) != 0 ||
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

// What the user and group databases were read from: read again when either file, or the
// user, is another (a process that changed its user, a mount namespace with a database
// of its own, an account added).
struct Databases {
    uid_t self = 0;
    struct stat users {};
    struct stat groups {};

    bool Same(const Databases& other) const {
        const auto same = [](const struct stat& a, const struct stat& b) {
            return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
                   a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
                   a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
        };
        return self == other.self && same(users, other.users) && same(groups, other.groups);
    }
};

bool IsPrivateGroup(std::uint32_t group, uid_t self) {
    static std::mutex mutex;
    static std::optional<Databases> read;
    static std::optional<std::uint32_t> own;
    Databases now;
    now.self = self;
    ::stat("/etc/passwd", &now.users);
    ::stat("/etc/group", &now.groups);
    std::lock_guard<std::mutex> hold(mutex);
    if (!read || !read->Same(now)) {
        own = FindPrivateGroup(self);
        read = now;
    }
    return own == group;
}

// ---- Access control lists ------------------------------------------------------------

// What is judged: an open descriptor, else a path (links followed), what a look at it
// found and the file clock's time before that look (FileClockNow).
struct Subject {
    int descriptor = -1;
    const char* path = nullptr;
    const FileInfo* info = nullptr;
    std::int64_t before = 0;

    ssize_t Read(const char* attribute, void* bytes, std::size_t size) const {
        return descriptor >= 0 ? ::fgetxattr(descriptor, attribute, bytes, size)
                               : ::getxattr(path, attribute, bytes, size);
    }
};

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

using List = std::vector<ListEntry>;

// The lists of the files and folders judged, kept while each keeps its identity and its
// change time, and only once that time lies before the look that found it: a later change
// of its owner, mode or lists moves the change time (and the file clock does not stand
// still within a look, FileClockNow), so what is kept is never what a change replaced.
// Every folder's default list is asked at every pass; this spares reading it again.
class KnownLists {
public:
    // The list (0: access, 1: default) kept for `subject`, or nothing.
    std::optional<List> Find(const Subject& subject, int which) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = lists_.find(KeyOf(subject, which));
        if (found == lists_.end() || found->second.changed != subject.info->changedNanoseconds)
            return std::nullopt;
        return found->second.list;
    }
    void Keep(const Subject& subject, int which, const List& list) {
        if (subject.info->changedNanoseconds >= subject.before) return;  // not settled
        std::lock_guard<std::mutex> hold(mutex_);
        if (lists_.size() >= kMostKept) lists_.clear();
        lists_[KeyOf(subject, which)] = {subject.info->changedNanoseconds, list};
    }

private:
    static constexpr std::size_t kMostKept = 4096;
    struct Key {
        std::uint64_t device, inode;
        int which;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::uint64_t>()(key.inode * 31 + key.device * 2 + key.which);
        }
    };
    struct Kept {
        std::int64_t changed;
        List list;
    };
    static Key KeyOf(const Subject& subject, int which) {
        return {subject.info->device, subject.info->inode, which};
    }

    std::mutex mutex_;
    std::unordered_map<Key, Kept, Hash> lists_;
};

KnownLists& Known() {
    static auto* known = new KnownLists;  // never destroyed: used until the process ends
    return *known;
}

// The entries of the list `attribute` of `subject`, read from its file system: none when
// it has none or its file system keeps none; nothing when it cannot be read.
std::optional<List> ReadListAnew(const Subject& subject, const char* attribute) {
    std::vector<unsigned char> bytes(4 + 8 * 16);
    ssize_t size = 0;
    while ((size = subject.Read(attribute, bytes.data(), bytes.size())) < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<ListEntry>{};
        if (errno != ERANGE) return std::nullopt;
        const ssize_t needed = subject.Read(attribute, nullptr, 0);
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

// The entries of the list `which` (0: access, 1: default) of `subject`, as ReadListAnew.
std::optional<List> ReadList(const Subject& subject, int which) {
    if (std::optional<List> kept = Known().Find(subject, which)) return kept;
    std::optional<List> list =
        ReadListAnew(subject, which == 0 ? "system.posix_acl_access" : "system.posix_acl_default");
    if (list) Known().Keep(subject, which, *list);
    return list;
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
        if (grouped && !IsPrivateGroup(id, self))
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

std::string Untrusted(const Subject& subject, uid_t self, bool above) {
    const FileInfo& info = *subject.info;
    if (info.owner != self && info.owner != 0)
        return "belongs to another user (uid " + std::to_string(info.owner) + ")";
    if (above && info.isDirectory && (info.permissions & 01000) != 0) return {};
    if ((info.permissions & 0002) != 0)
        return "is writable by every user (mode " + Mode(info.permissions) + ")";
    // With a list, the group's mode bits are its mask: only then may an entry write.
    if ((info.permissions & 0020) != 0) {
        const auto list = ReadList(subject, 0);
        if (!list) return "has an access control list that cannot be read";
        if (list->empty() && !IsPrivateGroup(info.group, self))
            return "is writable by its group (gid " + std::to_string(info.group) + ", mode " +
                   Mode(info.permissions) + ")";
        if (std::string why = ListWriters(*list, info.group, self, "it (access control list)");
            !why.empty())
            return why;
    }
    if (!info.isDirectory) return {};
    const auto made = ReadList(subject, 1);
    if (!made) return "has a default access control list that cannot be read";
    return ListWriters(*made, info.group, self, "what is made in it (default access control list)");
}

// ---- Refusals ----------------------------------------------------------------------

std::atomic<GateReporter> g_reporter{nullptr};
thread_local std::string t_refusal;
thread_local bool t_reporting = false;

// Refuses `what` (a file or folder on the way to `path`) for `why`: reported unless
// `quiet`, and kept for LastGateRefusal either way.
DWORD Refuse(const std::string& path, const std::string& what, const std::string& why,
             DWORD error = ERROR_ACCESS_DENIED, bool quiet = false) {
    const std::string refusal = ShownPath(what) + " " + why;
    if (!quiet) ReportRefusal(path, refusal);
    // Kept once reported: the reporter's own passes through the gate clear it.
    t_refusal = refusal;
    return error;
}

// ---- The walk --------------------------------------------------------------------------

// The length of the held folder's prefix ("/proc/self/fd/<n>") that `path` starts
// with, or 0.
std::size_t HeldPrefix(const std::string& path) {
    if (!path.starts_with(kHeld)) return 0;
    std::size_t end = kHeld.size();
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    if (end == kHeld.size() || (end < path.size() && path[end] != '/')) return 0;
    return end;
}

bool OnlyDots(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (!name.empty() && name != ".") return false;
    return true;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

std::string Absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) == nullptr ? path : Joined(folder, path);
}

// One pass through the gate: the folders reached so far, the first one the walk's
// start ("/" or a held folder), and the names still to take. Once the way reaches the
// folder it is kept within (GateWay::within), that folder is a level the walk never
// leaves.
class Walk {
public:
    Walk(const std::string& path, GateUse use, const GateWay& way)
        : path_(path), use_(use), way_(way), self_(::geteuid()), before_(FileClockNow()) {}

    DWORD Run(std::string* place, FileInfo* info);

private:
    struct Level {
        std::size_t end;  // where the folder's path ends in at_
        FileInfo info;
    };

    DWORD Start();
    DWORD Refuse(const std::string& what, const std::string& why,
                 DWORD error = ERROR_ACCESS_DENIED) const {
        return Platform::Refuse(path_, what, why, error, way_.quiet);
    }
    // The path leads out of the folder it is kept within.
    DWORD Outside() const;
    // Whether the walk has reached the folder it is kept within; `taking` counts the name
    // just taken from names_ as reached.
    bool Within(bool taking = false) const {
        return within_ != kNotYet || (taking && !way_.within.empty() && names_.size() == below_);
    }
    // Judges `what` by the rule; a folder as one above the folder that holds the file
    // when `above`.
    DWORD Judge(const std::string& what, const FileInfo& info, bool above) const {
        const std::string why = Untrusted({-1, what.c_str(), &info, before_}, self_, above);
        return why.empty() ? ERROR_SUCCESS : Refuse(what, why);
    }
    DWORD TakeLink(const std::string& link, const FileInfo& info);
    DWORD TakeFolder(const std::string& next, const FileInfo& info, bool reaching);
    DWORD Last(const std::string& name, std::string* place, FileInfo* info, bool* done);
    // What a name the walk cannot take leaves: for a look, the error; else the rest of the
    // names below `at`, for an operation that will fail on them.
    DWORD Untaken(const std::string& at, DWORD error, std::string* place) const;

    static constexpr std::size_t kNotYet = static_cast<std::size_t>(-1);

    const std::string& path_;
    const GateUse use_;
    const GateWay& way_;
    const uid_t self_;
    const std::int64_t before_;  // the file clock before the first look
    std::string at_;
    std::vector<Level> levels_;
    std::vector<std::string> names_;  // still to take, the next one last
    int links_ = 0;
    std::size_t below_ = 0;         // the names of the path below `within`
    std::size_t within_ = kNotYet;  // the level of `within`, once reached
};

DWORD Walk::Outside() const {
    std::string why = "leads outside " + ShownPath(way_.within);
    if (const auto real = RealPath(path_)) why += " (to " + *real + ")";
    return Refuse(path_, why);
}

DWORD Walk::Start() {
    const std::string absolute = Absolute(path_);
    if (!absolute.starts_with('/')) return LookError(errno);
    if (!way_.within.empty()) {
        if (!IsAtOrAbove(way_.within, path_)) return Outside();
        std::vector<std::string> below;
        PushNames(std::string_view(path_).substr(way_.within.size()), &below);
        below_ = below.size();
    }
    const std::size_t held = HeldPrefix(absolute);
    at_ = held > 0 ? absolute.substr(0, held) : "/";
    levels_.assign(1, Level{at_.size(), {}});
    if (const DWORD error = Look(at_, held > 0, &levels_[0].info); error != ERROR_SUCCESS)
        return error;
    if (!levels_[0].info.isDirectory) return ERROR_PATH_NOT_FOUND;
    names_.clear();
    PushNames(std::string_view(absolute).substr(held > 0 ? held : 0), &names_);
    // A held folder at or below the folder kept within is kept to itself: no link from it
    // is followed out of it, even one that would stay inside the folder above.
    if (!way_.within.empty() && names_.size() <= below_) within_ = 0;
    return Judge(at_, levels_[0].info, !Within());
}

DWORD Walk::TakeLink(const std::string& link, const FileInfo& info) {
    // The folder that holds it was judged; its owner chose its text.
    if (const std::string why = UntrustedLink(info); !why.empty()) return Refuse(link, why);
    std::string target;
    if (const DWORD error = LinkText(link, &links_, &target); error != ERROR_SUCCESS) return error;
    if (target.starts_with('/') && Within()) {
        // Where an absolute target lies now counts: below the folder kept within, it is
        // taken from that folder down again.
        const std::string within = at_.substr(0, levels_[within_].end);
        const auto withinReal = RealPath(within);
        if (!withinReal) return LookError(errno);
        const auto targetReal = RealPath(target);
        if (!targetReal) return LookError(errno);
        if (!IsAtOrAbove(*withinReal, *targetReal)) return Outside();
        levels_.resize(within_ + 1);
        at_ = within;
        PushNames(std::string_view(*targetReal).substr(withinReal->size()), &names_);
        return ERROR_SUCCESS;
    }
    PushNames(target, &names_);
    if (target.starts_with('/')) {
        at_ = "/";
        levels_.resize(1);
        levels_[0].end = 1;
        if (const DWORD error = Look(at_, false, &levels_[0].info); error != ERROR_SUCCESS)
            return error;
    }
    return ERROR_SUCCESS;
}

// Folders from the one kept within down are judged as folders that hold: none of them
// may be sticky either.
DWORD Walk::TakeFolder(const std::string& next, const FileInfo& info, bool reaching) {
    if (const DWORD error = Judge(next, info, !Within() && !reaching); error != ERROR_SUCCESS)
        return error;
    at_ = next;
    levels_.push_back(Level{at_.size(), info});
    if (reaching) within_ = levels_.size() - 1;
    return ERROR_SUCCESS;
}

DWORD Walk::Untaken(const std::string& at, DWORD error, std::string* place) const {
    if (use_ == GateUse::Look) return error;
    *place = at;
    for (auto name = names_.rbegin(); name != names_.rend(); ++name) *place = Joined(*place, *name);
    return ERROR_SUCCESS;
}

// The last name, in the folder at_: that folder judged as the one that holds it, unless
// the name is a folder handed over (List), which holds what is. A look judges what it
// finds there too, by its name.
DWORD Walk::Last(const std::string& name, std::string* place, FileInfo* info, bool* done) {
    *done = true;
    const bool reaching = Within(true) && !Within();
    const std::string next = Joined(at_, name);
    FileInfo found;
    const DWORD looked = use_ == GateUse::Change ? ERROR_FILE_NOT_FOUND : Look(next, false, &found);
    if (looked == ERROR_SUCCESS && reaching && found.isLink)
        return Refuse(next, "is a symbolic link");
    if (looked == ERROR_SUCCESS && use_ == GateUse::List && found.isDirectory) {
        *done = false;
        return TakeFolder(next, found, reaching);
    }
    if (const DWORD error = Judge(at_, levels_.back().info, false); error != ERROR_SUCCESS)
        return error;
    // A path that ends in '/' names a folder: the kernel refuses a file there.
    *place = names_.empty() ? next : next + "/";
    if (looked == ERROR_SUCCESS && found.isLink) {
        *done = false;
        return TakeLink(next, found);
    }
    if (use_ != GateUse::Look) return ERROR_SUCCESS;
    if (looked != ERROR_SUCCESS) return looked;
    *info = found;
    return Judge(next, found, false);
}

DWORD Walk::Run(std::string* place, FileInfo* info) {
    if (const DWORD error = Start(); error != ERROR_SUCCESS) return error;
    while (!OnlyDots(names_)) {
        const std::string name = std::move(names_.back());
        names_.pop_back();
        const bool reaching = Within(true) && !Within();
        if (name.empty() || name == "." || name == "..") {
            if (name == ".." && Within() && levels_.size() - 1 == within_) return Outside();
            if (name == ".." && levels_.size() > 1)
                levels_.pop_back();
            else if (name == ".." && at_ != "/")
                return Refuse(path_, "leads outside its held folder");
            at_.resize(levels_.back().end);
            if (!reaching) continue;
            // The folder kept within, named with a dot: judged again as one that holds.
            within_ = levels_.size() - 1;
            if (const DWORD error = Judge(at_, levels_.back().info, false); error != ERROR_SUCCESS)
                return error;
            continue;
        }
        if (OnlyDots(names_)) {
            bool done = false;
            const DWORD error = Last(name, place, info, &done);
            if (error != ERROR_SUCCESS || done) return error;
            continue;
        }
        const std::string next = Joined(at_, name);
        FileInfo found;
        if (const DWORD error = Look(next, false, &found); error != ERROR_SUCCESS)
            return Untaken(next, error, place);  // missing or out of reach
        DWORD error = ERROR_SUCCESS;
        if (found.isLink && reaching) {
            error = Refuse(next, "is a symbolic link");
        } else if (found.isLink) {
            error = TakeLink(next, found);
        } else if (found.isDirectory) {
            error = TakeFolder(next, found, reaching);
        } else {
            return Untaken(next, ERROR_PATH_NOT_FOUND, place);
        }
        if (error != ERROR_SUCCESS) return error;
    }
    // The path names a folder of the walk itself ("/", a held folder, one ".." led to, or
    // the folder handed over): "." in it, so that a held folder is opened as itself.
    *place = at_ == "/" ? at_ : at_ + "/.";
    if (use_ == GateUse::Look) *info = levels_.back().info;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD Look(const std::string& path, bool follow, FileInfo* info) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return LookError(errno);
    FillInfo(sx, info);
    info->isLink = S_ISLNK(sx.stx_mode);
    return ERROR_SUCCESS;
}

DWORD LookError(int error) {
    return error == ENOENT ? ERROR_FILE_NOT_FOUND
                           : (error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(error));
}

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

DWORD LinkText(const std::string& link, int* links, std::string* text) {
    char bytes[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), bytes, sizeof bytes);
    if (length < 0) return LookError(errno);
    if (static_cast<std::size_t>(length) == sizeof bytes || ++*links > kMaxLinks)
        return ERROR_CANTOPEN;
    text->assign(bytes, static_cast<std::size_t>(length));
    return ERROR_SUCCESS;
}

void PushNames(std::string_view text, std::vector<std::string>* names) {
    for (std::size_t end = text.size(); end != std::string_view::npos && end > 0;) {
        const std::size_t slash = text.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        names->emplace_back(text.substr(start, end - start));
        end = slash;
    }
}

std::string UntrustedLink(const FileInfo& link) {
    const uid_t self = ::geteuid();
    return link.owner == self || link.owner == 0
               ? std::string()
               : "is a symbolic link of another user (uid " + std::to_string(link.owner) + ")";
}

std::string UntrustedBecause(const std::string& path, const FileInfo& info, bool above) {
    // `info` was found before now, at a time not known: nothing read here is kept.
    return Untrusted({-1, path.c_str(), &info, std::numeric_limits<std::int64_t>::min()},
                     ::geteuid(), above);
}

DWORD PassGate(const std::string& path, GateUse use, std::string* place, const GateWay& way,
               FileInfo* info) {
    t_refusal.clear();
    if (HasNul(path) || HasNul(way.within)) return ERROR_INVALID_NAME;
    FileInfo found;
    return Walk(path, use, way).Run(place, info != nullptr ? info : &found);
}

DWORD JudgeOpened(int descriptor, const std::string& place, bool above) {
    const std::int64_t before = FileClockNow();
    struct statx sx {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return ErrnoToWin32(errno, ERROR_READ_FAULT);
    FileInfo info;
    FillInfo(sx, &info);
    const std::string why = Untrusted({descriptor, nullptr, &info, before}, ::geteuid(), above);
    if (why.empty()) return ERROR_SUCCESS;
    // A folder the walk ended in is opened as "<folder>/.": named as itself.
    const std::string named = place.ends_with("/.") ? place.substr(0, place.size() - 2) : place;
    return Refuse(named, named, why);
}

DWORD OpenThroughGate(const std::string& path, int flags, unsigned permissions, int* descriptor,
                      std::string* place) {
    const bool reads =
        (flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_TRUNC | O_NOFOLLOW)) == 0;
    const GateUse use =
        !reads ? GateUse::Change : ((flags & O_DIRECTORY) != 0 ? GateUse::List : GateUse::Read);
    std::string at;
    if (const DWORD error = PassGate(path, use, &at); error != ERROR_SUCCESS) return error;
    const int fd = ::open(at.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0) return errno == ELOOP ? RefuseLinkInPlace(path, at) : LookError(errno);
    if (const DWORD error = JudgeOpened(fd, at); error != ERROR_SUCCESS) {
        ::close(fd);
        return error;
    }
    *descriptor = fd;
    if (place != nullptr) *place = at;
    return ERROR_SUCCESS;
}

DWORD RefuseLinkInPlace(const std::string& path, const std::string& place) {
    return Refuse(path, place, "is a symbolic link", ERROR_CANTOPEN);
}

std::string LastGateRefusal() { return t_refusal; }

void ReportRefusal(const std::string& path, const std::string& refusal) {
    const std::string line = ShownPath(path) + " is refused: " + refusal;
    const GateReporter reporter = g_reporter.load();
    // A refusal met while reporting one (the event log refusing its own file) is said
    // where no further refusal can arise: standard error and the system log.
    if (reporter == nullptr || t_reporting) return ReportWarning(line);
    t_reporting = true;
    reporter(line);
    t_reporting = false;
}

GateReporter SetGateReporter(GateReporter reporter) { return g_reporter.exchange(reporter); }

std::string ShownPath(const std::string& native) {
    const std::size_t held = HeldPrefix(native);
    if (held == 0) return native;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(native.substr(0, held).c_str(), target, sizeof target - 1);
    if (length <= 0) return native;
    return std::string(target, static_cast<std::size_t>(length)) + native.substr(held);
}

}  // namespace Brenmoor::Platform
