// Whole files and folder trees through the file seam (FileSystem.h): forced removal,
// copies, sizes, and the file system a path is on.
//
// Paths are native (UTF-8, mapped by Path.h). Each function reports a Win32 error
// code and nothing else; none of them leaves anything half done that it could undo
// itself, except where said. Symbolic links are never followed out of a tree: a
// link inside a removed tree is removed as a link; a copy copies a linked file's
// content and refuses a link to a folder (ERROR_NOT_SUPPORTED), so a copy
// can neither loop nor reach outside its source.
//
// Thread-safety: as the seam; two calls on overlapping trees race like any two
// writers of the same files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// Removes a file or a folder with everything in it, read-only items too.
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when nothing is there. A failure part
// way leaves what was not yet removed.
PLATFORM_API DWORD RemoveTree(const std::string& path);

// Copies keep their source's permissions (read-only ones too), whatever the umask,
// except write permission for the group and others, which a copy never has.

// Copies the file `from` over `to` through a temporary file beside `to`, keeping the
// write time and the permissions and flushing the copy before the rename: a failure
// leaves `to` as it was and no temporary file.
PLATFORM_API DWORD CopyFileReplacing(const std::string& from, const std::string& to);

// Creates the folder `to` (it must not exist) and copies the contents of the folder
// `from` into it, keeping the files' write times and the permissions of every file and
// folder. The copies are not flushed (the caller decides when the tree must be
// durable). A failure leaves the partial copy for the caller to remove.
PLATFORM_API DWORD CopyTree(const std::string& from, const std::string& to);

// Appends `bytes` to the file `path` (created when missing, mode 0600) in one write at
// its end, so whole records from several writers never interleave.
PLATFORM_API DWORD AppendToFile(const std::string& path, std::string_view bytes);

// The total size in bytes of the files at or below `path` (a file's own size).
PLATFORM_API DWORD TreeSize(const std::string& path, std::uint64_t* bytes);

// The file system that `path` is on, or would be on once created: that of its nearest
// existing folder (the path itself when it exists). *device identifies it (as
// FileInfo::device) and *space tells its free space.
PLATFORM_API DWORD FileSystemOf(const std::string& path, std::uint64_t* device, SpaceInfo* space);

}  // namespace Brenmoor::Platform
