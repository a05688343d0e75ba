// CDiskFile: a file in a folder on disk (see CAbcFile).
//
// The working directory always ends in '\' unless it is empty; the full path is the
// working directory followed by the name. With a working directory the name must stay
// inside it: a name that is absolute, holds a drive letter or a ".." component is
// refused (names may come from outside: request paths, synchronised rows). With an
// empty working directory the name is the whole path and is used as given.
//
// Open reads with read sharing and fails for a folder or a missing file; Create writes
// (write sharing), makes the missing folders and empties an existing file. Failures
// record the system's error and its message text. Throws nothing. Thread-safety as CAbcFile.
#pragma once

#include "FileLibrary/CFileBase.h"
#include "Platform/Base/Handle.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CDiskFile : public CFileBase {
public:
    CDiskFile(const WCHAR* workingDirectory = nullptr, const WCHAR* fileName = nullptr);
    ~CDiskFile() override;
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    void SetWorkingDirectory(const WCHAR* location) override;
    bool Open() override;
    bool Create() override;
    bool Delete() override;
    void Close() override;
    bool Seek(LONG offset) override;
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    bool Write(const void* buffer, DWORD length, DWORD* done) override;
    bool GetLength(DWORD* length) override;
    // Through the platform's atomic file replacement (temporary file, flush, rename).
    bool Replace(const void* bytes, DWORD length) override;

    // Creates every missing folder above the last '\' (or '/') of path; true when they
    // exist afterwards. A path without a separator needs nothing. The process's current
    // folder is left alone.
    static bool MakeSureDirectoryPathExists(const char* path);
    static bool MakeSureDirectoryPathExists(const WCHAR* path);

protected:
    // The full path, or false (with a text) when the name would leave the folder.
    bool FullPath(CoreLibrary::CBstr* path);
    // Create, with these flags and attributes for the open.
    bool CreateWith(DWORD flagsAndAttributes);

private:
    bool Fail();

    HANDLE file_;
};

}  // namespace Brenmoor::FileLibrary
