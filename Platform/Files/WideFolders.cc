#include "Platform/Files/WideFolders.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"

namespace Brenmoor::Platform {

namespace {

// Folders each of whose sub-folders is still the system's, or a user's home.
constexpr std::string_view kSystemParents[] = {"/", "/usr", "/var", "/home"};
// Folders nothing inside of which belongs to a program or its data. (Inside /dev, the
// memory file system /dev/shm holds scratch folders.)
constexpr std::string_view kSystemTrees[] = {"/etc", "/boot", "/proc", "/sys", "/run"};

std::string ProblemOf(const std::string& path) {
    if (path == "/") return "is the root folder";
    const std::string drives = WithoutTrailingSlashes(DriveRoot());
    if (IsAtOrAbove(path, drives) || ParentFolder(path) == drives) return "is the root of a drive";
    if (IsAtOrAbove(path, WithoutTrailingSlashes(HomeFolder()))) return "is the home folder or above it";
    if (!path.starts_with('/')) return {};
    for (std::string_view parent : kSystemParents)
        if (ParentFolder(path) == parent) return "is a system folder";
    for (std::string_view tree : kSystemTrees)
        if (IsAtOrAbove(std::string(tree), path)) return "is a system folder";
    return {};
}

}  // namespace

bool IsAtOrAbove(const std::string& folder, const std::string& path) {
    if (folder == path) return true;
    if (folder == "/") return path.starts_with('/');
    return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

std::string WideFolderProblem(const std::string& native) {
    const std::string given = WithoutTrailingSlashes(native);
    if (std::string problem = ProblemOf(given); !problem.empty()) return problem;
    char real[PATH_MAX];
    if (::realpath(given.c_str(), real) != nullptr && given != real) return ProblemOf(real);
    return {};
}

}  // namespace Brenmoor::Platform
