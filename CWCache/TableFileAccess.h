// CTableFileAccess: the narrow file interface that a locked table file needs,
// over the platform's file seam.
//
// One object reaches one file, named by a container location (a folder) and a
// path inside it. The path inside is confined to the location: "..", absolute
// forms, drive letters and ':' are refused. Reading is positioned I/O on the
// open file. Writing collects the whole image and Close replaces the file
// atomically (temporary file beside it, flush, rename), so a crash or a full
// disk leaves the old file whole.
//
// This is the one place that knows how a table file is stored; containers
// other than disk folders come with the file library. Not thread-safe.
#pragma once

#include <memory>
#include <string>

#include "Platform/FileSystem.h"
#include "Platform/Types.h"

namespace Brenmoor::CWCache {

class CTableFileAccess {
public:
    // False (error text set) when the location cannot be mapped.
    bool SetLocation(const char* location);
    // False (error text set) when the name would leave the location.
    bool SetFileName(const char* name);

    // Opens the existing file for reading.
    bool Open();
    // Starts a new image of the file; nothing reaches the disk before Close.
    bool Create();
    bool Seek(LONG position);
    bool Read(void* buffer, LONG count, LONG* countRead);
    bool Write(const void* buffer, LONG count, LONG* countWritten);
    bool GetLength(LONG* length);
    // After Create: replaces the file with the image. False when that failed
    // (the old file stays as it was).
    bool Close();
    bool Delete();

    const char* GetLastErrorText() const { return m_error.c_str(); }
    const std::string& GetNativePath() const { return m_native; }

private:
    bool Fail(const char* what, DWORD error);

    std::u16string m_location;
    std::string m_native;
    std::unique_ptr<Brenmoor::Platform::File> m_file;
    std::string m_image;
    bool m_writing = false;
    std::uint64_t m_position = 0;
    std::string m_error = "No file";
};

}  // namespace Brenmoor::CWCache
