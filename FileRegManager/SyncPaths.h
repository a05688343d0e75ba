// Path rules of the sync folder handler: mapping a configured location to this
// machine's path, the locations it refuses to copy over, move or delete, and the
// backup name of a master.
//
// Refused (SafetyProblem gives the reason, empty when the path may be used): an empty
// or unmappable path, one with a ".." component, and a folder too wide to hand over
// (Platform/Files/WideFolders.h: the machine's root, a drive's root, the home folder or
// above, a system folder). A pair is also refused when one side is the other or lies
// inside it.
//
// Thread-safety: pure functions (they read the environment and the disk only).
#pragma once

#include <string>
#include <string_view>

namespace Brenmoor::FileRegManager {

// The native path of a configured location, without a trailing '/'; empty when it
// cannot be mapped.
std::string NativeLocation(std::u16string_view location);
std::u16string SafetyProblem(std::u16string_view location);
std::u16string PairProblem(std::u16string_view master, std::u16string_view sync);
// The backup location of an existing master (as configured, not mapped): a file's
// path with its extension replaced by "bak", a folder's path without its trailing
// '\' followed by "_bak".
std::u16string BackupLocation(std::u16string_view master, bool isFolder);
// True when the two texts differ once lower-cased and given a trailing '\'.
bool PathsDiffer(std::u16string_view master, std::u16string_view sync);

}  // namespace Brenmoor::FileRegManager
