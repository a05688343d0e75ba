#include "FileRegManager/SyncMarks.h"

#include <algorithm>

#include "Platform/Files/FileSystem.h"
#include "Platform/Web/PeerUser.h"

namespace Brenmoor::FileRegManager {

namespace {

using Platform::FileSystem;

std::string MarkText(std::string_view named) {
    return "Made by the synchronisation, which may replace or delete it:\n" + std::string(named) +
           "\n";
}

std::string DeletedText(std::string_view named) {
    return "A master the synchronisation deleted, which it deletes and never moves back:\n" +
           std::string(named) + "\n";
}

// The name of `location` in its folder, which is all a mark beside it needs to say.
std::string_view NameOf(const std::string& location) {
    const std::size_t slash = location.rfind('/');
    return std::string_view(location).substr(slash == std::string::npos ? 0 : slash + 1);
}

// Writes a mark's text, clearing first the temporary files of a mark whose writer died
// before its rename (as Unmark does).
DWORD WriteMark(const std::string& location, const std::string& text) {
    const std::string mark = MarkOf(location);
    Platform::RemoveStaleTemporaries(mark);
    return Platform::ReplaceFileAtomically(mark, text);
}

// The text of the mark of `location`; empty when it has none that counts.
std::string MarkTextOf(const std::string& location) {
    const std::string mark = MarkOf(location);
    const std::size_t longest =
        std::max({MarkText(location).size(), DeletedText(NameOf(location)).size()});
    std::string text;
    Platform::FileInfo info;
    if (Platform::ReadSmallFile(mark, longest, &text, &info) != ERROR_SUCCESS) return {};
    // The gate judged the mark as it was read; a mark is the handler's only when this user
    // wrote it (root's, which the gate trusts, was not made here).
    if (info.owner != Platform::CurrentUserId()) return {};
    return text;
}

}  // namespace

std::string MarkOf(const std::string& location) { return location + ".syncmark"; }

DWORD Mark(const std::string& location) { return WriteMark(location, MarkText(NameOf(location))); }

DWORD MarkDeleted(const std::string& location) {
    return WriteMark(location, DeletedText(NameOf(location)));
}

bool IsMarked(const std::string& location) {
    // Marks written before they named the location by its name alone named its whole path.
    const std::string text = MarkTextOf(location);
    return text == MarkText(NameOf(location)) || text == MarkText(location) ||
           text == DeletedText(NameOf(location));
}

bool IsMarkedDeleted(const std::string& location) {
    return MarkTextOf(location) == DeletedText(NameOf(location));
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
