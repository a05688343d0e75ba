// CTableFileAccess: the narrow file interface that a locked table file needs.
//
// One object reaches one file, named by a container location and a path inside
// it. The location is what the file library's path rule makes of it: a folder
// (also one that does not exist yet), or an existing file, which is a compound
// file (its streams are the tables) or, when its name ends in ".trn", a
// container volume. The path inside is confined to the location: "..",
// absolute forms, drive letters and ':' are refused.
//
// Writing replaces the file whole, never in place. In a folder the new image
// goes straight to a temporary file beside the table as it is written, and
// Close flushes it and renames it over the table (the platform's
// FileReplacement); a compound file or a volume collects the image and Close
// hands it to the file library's Replace, which also writes it beside the old
// table and switches in one step. Either way a crash or a full disk leaves the
// old table or the new one, whole. Create also removes the temporary files
// that writers of this table which died left behind: Requires: the caller
// holds the table's write lock from Create to Close.
//
// This is the one place that knows how a table file is stored. Locations that
// are files need the file library; a build without it (CWCACHE_FILE_LIBRARY
// unset) refuses them. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::FileLibrary {
class CAbcFile;
}

namespace Brenmoor::CWCache {

class CTableFileAccess {
public:
    CTableFileAccess();
    // Drops an image that was not closed: the table stays as it was.
    ~CTableFileAccess();
    CTableFileAccess(const CTableFileAccess&) = delete;
    CTableFileAccess& operator=(const CTableFileAccess&) = delete;

    // False (error text set) when the location cannot be mapped.
    bool SetLocation(const char* location);
    // False (error text set) when the name would leave the location.
    bool SetFileName(const char* name);

    // Opens the existing file for reading.
    bool Open();
    // Opens the existing file for reading from its image in the process's table
    // image cache (CTableImageCache), read whole and stored there when no
    // image of this version is kept. `lockName` and `changeCount` are the
    // table lock's, read under the caller's read hold, which must last until
    // the reading is done. A file too large for the cache, or in a compound
    // file or volume, is opened as Open does. `whole`: the reader takes every
    // column whole and copies it out at once; without a kept image it reads the
    // file straight (as Open does), as an image read first would be copied twice.
    bool OpenShared(const std::string& lockName, std::uint64_t changeCount, bool whole);
    // Starts a new image of the file; the table itself is untouched before Close.
    bool Create();
    bool Seek(LONG position);
    bool Read(void* buffer, LONG count, LONG* countRead);
    // While writing: puts the bytes at the position into the new image.
    bool Write(const void* buffer, LONG count, LONG* countWritten);
    bool GetLength(LONG* length);
    // After Create: replaces the file with the image. False when that failed
    // (the old file stays as it was).
    bool Close();
    // After Create: drops the new image; the file stays as it was.
    void Discard();
    bool Delete();

    const char* GetLastErrorText() const { return m_error.c_str(); }
    // The system's error of the last failure that had one (ERROR_SUCCESS otherwise), in a
    // compound file or volume as in a folder: ERROR_FILE_NOT_FOUND or
    // ERROR_PATH_NOT_FOUND for a file that is not there.
    DWORD GetLastErrorCode() const { return m_errorCode; }
    // The file's native path when the location is a folder; empty otherwise.
    const std::string& GetNativePath() const { return m_native; }
    // Whether the location is a compound file or a container volume.
    bool IsInContainerFile() const { return m_container != nullptr; }

private:
    bool Fail(const char* what, DWORD error);
    bool FailContainer(const char* what);
    // `mapped`: the location mapped lexically (MapPathLexically).
    bool UseContainerFile(const char* location, const std::string& mapped);
    // Whether the location, reached as a folder, is a file.
    bool LocationIsAFile() const;
    bool ReadContainer(void* buffer, LONG count, LONG* countRead);
    bool ReadShared(void* buffer, LONG count, LONG* countRead);
    bool StoreInContainer();
    // Reads the open file whole into a new image; false when it cannot.
    bool ReadImage(std::uint64_t size);

    std::u16string m_location;
    std::string m_native;
    std::unique_ptr<Brenmoor::Platform::File> m_file;
    // The image read from when the file was opened by OpenShared (m_file is then null).
    std::shared_ptr<const std::string> m_shared;
    // The new image of a table in a folder.
    Brenmoor::Platform::FileReplacement m_replacement;
    // The location's file-library object when the location is a file.
    std::unique_ptr<Brenmoor::FileLibrary::CAbcFile> m_container;
    bool m_containerOpen = false;
    // The new image of a table in a compound file or volume.
    std::string m_image;
    std::uint64_t m_length = 0;  // of the new image
    bool m_writing = false;
    std::uint64_t m_position = 0;
    std::string m_error = "No file";
    DWORD m_errorCode = ERROR_SUCCESS;
};

}  // namespace Brenmoor::CWCache
