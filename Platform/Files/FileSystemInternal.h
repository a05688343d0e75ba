// Pieces shared by the file-seam sources; not part of the layer's interface.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// Whole transfers through the seam; a short write is ERROR_WRITE_FAULT.
DWORD WriteAll(File& file, std::uint64_t offset, std::string_view bytes);
DWORD ReadAll(File& file, std::string* bytes);

// What a status call tells, as FileInfo (isLink left as it is).
void FillInfo(const struct statx& sx, FileInfo* info);

// The gate's refusal of a link found in the place of a file opened at `place` (`path` as
// given): ERROR_CANTOPEN, reported as every refusal is (FileGate.h).
DWORD RefuseLinkInPlace(const std::string& path, const std::string& place);

// Why the file or folder at the native path `path`, which `info` tells of (links
// followed), is not trusted by the gate's rule (FileGate.h), as a folder above the one
// that holds the place judged when `above`; empty when it is. "belongs to another user
// (uid 65534)", "is writable by every user (mode 1777)", "is writable by its group (gid
// 100, mode 0664)", "lets user 65534 write it (access control list)", "lets group 100
// write what is made in it (default access control list)".
std::string UntrustedBecause(const std::string& path, const FileInfo& info, bool above = false);

// Why a symbolic link `link` tells of (not followed) is not trusted: its owner chose its
// text, so another user's is refused ("is a symbolic link of another user (uid 65534)");
// empty for this user's or root's.
std::string UntrustedLink(const FileInfo& link);

// ---- Walks over names (the gate's and the confined resolution's) ----------------------

// As the kernel's symbolic link limit for one lookup.
inline constexpr int kMaxLinks = 40;
// The prefix through which a folder held open is reached again.
inline constexpr std::string_view kHeld = "/proc/self/fd/";
// What is at `path` itself, a link not followed (`follow`: followed); isLink tells
// whether the path itself is a link.
DWORD Look(const std::string& path, bool follow, FileInfo* info);
// The error of a look at a path that failed with `error` (ENOENT: ERROR_FILE_NOT_FOUND,
// ENOTDIR: ERROR_PATH_NOT_FOUND).
DWORD LookError(int error);
bool HasNul(const std::string& path);
// The text of the link `link`, the `*links`-th of one lookup: ERROR_CANTOPEN past the
// kernel's limit or for a text that does not fit a path.
DWORD LinkText(const std::string& link, int* links, std::string* text);
// Puts the names of `text` ('/' between them) on `names`, the first one last.
void PushNames(std::string_view text, std::vector<std::string>* names);

}  // namespace Brenmoor::Platform
