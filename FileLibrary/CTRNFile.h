// CTRNFile: a file inside a container volume (see CAbcFile).
//
// The working directory is the container file's path; the name is the path inside it
// ('\' between folders), passed to the container in the ANSI code page. The object
// mounts the volume on demand: read-only for Open, read-write for Create and Delete
// (a read-write mount needs the container to itself). Open finds a name stored with
// other letter cases: the folder path is resolved component by component and the file
// is found by a comparison that ignores the case of A-Z. A folder inside the container
// never opens as a file.
//
// Failures record texts that carry the container's error number: "TRN mount(<path>)
// error", "(open )TRN error code <n>", "(creat) TRN error code <n>", "(lseek) TRN error
// code <n>", "(read) TRN error code <n>", "(write) TRN error code <n>", "Failed to
// create directory '<name>'". A read or write the container refuses, and a write it
// takes only in part (a full volume), is a failure.
//
// Ownership: the object owns the volume it mounted and its file handle; a volume given
// at construction is used, not owned, and must outlive the object. Thread-safety as
// CAbcFile.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "FileLibrary/CFileBase.h"
#include "FileLibrary/CTRNFileHandle.h"
#include "FileLibrary/CTRNVolume.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CTRNFile : public CFileBase {
public:
    CTRNFile(const WCHAR* workingDirectory = nullptr, const WCHAR* fileName = nullptr);
    // Uses the mounted `volume` (taken as read-only) instead of mounting one.
    explicit CTRNFile(CTRNVolume* volume);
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
    // the file. A temporary file left by a crash is replaced by the next Replace.
    bool Replace(const void* bytes, DWORD length) override;
    // Whether `name` (one name, no folder) has the form of the temporary file Replace
    // writes: "." + the file's name + ".tmp". A writer that dies before its rename
    // leaves one behind.
    static bool IsTemporaryName(std::string_view name);

    // The stored spelling of `folder` (ANSI, ending in '\'); false when a component
    // is missing.
    bool ResolvePath(const std::string& folder, std::string* resolved);
    // Makes the folders above the last '\' of `name` inside the volume; the volume's
    // current directory is kept.
    bool MakeSureDirectoryPathExists(const std::string& name);

private:
    bool MountForWriting();
    // Opens `name` for reading when it is a file (not a folder).
    bool OpenAs(const std::string& name);
    bool OpenEnumerated(const std::string& folder, const std::string& name);
    bool MakeFolder(const std::string& folder);
    bool IsFolder(const std::string& path);
    bool FailWithCode(const char16_t* format, int code);
    int VolumeError() const;

    std::unique_ptr<CTRNFileHandle> file_;
    std::unique_ptr<CTRNVolume> ownedVolume_;
    CTRNVolume* volume_ = nullptr;
    bool readOnly_ = true;
    DWORD position_ = 0;
    bool sawFolder_ = false;
};

}  // namespace Brenmoor::FileLibrary
