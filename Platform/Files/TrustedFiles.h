// Files that no other user can change: what a program checks before it runs or sends a
// file that it did not write itself (an application's pages, say). A file another user
// can write, or a folder on its way where another user can add, rename or replace a
// name, lets that user choose what the program runs as this user.
//
// Trusted: a file or folder that belongs to this process's user or to root, that not
// every user may write (a sticky folder neither: anyone may still add names to it), and
// that its group may write only when the group is this user's own private group: the
// user's primary group, named as the user, listing no members (systems that give each
// user such a group make files group-writable by default; any other group holds other
// users).
//
// Thread-safe. The look-ups of the user and group database are made once per process.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// Why the file `info` tells of is not trusted ("belongs to another user (uid 65534)",
// "is writable by every user (mode 1777)", "is writable by its group (gid 100, mode
// 0664)"); empty when it is.
PLATFORM_API std::string UntrustedBecause(const FileInfo& info);

// Resolves the native path `path` that should lie inside the folder `base` (symbolic
// links and ".." followed, on both) and checks `base`, every folder from it down to the
// path and the path's own file, as resolved and, where links take it elsewhere, as named
// (the links lie there). ERROR_SUCCESS with the resolved path in *real and what the file
// system tells of it in *info. A missing or unreadable path gives its error with *refusal
// empty; a path that leads outside `base`, or a name on its way that is not trusted, gives
// ERROR_ACCESS_DENIED with *refusal naming it and why.
//
// The resolved path holds no links below `base`, and no other user can change a name in a
// trusted folder, so what the caller opens there afterwards is what was checked. Without
// links below `base` it costs one look at `base` and at each name below it.
PLATFORM_API DWORD ResolveTrusted(const std::string& base, const std::string& path,
                                  std::string* real, FileInfo* info, std::string* refusal);

}  // namespace Brenmoor::Platform
