// CTRNDirectory: a folder of a container volume (see CAbcDirectory). The root is the
// container file's path; the directory holds a lease on the volume's shared mount
// (CTRNMount) while it is open, read-only unless a file of the volume is written
// meanwhile (so readers in other processes are not shut out). The name part of
// the sub-path is the container's find pattern ("*.*" when empty); a name part without
// '*' or '?' selects only the entries of that name without regard to case. The entries
// are read at Open and listed in name order without regard to case, as on disk. Names
// pass through the ANSI code page, as the file library names container files.
//
// Failures: XError 0x2300 "Open File('<name>') Failed" and "Read File('<name>') Failed"
// for GetData (a container file that cannot be read is an error, never empty data).
// Thread-safety and ownership as CAbcDirectory.
#pragma once

#include <memory>
#include <vector>

#include "ContainerFS/trn.h"
#include "FileLibrary/CTRNMount.h"
#include "Plugins/Folio/CAbcDirectory.h"

namespace Brenmoor::Folio {

class CTRNDirectory : public CAbcDirectory {
public:
    CTRNDirectory() = default;
    ~CTRNDirectory() override = default;
    CTRNDirectory(const CTRNDirectory&) = delete;
    CTRNDirectory& operator=(const CTRNDirectory&) = delete;

    std::unique_ptr<FileLibrary::CAbcFile> CreateFileObject() const override;
    void Close() override;
    bool IsEOF() const override { return next_ >= entries_.size(); }
    void MoveNext() override;

    CBstr Name() const override { return Current().name; }
    ULONGLONG Size() const override { return Current().size; }
    void GetData(CoreLibrary::CMemCache& buffer) override;
    DATE CreationTime() const override { return AsLocalDate(Current().time_create); }
    DATE LastAccessTime() const override { return AsLocalDate(Current().time_access); }
    DATE LastWriteTime() const override { return AsLocalDate(Current().time_write); }
    bool IsDirectory() const override { return (Current().attrib & kModeDirectory) != 0; }
    bool IsHidden() const override { return false; }
    bool IsTemporaryFile() const override;
    bool IsReadOnly() const override { return (Current().attrib & kModeOthersWrite) == 0; }

private:
    static constexpr std::uint32_t kModeDirectory = 0x4000;
    static constexpr std::uint32_t kModeOthersWrite = 0x2;

    struct Entry {
        CBstr name;
        std::uint32_t attrib, time_create, time_access, time_write, size;
    };

    static DATE AsLocalDate(std::uint32_t seconds);
    bool OpenFolder(const CBstr& pattern) override;
    bool MoveFirst(const CBstr& pattern);
    // Appends the entries the container finds for the sub-path + `pattern`.
    bool ReadEntries(const CBstr& pattern);
    const Entry& Current() const { return entries_[next_]; }

    FileLibrary::CTRNMount::Lease mount_;
    std::vector<Entry> entries_;
    std::size_t next_ = 0;
};

}  // namespace Brenmoor::Folio
