// CDirectoryTree: every entry under a root, depth first and pre-order (a folder's
// entries come where the folder stands in its parent, each folder's in name order
// without regard to case), through a stack of open directories of one kind, the last
// pushed being the current one.
//
// The kind of a root path, in this order: a path ending in '\' is a disk folder; a
// path ending in ".trn" in any letter case is a container volume (the file library's
// rule), without a look at the file; an existing file is a compound file when it opens
// as one, a container volume otherwise; anything else is a disk folder. A root that
// cannot be opened gives an empty tree, not an error. Links to folders are listed but
// never walked into.
//
// Failures: the directories' XError 0x2300. Ownership: the tree owns its directories
// and deletes each as it pops it. Thread-safety: one tree belongs to one thread.
#pragma once

#include <deque>
#include <memory>

#include "FileLibrary/CAbcFile.h"
#include "Plugins/Folio/CAbcDirectory.h"

namespace Brenmoor::Folio {

class CDirectoryTree {
public:
    enum Kind { kDisk = 0, kCompound = 1, kContainer = 2, kUnknown = 3 };

    CDirectoryTree() = default;
    CDirectoryTree(const CDirectoryTree&) = delete;
    CDirectoryTree& operator=(const CDirectoryTree&) = delete;

    // Determines the kind of `path` and opens `sub` (a sub-path, file name or pattern)
    // under it; false, with the tree empty, when there is nothing to stand on. An empty
    // path leaves the kind unknown.
    bool Open(const CBstr& path, const CBstr& sub);
    void Close();
    bool IsEOF() const { return stack_.empty(); }
    void MoveNext();
    Kind GetKind() const { return kind_; }

    // A new file object of the tree's kind (none while the kind is unknown).
    std::unique_ptr<FileLibrary::CAbcFile> CreateFileObject() const;

    // Of the current entry. Requires: !IsEOF().
    CBstr FullName() const { return Current().FullName(); }
    ULONGLONG Size() const { return Current().Size(); }
    bool IsDirectory() const { return Current().IsDirectory(); }
    bool IsTemporaryFile() const { return Current().IsTemporaryFile(); }
    void GetData(CoreLibrary::CMemCache& buffer) { stack_.back()->GetData(buffer); }

    static Kind KindOf(const CBstr& path);

private:
    static std::unique_ptr<CAbcDirectory> NewDirectory(Kind kind);
    const CAbcDirectory& Current() const { return *stack_.back(); }
    void PopEnded();

    std::deque<std::unique_ptr<CAbcDirectory>> stack_;
    Kind kind_ = kUnknown;
};

}  // namespace Brenmoor::Folio
