// The path mapper: the system's paths (drive letters, '\') onto this machine's.
//
// Rules, applied by NativePath:
// - '\' and '/' are both separators; runs of separators count as one.
// - A native absolute path ("/...") is used as it stands.
// - "X:\rest" or "X:/rest" maps to <drive root>/<x>/rest, the drive letter
//   lower-cased in the folder name. The drive root is $BRENMOOR_DRIVES, default
//   $HOME/.local/share/brenmoor/drives. "X:" alone (and "X:rest", relative to the
//   drive) maps to the drive's folder (and rest below it).
// - A path that starts with one '\' ("\rest") means the root of the current drive:
//   <drive root>/c/rest; never the machine's "/". (A leading '/' is native.)
// - "\\server\share\..." (network names) cannot be mapped: NativePath fails.
// - Any other path is relative to the process's current folder and stays relative.
// - A trailing separator is kept as a trailing '/' (it names a folder), except
//   after a root ("C:\" is the drive's folder itself).
// - "." components are dropped; ".." components are kept for the file system to
//   resolve (confinement is a separate, explicit step: ConfineToBase).
// - Existing names are looked up without regard to letter case, component by
//   component: an exact match wins; otherwise the first case-insensitive match (in
//   byte order of the names, so the choice is stable) is taken. A component that
//   does not exist keeps its case, and so does everything after it. Letter case is
//   folded for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
// - Wide text goes to UTF-8; a narrow (A-form) path is widened with the ANSI code
//   page first (NarrowPathToNative).
//
// Thread-safe; reads the environment on every call (tests change it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

inline constexpr bool IsPathSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// The user's home folder: $HOME, else the one the user database names, else "/".
PLATFORM_API std::string HomeFolder();
// The drive root folder (native, without a trailing '/').
PLATFORM_API std::string DriveRoot();
// The native folder of one drive letter ('C' or 'c' -> <drive root>/c).
PLATFORM_API std::string DriveFolder(WCHAR letter);

// Maps a path as described above, with the case-insensitive lookup of existing
// names. Returns false (last error ERROR_INVALID_NAME or ERROR_BAD_PATHNAME) for an
// empty or unmappable path or one containing a NUL.
PLATFORM_API bool NativePath(std::u16string_view path, std::string* native);
PLATFORM_API bool NarrowPathToNative(std::string_view path, std::string* native);
// The mapping alone, without looking at the disk (no case resolution).
PLATFORM_API bool MapPathLexically(std::u16string_view path, std::string* native);
// Resolves letter case of an existing native path (see above); the input when
// nothing is found.
PLATFORM_API std::string ResolveCase(const std::string& native);

// Joins `base` and a relative path that comes from outside (a key, a request path,
// a package entry, a table name), refusing anything that could leave `base`: a ".."
// component, an absolute form ('\' or '/' first), a drive letter or any ':' , a
// network name, a NUL. "." components and runs of separators are dropped. Returns
// base + '\' + the cleaned relative path (base alone for an empty relative path),
// or nothing when refused.
PLATFORM_API std::optional<std::u16string> ConfineToBase(std::u16string_view base,
                                                         std::u16string_view relative);

// Splitting and joining in the system's form. The folder part keeps its trailing
// separator ("a\b\c.txt" -> "a\b\", "c.txt"); without a separator the folder part
// is empty. A drive prefix "X:" counts as a folder part.
PLATFORM_API std::u16string_view PathFolderPart(std::u16string_view path);
PLATFORM_API std::u16string_view PathFileName(std::u16string_view path);
// folder + '\' + name, no separator doubled; an empty folder gives name.
PLATFORM_API std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);
// Case-insensitive name comparison as the lookup does it (see above).
PLATFORM_API bool NamesEqualIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace Brenmoor::Platform

// The per-user temporary folder: <drive root>/c/Temp/ as a native path with a
// trailing '/', created (mode 0700) when missing. Returns the length written without
// the NUL, or the size needed including the NUL when the buffer is too small; 0 on
// failure.
PLATFORM_API DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
PLATFORM_API DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
