// CTRNFile: a file inside a container volume (see CAbcFile).
//
// The working directory is the container file's path; the name is the path inside it
// ('\' between folders), passed to the container in the ANSI code page. The object
// takes a lease on the volume's mount that all files of the volume in this process
// share (CTRNMount) when it first needs it and keeps it until it is destroyed: Open
// reads through it as it is, Create, Replace and Delete make it writable first. So any
// number of files of one volume can be open, read and written in one process. When the
// mount is made again for writing while this object has a file open for reading, the
// file is opened again at its position on the next call; a file that was replaced
// meanwhile is not read on as if it were the same (the read fails). Open finds a name
// stored with other letter cases: the folder path is resolved component by component
// and the file is found by a comparison that ignores the case of A-Z. A folder inside
// the container never opens as a file.
//
// Failures record texts that carry the container's error number: "TRN mount(<path>)
// error", "(open )TRN error code <n>", "(creat) TRN error code <n>", "(lseek) TRN error
// code <n>", "(read) TRN error code <n>", "(write) TRN error code <n>", "Failed to
// create directory '<name>'". A number that stands for a file error is followed by ": "
// and the reason a file in a folder gives for that error ("(write) TRN error code 28:
// There is not enough space on the disk."). A read or write the container refuses, and
// a write it takes only in part (a full volume), is a failure.
//
// Ownership: the object owns its lease and its file handle. Thread-safety as CAbcFile;
// objects on other threads may use the same volume at the same time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "FileLibrary/CFileBase.h"
#include "FileLibrary/CTRNFileHandle.h"
#include "FileLibrary/CTRNMount.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CTRNFile : public CFileBase {
public:
    CTRNFile(const WCHAR* workingDirectory = nullptr, const WCHAR* fileName = nullptr);
    ~CTRNFile() override;
    CTRNFile(const CTRNFile&) = delete;
    CTRNFile& operator=(const CTRNFile&) = delete;

    bool Open() override;
    bool Create() override;
    bool Delete() override;
    void Close() override;
    bool Seek(LONG offset) override;
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    bool Write(const void* buffer, DWORD length, DWORD* done) override;
    bool GetLength(DWORD* length) override;
    // Mounts for writing, writes "." + name + ".tmp" beside the file and renames it over
    // the file. A temporary file left by a crash is replaced by the next Replace, and so
    // is a folder of that name, with what it holds.
    bool Replace(const void* bytes, DWORD length) override;
    // Whether `name` (one name, no folder) has the form of the temporary file Replace
    // writes: "." + the file's name + ".tmp". A writer that dies before its rename
    // leaves one behind.
    static bool IsTemporaryName(std::string_view name);

private:
    using Use = CTRNMount::Use;

    // The lease on the volume's mount, taken when there is none, and the mount made as
    // `writable` needs (CTRNMount::Ensure); false (no text) when it cannot be. Closes
    // the open file first when it needs the mount writable.
    bool Mount(bool writable);
    // Holds the mount for one operation; false (with the mount error text) when it is
    // not mounted. Requires: a lease.
    bool Hold(Use* use);
    // Requires for what follows: the mount held.
    // Brings the open file over to a mount made again since it was opened.
    bool FollowMount();
    void CloseFile();
    // The stored spelling of `folder` (ANSI, ending in '\'); false when a component
    // is missing.
    bool ResolvePath(const std::string& folder, std::string* resolved);
    // Makes the folders above the last '\' of `name` inside the volume; the volume's
    // current directory is kept.
    bool MakeSureDirectoryPathExists(const std::string& name);
    // Removes the folder `path` and everything in it.
    bool RemoveFolder(const std::string& path);
    bool FailToMount();
    // Opens `name` for reading when it is a file (not a folder).
    bool OpenAs(const std::string& name);
    bool OpenEnumerated(const std::string& folder, const std::string& name);
    bool MakeFolder(const std::string& folder);
    bool IsFolder(const std::string& path);
    bool FailWithCode(const char16_t* format, int code);
    int VolumeError() const;

    CTRNMount::Lease mount_;
    std::unique_ptr<CTRNFileHandle> file_;
    // For a file open for reading: the mount's generation, the name and the status
    // at its opening, so it can be opened again after the mount was made again.
    unsigned generation_ = 0;
    std::string openedName_;
    trn_stat opened_{};
    DWORD position_ = 0;
    bool sawFolder_ = false;
};

}  // namespace Brenmoor::FileLibrary
