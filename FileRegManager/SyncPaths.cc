#include "FileRegManager/SyncPaths.h"

#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

namespace {

bool HasParentComponent(std::u16string_view location) {
    std::size_t start = 0;
    while (start <= location.size()) {
        std::size_t end = start;
        while (end < location.size() && !Platform::IsPathSeparator(location[end])) ++end;
        if (location.substr(start, end - start) == u"..") return true;
        start = end + 1;
    }
    return false;
}

// `folder` is `path` or lies above it.
bool IsAtOrAbove(const std::string& folder, const std::string& path) {
    if (folder == "/" || folder == path) return true;
    return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string NativeLocation(std::u16string_view location) {
    std::string native;
    if (location.empty() || !Platform::NativePath(location, &native)) return {};
    return Trimmed(std::move(native));
}

std::u16string SafetyProblem(std::u16string_view location) {
    if (location.empty()) return u"is empty";
    if (HasParentComponent(location)) return u"names a parent folder (\"..\")";
    const std::string native = NativeLocation(location);
    if (native.empty()) return u"is not a valid path";
    if (native == "/") return u"is the root folder";
    // The drive root and each drive's folder stand for drive roots.
    const std::string drives = Trimmed(Platform::DriveRoot());
    if (IsAtOrAbove(native, drives) || ParentOf(native) == drives) return u"is the root of a drive";
    if (IsAtOrAbove(native, Trimmed(Platform::HomeFolder())))
        return u"is the home folder or above it";
    return {};
}

std::u16string PairProblem(std::u16string_view master, std::u16string_view sync) {
    for (std::u16string_view side : {master, sync}) {
        if (std::u16string problem = SafetyProblem(side); !problem.empty())
            return u"[" + std::u16string(side) + u"] " + problem;
    }
    const std::string a = NativeLocation(master);
    const std::string b = NativeLocation(sync);
    if (IsAtOrAbove(a, b) || IsAtOrAbove(b, a))
        return u"[" + std::u16string(master) + u"] and [" + std::u16string(sync) +
               u"] lie one inside the other";
    return {};
}

std::u16string BackupLocation(std::u16string_view master, bool isFolder) {
    std::u16string path(master);
    while (!path.empty() && Platform::IsPathSeparator(path.back())) path.pop_back();
    if (isFolder) return path + u"_bak";
    const std::u16string_view name = Platform::PathFileName(path);
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) path.resize(path.size() - (name.size() - dot));
    return path + u".bak";
}

bool PathsDiffer(std::u16string_view master, std::u16string_view sync) {
    auto normal = [](std::u16string_view text) {
        std::u16string lower = Platform::ToLowerAscii(text);
        if (lower.empty() || lower.back() != u'\\') lower += u'\\';
        return lower;
    };
    return normal(master) != normal(sync);
}

}  // namespace Brenmoor::FileRegManager
