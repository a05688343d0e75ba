#include "Platform/Files/TrustedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Files/FileSystemInternal.h"
#include "Platform/Files/WideFolders.h"

namespace Brenmoor::Platform {

namespace {

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

DWORD Outside(const std::string& path, const std::string& top, std::string* refusal) {
    *refusal = ShownPath(path) + " leads outside " + ShownPath(top);
    if (const auto real = RealPath(path)) *refusal += " (to " + *real + ")";
    return ERROR_ACCESS_DENIED;
}

}  // namespace

DWORD ResolveTrusted(const std::string& base, const std::string& path, std::string* real,
                     FileInfo* info, std::string* refusal) {
    refusal->clear();
    if (HasNul(base) || HasNul(path)) return ERROR_INVALID_NAME;
    const std::string top = WithoutTrailingSlashes(base);
    if (!IsAtOrAbove(top, path)) return Outside(path, top, refusal);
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
        levels[0].info.isLink ? "is a symbolic link" : UntrustedBecause(top, levels[0].info);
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
            // Its folder is trusted, so nobody else chose its text unless it is another
            // user's own link: the names of its target go on from that folder, and may not
            // leave `top` either.
            FileInfo link;
            if (const DWORD error = Look(next, false, &link); error != ERROR_SUCCESS) return error;
            if (const std::string why = UntrustedLink(link); !why.empty()) {
                *refusal = ShownPath(next) + " " + why;
                return ERROR_ACCESS_DENIED;
            }
            std::string target;
            if (const DWORD error = LinkText(next, &links, &target); error != ERROR_SUCCESS)
                return error;
            if (target.starts_with('/')) {
                // An absolute target counts by where it lies now below `top`, taken from
                // `top` down again.
                const auto topReal = RealPath(top);
                if (!topReal) return LookError(errno);
                const auto targetReal = RealPath(std::string(target));
                if (!targetReal) return LookError(errno);
                if (!IsAtOrAbove(*topReal, *targetReal)) return Outside(path, top, refusal);
                levels.resize(1);
                at = top;
                PushNames(std::string_view(*targetReal).substr(topReal->size()), &names);
            } else {
                PushNames(target, &names);
            }
            continue;
        }
        if (std::string untrusted = UntrustedBecause(next, found); !untrusted.empty()) {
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
    int fd = -1;
    std::string place;
    DWORD error = OpenThroughGate(path, O_RDONLY | O_NONBLOCK, 0, &fd, &place);
    if (error == ERROR_SUCCESS) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *refusal = place + " is not a plain file";
            error = ERROR_ACCESS_DENIED;
        }
        ::close(fd);
    } else {
        *refusal = LastGateRefusal();
    }
    if (error == ERROR_SUCCESS) *real = place;
    return error;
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
    std::string place;
    if (const DWORD error = PassGate(WithoutTrailingSlashes(path), GateUse::List, &place);
        error != ERROR_SUCCESS) {
        *refusal = LastGateRefusal();
        return error;
    }
    if (place.ends_with("/.")) place.resize(place.size() - 2);  // a folder, as itself
    const std::string name = place.substr(place.rfind('/') + 1);
    if (place == "/" || name.empty() || name == "." || name == "..") {
        *refusal = place + " is not a place of its own";
        return ERROR_ACCESS_DENIED;
    }
    // The folder held is the one judged: judged again on the descriptor held, as a folder
    // above the place.
    const std::string parent = ParentFolder(place);
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) return LookError(errno);
    folder_ = folder;
    if (const DWORD error = JudgeOpened(folder, parent, true); error != ERROR_SUCCESS) {
        *this = TrustedLocation();
        *refusal = LastGateRefusal();
        return error;
    }
    path_ = std::string(kHeld) + std::to_string(folder) + "/" + name;
    return ERROR_SUCCESS;
}

}  // namespace Brenmoor::Platform
