#include "FileRegManager/SyncMarks.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/Web/PeerUser.h"

namespace Brenmoor::FileRegManager {

namespace {

using Platform::FileSystem;

std::string MarkText(std::string_view named) {
    return "Made by the synchronisation, which may replace or delete it:\n" + std::string(named) +
           "\n";
}

// The name of `location` in its folder, which is all a mark beside it needs to say.
std::string_view NameOf(const std::string& location) {
    const std::size_t slash = location.rfind('/');
    return std::string_view(location).substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

std::string MarkOf(const std::string& location) { return location + ".syncmark"; }

// Both clear the temporary files of a mark whose writer died before its rename.

DWORD Mark(const std::string& location) {
    const std::string mark = MarkOf(location);
    Platform::RemoveStaleTemporaries(mark);
    return Platform::ReplaceFileAtomically(mark, MarkText(NameOf(location)));
}

bool IsMarked(const std::string& location) {
    // Marks written before they named the location by its name alone named its whole path.
    const std::string named = MarkText(NameOf(location)), earlier = MarkText(location);
    const std::string mark = MarkOf(location);
    std::string text;
    Platform::FileInfo info;
    if (Platform::ReadSmallFile(mark, earlier.size(), &text, &info) != ERROR_SUCCESS) return false;
    // The gate judged the mark as it was read; a mark is the handler's only when this user
    // wrote it (root's, which the gate trusts, was not made here).
    if (info.owner != Platform::CurrentUserId()) return false;
    return text == named || text == earlier;
}

DWORD Unmark(const std::string& location) {
    const std::string mark = MarkOf(location);
    Platform::RemoveStaleTemporaries(mark);
    Platform::FileInfo info;
    const DWORD e = FileSystem::Current()->GetInfo(mark, &info);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
    return e == ERROR_SUCCESS ? FileSystem::Current()->RemoveFile(mark) : e;
}

}  // namespace Brenmoor::FileRegManager
