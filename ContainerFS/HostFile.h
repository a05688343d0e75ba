// The host file of a volume: the one place where a volume meets the disk.
//
// Opens the host file through the platform's file seam with the sharing the volume
// needs (a writer holds it without sharing, so a second writer, in this process or
// another, is refused), and moves bytes at offsets counted from the volume's base
// offset. In memory mode the whole file is read once and every later transfer
// works on the image, which may grow to twice the length it had when loaded and is
// never written back.
//
// Owned by its volume; used under the volume's lock only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::ContainerFS {

class HostFile {
public:
    enum class Access {
        Create,          // read and write, no sharing, created or truncated
        ReadWrite,       // existing, read and write, no sharing
        ReadShared,      // existing, read only, others may read
        ReadWriteShareRead,  // existing, read and write, others may read
        FullShare,       // existing, read and write, others may do anything
    };

    // Opens `path` (a wide path of the system; mapped to a native one). Returns the
    // platform error, ERROR_SUCCESS on success.
    DWORD Open(const std::u16string& path, Access access);
    DWORD Reopen(Access access);
    // Closes; the result of the close (always success on this platform unless the
    // file is not open).
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }

    void SetBase(std::uint64_t base) { base_ = base; }
    std::uint64_t base() const { return base_; }
    const std::string& nativePath() const { return native_; }

    // Transfers at base + offset. *done receives the bytes moved.
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done);
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count, std::size_t* done);
    // Raw transfers that ignore the base (the marker search, embedding).
    DWORD ReadRaw(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done);
    DWORD WriteRaw(std::uint64_t offset, const void* buffer, std::size_t count);
    // The length as the volume sees it (real length - base).
    DWORD Length(std::uint64_t* length);
    DWORD RawLength(std::uint64_t* length);
    // Grows to base + length with real space (a full disk fails here).
    DWORD Grow(std::uint64_t length);
    // Sets the length to base + length (in memory mode: only ever longer).
    DWORD SetLength(std::uint64_t length);
    DWORD SetRawLength(std::uint64_t length);
    DWORD Sync();
    // Free space of the disk that holds the host file.
    DWORD FreeSpace(std::uint64_t* bytes);

    // Memory mode: reads the whole file into an image; false when it cannot.
    bool LoadImage();
    bool inMemory() const { return inMemory_; }

private:
    std::u16string path_;
    std::string native_;
    std::unique_ptr<Platform::File> file_;
    std::uint64_t base_ = 0;
    bool inMemory_ = false;
    std::vector<std::uint8_t> image_;
    std::uint64_t imageLimit_ = 0;
};

}  // namespace Brenmoor::ContainerFS
