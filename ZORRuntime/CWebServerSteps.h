// Small steps the host's web server shares between its parts: whole-file reads through
// the file library, writing a copy into the temp tree, warnings and text out of the
// component's BSTRs. Used on the server's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Com/Bstr.h"
#include "Platform/Files/FileSystem.h"
#include "Plinth/CBstr.h"
#include "Plinth/CMemCache.h"
#include "ZORRuntime/CTempFile.h"

namespace Brenmoor::ZORRuntime {

// The number of the XError raised when a copy of the temp tree cannot be made.
inline constexpr LONG kCopyError = 512;

// A warning in the event log under the host's name.
void Warn(const CoreLibrary::CBstr& text);

// An application's folder (VirtualDirectoryEntry::directory) as the event log names it:
// where its held folder is now.
CoreLibrary::CBstr Shown(const CoreLibrary::CBstr& directory);

// The text of a BSTR the caller owns, which this frees.
CoreLibrary::CBstr TakeText(BSTR text);

// A BSTR copy of a text for one call's argument, freed when it goes.
class BstrArg {
public:
    explicit BstrArg(const CoreLibrary::CBstr& text) : text_(text.copy()) {}
    ~BstrArg() { SysFreeString(text_); }
    BstrArg(const BstrArg&) = delete;
    BstrArg& operator=(const BstrArg&) = delete;
    BSTR Get() const { return text_; }

private:
    BSTR text_;
};

// An application's files are used only when no other user can change them: the file,
// the application's location and every folder between them must pass the file gate
// (Platform/Files/FileGate.h), kept within the location (GateWay::within): the location
// must not be a symbolic link, and a link below it must not lead out of it. A compound
// file or container volume is trusted or not as a whole (the file on disk that holds it).
// Otherwise the file is refused, and the gate reports the path and why. A location is the
// directory of a VirtualDirectoryEntry, reached through its held folder.

// Reads `name` of the location (folder, compound file or container volume) whole into
// `buffer`; false when it cannot be read, is refused, or the name ends in "\" (a
// folder). In a folder one pass of the gate resolves the name and the file opened is
// judged as it is read. A refusal's reason is left in `refusal`.
bool ReadWhole(const CoreLibrary::CBstr& directory, const CoreLibrary::CBstr& name,
               CoreLibrary::CMemCache& buffer, std::string* refusal);

// A file or folder `name` of a location that is a folder on disk: its resolved native
// path and what the file system tells of it. Nothing for a missing or refused name (the
// refusal is not reported: the read that follows reports it), or in a compound file or
// container volume (no folder on disk).
struct FolderEntry {
    std::string native;
    Platform::FileInfo info;
};
std::optional<FolderEntry> EntryInFolder(const CoreLibrary::CBstr& directory,
                                         const CoreLibrary::CBstr& name);

// What tells a source file's versions apart: its size and last write time.
struct SourceStamp {
    std::uint64_t size = 0;
    std::uint64_t written = 0;  // FILETIME units
    bool operator==(const SourceStamp&) const = default;
};

// The stamp of `name` in a folder location when a later change of the file is sure to
// change it; nothing for a compound file or container volume (no times), a file that
// cannot be looked at, or one written so recently that a write within the same tick of
// the file system's clock could keep its time.
std::optional<SourceStamp> StampOf(const CoreLibrary::CBstr& directory,
                                   const CoreLibrary::CBstr& name);

struct CopyFailure {
    bool creating;            // the copy could not be created (else: written)
    CoreLibrary::CBstr text;  // the file's error text
};

// The folder of an application's copies in the temp tree (the tree itself for the root
// application). It is registered once and spelled one way, so it stays between pages.
CoreLibrary::CBstr ApplicationTempFolder(const CoreLibrary::CBstr& tempDirectory,
                                         const CoreLibrary::CBstr& application);

// Where the copy of `path` (relative to its application's folder, "\" between folders)
// goes in the temp tree, relative to it: "application\path", the path alone for the root
// application. Lower-cased, it is the copy's key.
CoreLibrary::CBstr CopyPath(const CoreLibrary::CBstr& application, const CoreLibrary::CBstr& path);

// Creates `copy` and writes the bytes in use of `bytes`, then closes it.
std::optional<CopyFailure> WriteCopy(CTempFile& copy, const CoreLibrary::CMemCache& bytes);

}  // namespace Brenmoor::ZORRuntime
