// Files that no other user can change: what a program checks before it runs, loads or
// sends a file that it did not write itself (an application's pages, the program it
// starts, a library it loads). A file another user can write, or a folder on its way
// where another user can add, rename or replace a name, lets that user choose what the
// program runs as this user.
//
// The rule, one for every file and folder judged here (UntrustedBecause): it belongs to
// this process's user or to root, and no other user may write it:
// - not every user (mode o+w; a sticky folder neither: anyone may still add names to it);
// - not its group, unless the group is this user's own private group: the user's
//   primary group, named as the user, listing no members, and the primary group of no
//   other account of the user database (systems that give each user such a group make
//   files group-writable by default; any other group holds other users);
// - not through its access control list: no named user but this user and root, and no
//   named group but the private one, may write where the list's mask lets them;
// - for a folder, not through its default access control list either (what is made in
//   it later would be open to them), by the same reading.
// A folder above the place checked (the folders from "/" down to an application's
// folder, a program or a library) is judged by the same rule, with one exception: a
// sticky folder (as /tmp) passes whoever may write it. There others may add names but
// neither rename nor replace a name they do not own, and the next name on the way is
// judged in turn: it must belong to this user or root. (At or below the place checked,
// sticky folders stay refused: a name added there would be a page.)
//
// Thread-safe. The look-ups of the user and group databases are made once per process.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// Why the file or folder at the native path `path`, which `info` tells of (links
// followed), is not trusted, as a folder above the place checked when `above`; empty
// when it is. "belongs to another user (uid 65534)", "is writable by every user (mode
// 1777)", "is writable by its group (gid 100, mode 0664)", "lets user 65534 write it
// (access control list)", "lets group 100 write what is made in it (default access
// control list)".
PLATFORM_API std::string UntrustedBecause(const std::string& path, const FileInfo& info,
                                          bool above = false);

// Resolves the native path `path` that should lie inside `base` and checks `base`,
// every folder from it down to the path and the path's own file. Each name below
// `base` is looked at once, top down; a symbolic link is followed within `base` (its
// text read, its folder already checked), so the links and ".." names of the path never
// leave `base`, which is looked at as named and must not itself be a link. ERROR_SUCCESS
// with the resolved path (below `base` as written, with no link and no "..") in *real
// and what the file system tells of it in *info. A missing or unreadable path gives its
// error with *refusal empty, and so does a NUL in either path (ERROR_INVALID_NAME); a
// path that leads outside `base`, or a name on its way that is not trusted, gives
// ERROR_ACCESS_DENIED with *refusal naming it and why.
//
// No other user can change a name in a trusted folder, so what the caller opens at
// *real afterwards is what was checked.
PLATFORM_API DWORD ResolveTrusted(const std::string& base, const std::string& path,
                                  std::string* real, FileInfo* info, std::string* refusal);

// A program about to be started or a library about to be loaded: `path` resolved
// (links and ".." followed) into *real, which must be a plain file that is trusted, as
// every folder above it is. ERROR_SUCCESS; a missing or unreadable file gives its error
// with *refusal empty; one that is not trusted ERROR_ACCESS_DENIED with *refusal
// naming the file or folder and why. Nobody but this user and root can change what
// *real names afterwards.
PLATFORM_API DWORD ResolveTrustedFile(const std::string& path, std::string* real,
                                      std::string* refusal);

// An application's place (a folder, or a file such as a compound file or a volume),
// checked once and then reached only through the folder that holds it, held open: the
// place was found through trusted folders, and renaming or replacing a folder above it
// later changes nothing of what is read there. The place itself is not judged here (it
// may change, as a synchronisation swaps it whole, or not exist yet): what is read there
// is judged as it is read (ResolveTrusted). Moves, never copies; the folder is closed
// when the object goes.
class PLATFORM_API TrustedLocation {
public:
    TrustedLocation() = default;
    ~TrustedLocation();
    TrustedLocation(TrustedLocation&& other) noexcept;
    TrustedLocation& operator=(TrustedLocation&& other) noexcept;

    // Resolves the native path `path` (links and ".." followed; a missing last name is
    // kept as written), checks every folder above it with UntrustedBecause and holds the
    // folder that holds it. ERROR_SUCCESS; a folder above that is missing or cannot be
    // opened gives its error with *refusal empty; one that is not trusted, or that
    // changed while it was checked, ERROR_ACCESS_DENIED with *refusal naming it and why.
    DWORD Open(const std::string& path, std::string* refusal);
    // The place as reached through the held folder ("/proc/self/fd/<n>/<name>"): the path
    // every later use takes. Empty until Open succeeds.
    const std::string& Path() const { return path_; }

private:
    int folder_ = -1;
    std::string path_;
};

// A native path for people to read: a path through a held folder ("/proc/self/fd/<n>/...")
// with the folder's present path in its place; any other path as it is.
PLATFORM_API std::string ShownPath(const std::string& native);

}  // namespace Brenmoor::Platform
