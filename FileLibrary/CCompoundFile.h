// CCompoundFile: a stream inside a compound file (see CAbcFile and CompoundStorage.h).
//
// The working directory is the compound file's path (without a trailing '\'); the name
// leads through '\'-separated storages to the stream. Open reads the stream as the
// compound file holds it at the opening, and keeps no writer out after that (see
// CompoundStorage.h). Create, Replace and Delete open the root exclusively; Create makes
// the compound file (only where no file exists), the missing storages and an empty
// stream (an existing stream is emptied). Every change is written to disk before the
// call returns, through a temporary file and a rename, so a failure (a full disk) leaves
// the old compound file as it was and is reported by the call's result.
//
// Close releases the stream; the storages stay held until the next Open, Create or
// Delete, or the destruction: after a change, the compound file stays this object's
// alone until then. A change that the compound file refuses, cannot write or cannot have
// (another writer holds it) records its reason as a file in a folder gives it
// ("Compound file error 0x80030070: There is not enough space on the disk."); other
// failures record no text. An Open that fails records the system's error its failure
// stands for (ERROR_FILE_NOT_FOUND for a stream or a storage on the way that is not
// there, ERROR_SHARING_VIOLATION while a writer holds the compound file).
// Thread-safety as CAbcFile.
#pragma once

#include <memory>

#include "FileLibrary/CCompoundFolderPath.h"
#include "FileLibrary/CFileBase.h"
#include "FileLibrary/CompoundStorage.h"
#include "Plinth/CActivity.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CCompoundFile : public CFileBase {
public:
    CCompoundFile(const WCHAR* workingDirectory = nullptr, const WCHAR* fileName = nullptr);
    ~CCompoundFile() override;
    CCompoundFile(const CCompoundFile&) = delete;
    CCompoundFile& operator=(const CCompoundFile&) = delete;

    void SetWorkingDirectory(const WCHAR* location) override;
    bool Open() override;
    bool Create() override;
    bool Delete() override;
    void Close() override;
    bool Seek(LONG offset) override;
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    bool Write(const void* buffer, DWORD length, DWORD* done) override;
    bool GetLength(DWORD* length) override;
    // Creates the missing storages, then writes the stream in one write-back of the
    // compound file (IStorage::ReplaceStream).
    bool Replace(const void* bytes, DWORD length) override;

    // Opens the stream `name` of an open storage for reading and keeps it.
    bool OpenStream(IStorage* storage, const WCHAR* name);
    // Creates (or empties) the stream `name` for writing and keeps it.
    bool CreateStream(IStorage* storage, const WCHAR* name);
    // Removes the stream `name`; on success the current stream is closed.
    bool DeleteStream(IStorage* storage, const WCHAR* name);

private:
    enum class Folder { kRead, kWrite, kCreate };
    // Closes, then opens the storages above the name (kCreate: for writing, creating what
    // is missing) and gives the innermost and the stream's name; null when that fails,
    // its failure recorded (kRead as an Open's, the others as a change's).
    IStorage* OpenFolder(Folder how, CoreLibrary::CBstr* name, CoreLibrary::CActivity& main);
    // Whether a change succeeded; records the reason of one that failed.
    bool Succeeded(HRESULT hr);
    // Records the system's error of an open that failed, with no text; false.
    bool NotOpened(HRESULT hr);

    CCompoundFolderPath folderPath_;
    std::unique_ptr<IStream> stream_;
};

}  // namespace Brenmoor::FileLibrary
