/*
 * Turns configured locations into native paths and decides which locations and pairs are refused.
 * PairProblem puts each side through SafetyProblem before it compares their native paths, and a
 * refusal travels up as text, empty text meaning no objection. BackupLocation and PathsDiffer work
 * on the configured text alone, without mapping it.
 */
#include "FileRegManager/SyncPaths.h"

#include "Platform/Files/Path.h"
#include "Platform/Files/WideFolders.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

namespace {

bool HasParentComponent(std::u16string_view location) {
    std::size_t start = 0;
    // Reaching size() itself gives a last, empty component after a trailing separator, which is
    // harmless. Whole components are compared, so a name such as "a..b" passes.
    while (start <= location.size()) {
        std::size_t end = start;
        while (end < location.size() && !Platform::IsPathSeparator(location[end])) ++end;
        if (location.substr(start, end - start) == u"..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string NativeLocation(std::u16string_view location) {
    std::string native;
    if (location.empty() || !Platform::NativePath(location, &native)) return {};
    while (native.size() > 1 && native.ends_with('/')) native.pop_back();
    return native;
}

std::u16string SafetyProblem(std::u16string_view location) {
    if (location.empty()) return u"is empty";
    if (HasParentComponent(location)) return u"names a parent folder (\"..\")";
    const std::string native = NativeLocation(location);
    if (native.empty()) return u"is not a valid path";
    return Platform::Utf8ToWide(Platform::WideFolderProblem(native));
}

std::u16string PairProblem(std::u16string_view master, std::u16string_view sync) {
    for (std::u16string_view side : {master, sync}) {
        if (std::u16string problem = SafetyProblem(side); !problem.empty())
            return u"[" + std::u16string(side) + u"] " + problem;
    }
    // Neither path is empty here, because SafetyProblem has already refused a side that cannot be
    // mapped.
    const std::string a = NativeLocation(master);
    const std::string b = NativeLocation(sync);
    if (Platform::IsAtOrAbove(a, b) || Platform::IsAtOrAbove(b, a))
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
    // For "C:\d\a.tbl" the name has 5 characters with its dot at 1, so 10 - 4 leaves "C:\d\a".
    // Searching the name alone keeps a dot in a folder's name from being cut at.
    if (dot != std::u16string_view::npos) path.resize(path.size() - (name.size() - dot));
    return path + u".bak";
}

// Compares spelling, not places on the disk: "C:\Data" and "c:\data\" count as the same, and only
// ASCII letters are folded.
bool PathsDiffer(std::u16string_view master, std::u16string_view sync) {
    auto normal = [](std::u16string_view text) {
        std::u16string lower = Platform::ToLowerAscii(text);
        if (lower.empty() || lower.back() != u'\\') lower += u'\\';
        return lower;
    };
    return normal(master) != normal(sync);
}

}  // namespace Brenmoor::FileRegManager
