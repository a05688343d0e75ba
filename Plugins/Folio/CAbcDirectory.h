// CAbcDirectory: one folder of a directory tree, listed entry by entry: a folder on
// disk (CDiskDirectory), a storage of a compound file (CCompoundDirectory) or a folder
// of a container volume (CTRNDirectory).
//
// Open(root, sub) lists the folder `sub` names under the root: sub is split at its
// last '\' into a folder part (kept as the sub-path, with a trailing '\') and a name
// part that selects entries (a pattern on disk and in a container, an element name in
// a compound file); an empty name part lists everything. An entry's full name is the
// sub-path followed by its name: its path relative to the root.
//
// Failures are XError 0x2300 (the texts are each kind's). Ownership: a directory owns
// what it holds open (find handle, storages, mounted volume) and releases it at Close
// or destruction; file objects it creates belong to the caller and hold nothing of the
// directory. Thread-safety: one directory belongs to one thread.
#pragma once

#include <memory>

#include "FileLibrary/CAbcFile.h"
#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"
#include "Plinth/CMemCache.h"

namespace Brenmoor::Folio {

using CoreLibrary::CBstr;

inline constexpr LONG kFileStoreError = 0x2300;

class CAbcDirectory {
public:
    virtual ~CAbcDirectory() = default;

    // A new file object of this kind, without location or name.
    virtual std::unique_ptr<FileLibrary::CAbcFile> CreateFileObject() const = 0;
    // Closes, then lists `sub` under `root`. True when the folder opened with an entry
    // to stand on (the compound kind: when the storage opened, entries or not).
    bool Open(const CBstr& root, const CBstr& sub);
    virtual void Close() = 0;
    virtual bool IsEOF() const = 0;
    virtual void MoveNext() = 0;

    const CBstr& Path() const { return root_; }
    const CBstr& SubPath() const { return subPath_; }
    // Of the current entry. Requires: !IsEOF().
    virtual CBstr Name() const = 0;
    CBstr FullName() const { return subPath_ + Name(); }
    virtual ULONGLONG Size() const = 0;
    // The whole content of a file entry (its size's low 32 bits); empty for a folder.
    // XError 0x2300 when the file cannot be opened or read whole.
    virtual void GetData(CoreLibrary::CMemCache& buffer) = 0;
    virtual DATE CreationTime() const = 0;
    virtual DATE LastAccessTime() const = 0;
    virtual DATE LastWriteTime() const = 0;
    virtual bool IsDirectory() const = 0;
    virtual bool IsHidden() const = 0;
    virtual bool IsReadOnly() const = 0;
    // A link to elsewhere: a tree lists it but never walks into it.
    virtual bool IsLink() const { return false; }
    // A temporary file that a writer of this kind (the file library's replace) leaves
    // behind when it dies before renaming it over the file it replaces.
    virtual bool IsTemporaryFile() const { return false; }

protected:
    // Lists the folder SubPath() under Path(), `name` (the name part of the sub-path)
    // selecting the entries; the result of Open.
    virtual bool OpenFolder(const CBstr& name) = 0;
    // Reads the open file whole, at its length now (so a file replaced meanwhile is
    // read as one version), and closes it. XError 0x2300 "Read File('<name>') Failed"
    // when it does not read whole.
    static void ReadWhole(FileLibrary::CAbcFile& file, const CBstr& name,
                          CoreLibrary::CMemCache& buffer);

    CBstr root_;
    CBstr subPath_;
};

}  // namespace Brenmoor::Folio
