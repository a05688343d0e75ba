// CCompoundDirectory: a storage of a compound file (see CAbcDirectory). The root is the
// compound file's path; the sub-path's folder part is the chain of storages, opened for
// reading, and its name part, unless empty or holding '*' or '?', selects the one
// element of that name (without regard to case), so that a keyed read finds its file.
// Elements come in name order without regard to case, as on disk. The root and its
// storages stay open until Close and show the compound file as it was when they were
// opened; they keep no writer out (CompoundStorage.h).
//
// Failures: XError 0x2300 "Failed to open stream(<name>)" and "Read File('<name>')
// Failed" for GetData. Thread-safety and ownership as CAbcDirectory.
#pragma once

#include <vector>

#include "FileLibrary/CCompoundFolderPath.h"
#include "FileLibrary/CompoundStorage.h"
#include "Plugins/Folio/CAbcDirectory.h"

namespace Brenmoor::Folio {

class CCompoundDirectory : public CAbcDirectory {
public:
    std::unique_ptr<FileLibrary::CAbcFile> CreateFileObject() const override;
    void Close() override;
    bool IsEOF() const override { return next_ >= elements_.size(); }
    void MoveNext() override;

    CBstr Name() const override { return CBstr(Current().name.c_str()); }
    ULONGLONG Size() const override { return Current().size; }
    void GetData(CoreLibrary::CMemCache& buffer) override;
    DATE CreationTime() const override;
    DATE LastAccessTime() const override;
    DATE LastWriteTime() const override;
    bool IsDirectory() const override { return Current().type == FileLibrary::STGTY_STORAGE; }
    bool IsHidden() const override { return false; }
    bool IsReadOnly() const override { return false; }

private:
    bool OpenFolder(const CBstr& name) override;
    const FileLibrary::STATSTG& Current() const { return elements_[next_]; }

    FileLibrary::CCompoundFolderPath folders_;
    std::vector<FileLibrary::STATSTG> elements_;
    std::size_t next_ = 0;
};

}  // namespace Brenmoor::Folio
