// CDiskDirectory: a folder on disk, listed through the platform's file find (see
// CAbcDirectory). The name part of the sub-path is a pattern ('*' and '?', letters
// without regard to case; "*.*" when empty); entries come in name order without regard
// to case, "." and ".." first. Names are the file system's own (UTF-8 read as UTF-16).
// A symbolic link to a folder is listed as a folder and as a link.
//
// Failures: XError 0x2300 with the system's message for a listing that breaks off or
// a find handle that does not close, "Open File('<path>') Failed" and "Read File('<path>')
// Failed" for GetData. Thread-safety and ownership as CAbcDirectory.
#pragma once

#include "Platform/Files/FileSystem.h"
#include "Plugins/Folio/CAbcDirectory.h"

namespace Brenmoor::Folio {

class CDiskDirectory : public CAbcDirectory {
public:
    CDiskDirectory() = default;
    ~CDiskDirectory() override;
    CDiskDirectory(const CDiskDirectory&) = delete;
    CDiskDirectory& operator=(const CDiskDirectory&) = delete;

    std::unique_ptr<FileLibrary::CAbcFile> CreateFileObject() const override;
    void Close() override;
    bool IsEOF() const override { return find_ == INVALID_HANDLE_VALUE; }
    void MoveNext() override;

    CBstr Name() const override { return CBstr(data_.cFileName); }
    ULONGLONG Size() const override;
    void GetData(CoreLibrary::CMemCache& buffer) override;
    DATE CreationTime() const override;
    DATE LastAccessTime() const override;
    DATE LastWriteTime() const override;
    bool IsDirectory() const override { return Has(FILE_ATTRIBUTE_DIRECTORY); }
    bool IsHidden() const override { return Has(FILE_ATTRIBUTE_HIDDEN); }
    bool IsTemporaryFile() const override;
    bool IsReadOnly() const override { return Has(FILE_ATTRIBUTE_READONLY); }
    bool IsLink() const override { return Has(FILE_ATTRIBUTE_REPARSE_POINT); }

private:
    bool OpenFolder(const CBstr& pattern) override;
    bool MoveFirst(const CBstr& pattern);
    bool Has(DWORD attribute) const { return (data_.dwFileAttributes & attribute) != 0; }

    HANDLE find_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data_{};
};

}  // namespace Brenmoor::Folio
