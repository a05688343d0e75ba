// The check of a volume mounted for writing, and its repairs.
//
// Before a writable mount hands a volume out, the tree reachable from the root is
// walked (VolumeCheck.h) and what an interrupted writer can leave behind is
// mended: clusters named past a file's size are cut off, link counts are set to
// the number of entries naming the inode, and both bitmaps are made to show what
// the reachable inodes use (in use but marked free -> marked used; leaked ->
// freed). Each repair is logged as a warning. A volume with damage that no repair
// mends without guessing (a cluster named twice, a number outside its table or
// area, a broken directory) is refused for writing, with the damage logged as an
// error; it can still be mounted read-only, which never checks nor changes
// anything.
//
// Runs inside the mount, before the volume is shared.
#pragma once

#include <string>

#include "ContainerFS/Volume.h"

namespace Brenmoor::ContainerFS {

// 0 when the volume is (now) consistent; kInvalid when it is too damaged to write
// to; kCannotOpen when a repair could not be written.
int RepairVolume(Volume& v);

// Logs `text` about the volume (its host file named) to the system log; `type` is
// EVENTLOG_WARNING_TYPE or EVENTLOG_ERROR_TYPE.
void LogVolume(const Volume& v, unsigned short type, const std::string& text);

}  // namespace Brenmoor::ContainerFS
