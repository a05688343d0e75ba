// Directories and paths on a volume: entry lookup, addition and removal, the path
// walk, permission checks and the name pattern of directory searches.
//
// Entry changes go through the volume's index of the directory (FolderIndex), so
// none of them reads the whole directory; each writes only the sectors it changes,
// and the directory's inode too when the directory grew.
//
// A directory is a file of 128-byte entries {inode number, 62-unit name}; only the
// first size/128 count. Names are compared exactly, unit by unit, over at most 62
// units. Paths use '/' or '\' (runs count as one); a leading separator starts at
// the root, anything else at the current directory; "." and ".." are ordinary
// entries (".." of the root is the root).
//
// Functions run under the volume's lock and throw VolumeError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ContainerFS/Volume.h"

namespace Brenmoor::ContainerFS {

inline constexpr std::size_t kMaxPathUnits = 255;

// "." and ".." name no entry of their own.
inline bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }
inline bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Permission bits of the "other" class: read 4, write 2, search 1.
void CheckPermission(Volume& v, const CoreInode* inode, int bits);
void RequireDirectory(const CoreInode* inode);

// The inode number of `name` in `dir`, 0 when missing.
std::uint32_t LookupEntry(Volume& v, CoreInode* dir, std::u16string_view name);
// Adds `name` -> `number` in the first free entry (or at the end).
void AddEntry(Volume& v, CoreInode* dir, std::u16string_view name, std::uint32_t number);
// Frees the entry of `name`; returns the inode number it named (2 when missing).
std::uint32_t RemoveEntry(Volume& v, CoreInode* dir, std::u16string_view name);
// Renames the entry `from` to the missing name `to` in place: one sector write.
void RenameEntry(Volume& v, CoreInode* dir, std::u16string_view from, std::u16string_view to);
// Makes the existing entry `name` name inode `number`; returns what it named.
std::uint32_t RepointEntry(Volume& v, CoreInode* dir, std::u16string_view name, std::uint32_t number);
// Makes the existing entry `to` name what `from` names and frees `from`. One sector
// write when both entries share a sector; otherwise `from` is freed first, so no
// moment has two entries for one inode (a failed second write is undone: 28).
void ReplaceEntry(Volume& v, CoreInode* dir, std::u16string_view from, std::u16string_view to);
// True when the directory holds nothing but "." and "..".
bool IsEmptyDirectory(Volume& v, CoreInode* dir);
// Points the entry ".." of `dir` at `parent`.
void SetParentEntry(Volume& v, CoreInode* dir, std::uint32_t parent);

// The first entry at index *index or after it that names an inode, its index in
// *index: false when no counted entry is left.
bool NextEntry(Volume& v, CoreInode* dir, std::uint32_t* index, DirEntry* entry);

struct WalkResult {
    InodeRef parent;
    std::u16string name;  // "." when the path names its start directory itself
};
// Walks every name but the last (search permission, 2 missing, 20 not a
// directory). Limits: empty -> 22, 256 units or more -> 36, last name of 62
// units or more -> 36.
WalkResult WalkPath(Volume& v, std::u16string_view path);
// The inode a path names (2 when missing).
InodeRef ResolvePath(Volume& v, std::u16string_view path);

// Whether `name` matches the search pattern (see trn_findnextW's contract in trn.h).
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name);

}  // namespace Brenmoor::ContainerFS
