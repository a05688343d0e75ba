/*
 * Moves a volume's bytes either to the open host file or to an image of it in memory. Open maps
 * the path and keeps the native form, which Reopen and FreeSpace use later. The offset-based calls
 * add the base and pass on to the raw ones, where the choice between image and file is made.
 * LoadImage needs an open file and switches later transfers to the image for good.
 */
#include "ContainerFS/HostFile.h"

#include <algorithm>
#include <cstring>

#include "Platform/Files/Path.h"

namespace Brenmoor::ContainerFS {

namespace {

// Write access is asked for in every mode but ReadShared. Create and ReadWrite set no sharing flag
// and so keep the defaults of OpenMode.
Platform::OpenMode ModeFor(HostFile::Access access) {
    Platform::OpenMode mode;
    mode.read = true;
    mode.write = access != HostFile::Access::ReadShared;
    switch (access) {
        case HostFile::Access::Create:
            mode.create = Platform::OpenMode::Create::CreateOrTruncate;
            break;
        case HostFile::Access::ReadWrite:
            break;
        case HostFile::Access::ReadShared:
        case HostFile::Access::ReadWriteShareRead:
            mode.shareRead = true;
            break;
        case HostFile::Access::FullShare:
            mode.shareRead = mode.shareWrite = mode.shareDelete = true;
            break;
    }
    return mode;
}

}  // namespace

DWORD HostFile::Open(const std::u16string& path, Access access) {
    path_ = path;
    if (!Platform::NativePath(path, &native_)) return GetLastError();
    return Reopen(access);
}

DWORD HostFile::Reopen(Access access) {
    // The old file is let go first, since an unshared open could make the new one fail. If the new
    // open fails, the object is left closed.
    file_.reset();
    std::unique_ptr<Platform::File> file;
    const DWORD error =
        Platform::FileSystem::Current()->Open(native_, ModeFor(access), &file, nullptr);
    if (error == ERROR_SUCCESS) file_ = std::move(file);
    return error;
}

// The image is kept, so in memory mode transfers go on working after the host file is closed.
bool HostFile::Close() {
    if (file_ == nullptr) return false;
    file_.reset();
    return true;
}

DWORD HostFile::ReadRaw(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) {
    *done = 0;
    if (inMemory_) {
        // Reading at or past the end succeeds with 0 bytes, and this test keeps the subtraction
        // below from wrapping. With a 1000-byte image, 200 bytes asked for at 900 give 100.
        if (offset < image_.size()) {
            *done = std::min<std::uint64_t>(count, image_.size() - offset);
            std::memcpy(buffer, image_.data() + offset, *done);
        }
        return ERROR_SUCCESS;
    }
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    return file_->ReadAt(offset, buffer, count, done);
}

DWORD HostFile::WriteRaw(std::uint64_t offset, const void* buffer, std::size_t count) {
    std::size_t done = 0;
    if (inMemory_) {
        // Checked before anything is copied, so a refused write leaves the image unchanged.
        if (offset + count > imageLimit_) return ERROR_DISK_FULL;
        // A write beyond the end fills the gap with zeros, as resize value-initialises new bytes.
        if (offset + count > image_.size()) image_.resize(offset + count);
        std::memcpy(image_.data() + offset, buffer, count);
        return ERROR_SUCCESS;
    }
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    const DWORD error = file_->WriteAt(offset, buffer, count, &done);
    if (error != ERROR_SUCCESS) return error;
    // A short write that the platform reports as success is turned into an error here, so callers
    // need not compare counts.
    return done == count ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD HostFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) {
    return ReadRaw(base_ + offset, buffer, count, done);
}

DWORD HostFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                        std::size_t* done) {
    // The count is all or nothing: after an error 0 is reported, even if part of the data reached
    // the file.
    const DWORD error = WriteRaw(base_ + offset, buffer, count);
    *done = error == ERROR_SUCCESS ? count : 0;
    return error;
}

DWORD HostFile::RawLength(std::uint64_t* length) {
    if (inMemory_) {
        *length = image_.size();
        return ERROR_SUCCESS;
    }
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    return file_->GetSize(length);
}

// A file that ends before the base has length 0 instead of a wrapped huge number. With base 4096,
// a raw length of 5000 gives 904.
DWORD HostFile::Length(std::uint64_t* length) {
    std::uint64_t raw = 0;
    const DWORD error = RawLength(&raw);
    *length = raw > base_ ? raw - base_ : 0;
    return error;
}

DWORD HostFile::Grow(std::uint64_t length) {
    if (inMemory_) {
        if (base_ + length > imageLimit_) return ERROR_DISK_FULL;
        // Only ever enlarges; a length the image already covers changes nothing.
        if (base_ + length > image_.size()) image_.resize(base_ + length);
        return ERROR_SUCCESS;
    }
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    return file_->Allocate(base_ + length);
}

DWORD HostFile::SetRawLength(std::uint64_t length) {
    if (inMemory_) return ERROR_SUCCESS;  // the image is never shortened
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    return file_->SetSize(length);
}

DWORD HostFile::SetLength(std::uint64_t length) { return SetRawLength(base_ + length); }

DWORD HostFile::Sync() {
    // The image is never written back and a closed file has nothing to flush, so both count as
    // success.
    if (inMemory_ || file_ == nullptr) return ERROR_SUCCESS;
    return file_->Sync();
}

// Asks about the parent folder of the stored path, so Open must have mapped a path, but the file
// need not be open now.
DWORD HostFile::FreeSpace(std::uint64_t* bytes) {
    Platform::SpaceInfo space;
    const DWORD error =
        Platform::FileSystem::Current()->GetSpace(Platform::ParentFolder(native_), &space);
    *bytes = space.freeToCaller;
    return error;
}

bool HostFile::LoadImage() {
    std::uint64_t length = 0;
    if (file_ == nullptr || file_->GetSize(&length) != ERROR_SUCCESS) return false;
    try {
        // Room for the full growth limit is reserved now, so later resizes up to imageLimit_ need
        // no new allocation. A file of 1 MB reserves 2 MB.
        image_.reserve(2 * length);
        image_.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t done = 0;
    if (file_->ReadAt(0, image_.data(), length, &done) != ERROR_SUCCESS || done != length) {
        image_.clear();
        return false;
    }
    imageLimit_ = 2 * length;
    // Set only after the whole file has been read, so a failed load leaves the object working on
    // the host file.
    inMemory_ = true;
    return true;
}

}  // namespace Brenmoor::ContainerFS
