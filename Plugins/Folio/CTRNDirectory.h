// CTRNDirectory: a folder of a container volume (see CAbcDirectory). The root is the
// container file's path; the volume is mounted read-only (never for writing, so readers
// in other processes are not shut out) while the directory is open. The name part of
// the sub-path is the container's find pattern ("*.*" when empty); a name part without
// '*' or '?' selects only the entries of that name without regard to case. Names pass
// through the ANSI code page, as the file library names container files.
//
// Failures: XError 0x2300 "Open File('<name>') Failed" and "Read File('<name>') Failed"
// for GetData (a container file that cannot be read is an error, never empty data).
// Thread-safety and ownership as CAbcDirectory.
#pragma once

#include <memory>

#include "ContainerFS/trn.h"
#include "FileLibrary/CTRNVolume.h"
#include "Plugins/Folio/CAbcDirectory.h"

namespace Brenmoor::Folio {

class CTRNDirectory : public CAbcDirectory {
public:
    CTRNDirectory() = default;
    ~CTRNDirectory() override;
    CTRNDirectory(const CTRNDirectory&) = delete;
    CTRNDirectory& operator=(const CTRNDirectory&) = delete;

    std::unique_ptr<FileLibrary::CAbcFile> CreateFileObject() const override;
    bool Open(const CBstr& root, const CBstr& sub) override;
    void Close() override;
    bool IsEOF() const override { return search_ == -1; }
    void MoveNext() override;

    CBstr Name() const override;
    ULONGLONG Size() const override { return data_.size; }
    void GetData(CoreLibrary::CMemCache& buffer) override;
    DATE CreationTime() const override { return AsLocalDate(data_.time_create); }
    DATE LastAccessTime() const override { return AsLocalDate(data_.time_access); }
    DATE LastWriteTime() const override { return AsLocalDate(data_.time_write); }
    bool IsDirectory() const override { return (data_.attrib & kModeDirectory) != 0; }
    bool IsHidden() const override { return false; }
    bool IsReadOnly() const override { return (data_.attrib & kModeOthersWrite) == 0; }

private:
    static constexpr std::uint32_t kModeDirectory = 0x4000;
    static constexpr std::uint32_t kModeOthersWrite = 0x2;

    static DATE AsLocalDate(std::uint32_t seconds);
    bool MoveFirst(const CBstr& pattern);
    // Moves on (the first step already taken when `first`) to the next entry that the
    // name part selects; closes at the end.
    void Settle(bool first);
    void EndSearch();

    std::unique_ptr<FileLibrary::CTRNVolume> volume_;
    trn_search search_ = -1;
    trn_finddataA data_{};
    CBstr only_;  // the one name selected; empty for a pattern
};

}  // namespace Brenmoor::Folio
