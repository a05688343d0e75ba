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

// Reads `name` of the location (folder, compound file or container volume) whole into
// `buffer`; false when it cannot be read or the name ends in "\" (a folder).
bool ReadWhole(const CoreLibrary::CBstr& directory, const CoreLibrary::CBstr& name,
               CoreLibrary::CMemCache& buffer);

// A file or folder `name` of a location that is a folder on disk: its native path and
// what the file system tells of it, with one look at the disk for each. Nothing for a
// missing name, or in a compound file or container volume (no folder on disk).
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

// Creates `copy` and writes the bytes in use of `bytes`, then closes it.
std::optional<CopyFailure> WriteCopy(CTempFile& copy, const CoreLibrary::CMemCache& bytes);

}  // namespace Brenmoor::ZORRuntime
