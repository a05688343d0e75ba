// The sync folder handler's marks: what it replaces or deletes must be something it
// made itself, a sync copy (made when it copies a master there) or a backup (the old
// data a swap moves aside). A folder or file that merely stands where a sync copy or a
// backup goes, such as a user's folder named by a setting, carries no mark and is left
// whole.
//
// A mark is a small file beside the location it marks, named after it with ".syncmark"
// added, whose text names the location by its name in that folder, so that the pair
// still goes together when the folder above them moves (an install moved elsewhere).
// A mark written before marks named only the name holds the location's whole path: it
// still counts while that path is the location's own. A mark counts only when it is a
// plain file of this user's that no other user can write (the file gate judges it as it is
// read, Platform/Files/FileGate.h):
// a mark is leave to delete, and another user's file gives none.
//
// A master a synchronisation deletes goes by its backup name first, under a mark of a
// kind of its own (MarkDeleted): the handler's to delete like any other it made, but
// never to move back in place of the master, as a backup of the other kind may be.
//
// A mark is written, flushed, before the location is made, and removed only once the
// location is gone, so whatever a crash leaves half made is marked and the next run
// replaces or deletes it; a mark left by a crash beside a location that is gone is
// removed by the next run of that pair. Being beside the location and not in it, a mark
// never travels with the contents: a swap moves the sync copy to the master's name
// without its mark, and a copy or an upload of the folder carries none. A mark renamed
// to stand beside another name counts for nothing there.
//
// Locations are native paths (SyncPaths.h, NativeLocation). Errors are Win32 codes.
// Thread-safety: pure functions of the disk; one writer per location.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::FileRegManager {

// The mark file of `location`.
std::string MarkOf(const std::string& location);
// Marks `location` (made or not yet made), durably.
DWORD Mark(const std::string& location);
// Marks `location` as a deleted master's data, which goes and never comes back, durably.
DWORD MarkDeleted(const std::string& location);
// Whether `location` carries its mark, of either kind. A mark that cannot be read, or
// that is not trusted, counts as none.
bool IsMarked(const std::string& location);
// Whether `location` carries its mark of the kind MarkDeleted writes.
bool IsMarkedDeleted(const std::string& location);
// Removes the mark of `location` (ERROR_SUCCESS when it has none).
DWORD Unmark(const std::string& location);

}  // namespace Brenmoor::FileRegManager
