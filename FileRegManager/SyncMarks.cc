#include "FileRegManager/SyncMarks.h"

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::FileRegManager {

namespace {

using Platform::FileSystem;

std::string MarkText(const std::string& location) {
    return "Made by the synchronisation, which may replace or delete it:\n" + location + "\n";
}

}  // namespace

std::string MarkOf(const std::string& location) { return location + ".syncmark"; }

// Both clear the temporary files of a mark whose writer died before its rename.

DWORD Mark(const std::string& location) {
    const std::string mark = MarkOf(location);
    Platform::RemoveStaleTemporaries(mark);
    return Platform::ReplaceFileAtomically(mark, MarkText(location));
}

bool IsMarked(const std::string& location) {
    const std::string expected = MarkText(location);
    std::string text;
    return Platform::ReadSmallFile(MarkOf(location), expected.size(), &text) == ERROR_SUCCESS &&
           text == expected;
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
