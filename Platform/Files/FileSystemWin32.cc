// The platform's file functions, on the file seam and the path mapper.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileSystemInternal.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// Carries out the platform's file calls on the FileSystem seam. Calls that take a name turn it
// into a native path with Native and then ask FileSystem::Current(); calls that take a handle
// reach the open File through FileFromHandle. The seam's error codes become the thread's last
// error in Fail and Result. The file position lives in the handle under its mutex and is shared by
// reading, writing, seeking and SetEndOfFile, while ReadFileAt and WriteFileAt go around it.
// Narrow-character versions widen their text and forward to the wide ones.
class FileHandle final : public HandleObject {
public:
    FileHandle(std::unique_ptr<File> file, bool canRead, bool canWrite, std::string deleteOnClose)
        : file_(std::move(file)),
          canRead_(canRead),
          canWrite_(canWrite),
          deleteOnClose_(std::move(deleteOnClose)) {}
    ~FileHandle() override {
        // Close the file first, then remove it by name, so the removal does not run while this
        // handle still holds the file open. The result is dropped, as a destructor has nobody to
        // report it to.
        file_.reset();
        if (!deleteOnClose_.empty()) FileSystem::Current()->RemoveFile(deleteOnClose_);
    }

    File& file() { return *file_; }
    bool canRead() const { return canRead_; }
    bool canWrite() const { return canWrite_; }
    std::mutex& mutex() { return mutex_; }
    std::uint64_t position = 0;  // guarded by mutex()

private:
    std::unique_ptr<File> file_;
    bool canRead_, canWrite_;
    // Native path to remove when the handle goes away; empty means the file is kept.
    std::string deleteOnClose_;
    std::mutex mutex_;
};

// Sets the last error itself, so callers just return their own failure value on null. Handles of
// another kind, such as a search handle, also come out as null.
FileHandle* FileFromHandle(HANDLE h) {
    auto* file = dynamic_cast<FileHandle*>(FromHandle(h));
    if (file == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Its FALSE also serves as the 0 of functions that return a number and as the false of Seek.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Unlike Fail it also writes the last error on success, which clears whatever an earlier call left
// there.
BOOL Result(DWORD error) {
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

// Callers return at once on false without setting an error, so each failing path here has to leave
// one. Null and empty names are told apart: the first is a bad parameter, the second a path that
// is not found.
bool Native(LPCWSTR path, std::string* native) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (*path == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return NativePath(path, native);
}

std::u16string Wide(LPCSTR text) {
    return text == nullptr ? std::u16string() : NarrowToWide(text, CP_ACP);
}
// Keeps a null name null, so that the wide function refuses it as a bad parameter and does not see
// an empty name. The pointer leads into `wide`, which must outlive the call it is passed to.
LPCWSTR WideOrNull(LPCSTR text, const std::u16string& wide) {
    return text == nullptr ? nullptr : wide.c_str();
}

OpenMode::Create CreateFromDisposition(DWORD disposition, bool* valid) {
    *valid = true;
    switch (disposition) {
        case CREATE_NEW:
            return OpenMode::Create::CreateNew;
        case CREATE_ALWAYS:
            return OpenMode::Create::CreateOrTruncate;
        case OPEN_EXISTING:
            return OpenMode::Create::OpenExisting;
        case OPEN_ALWAYS:
            return OpenMode::Create::OpenOrCreate;
        case TRUNCATE_EXISTING:
            return OpenMode::Create::TruncateExisting;
        default:
            *valid = false;
            // Only a filler: the caller has to look at `valid` before it uses the mode.
            return OpenMode::Create::OpenExisting;
    }
}

// Holds `native` open with delete access (sharing everything) while a delete or a
// rename runs, so an open that denies delete refuses it as on the platform. Fails
// only with ERROR_SHARING_VIOLATION; a file that cannot be opened is not checked.
DWORD HoldForDelete(const std::string& native, std::unique_ptr<File>* holder) {
    OpenMode mode;
    mode.remove = true;
    // Sharing everything keeps this open from being the one that conflicts; a violation can then
    // come only from what another open denies.
    mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    const DWORD e = FileSystem::Current()->Open(native, mode, holder, nullptr);
    // Other errors are swallowed here and `holder` is then of no use to the caller; the delete or
    // rename that follows reports its own error.
    return e == ERROR_SHARING_VIOLATION ? e : ERROR_SUCCESS;
}

DWORD Attributes(const std::string& native, const FileInfo& info) {
    DWORD attributes = 0;
    if (info.isDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (info.readOnly && !info.isDirectory) attributes |= FILE_ATTRIBUTE_READONLY;
    // Only the last part of the path decides about hidden: "/data/.cache" is hidden,
    // "/data/.cache/a" is not. A path that ends in a slash has an empty last part and is not
    // hidden.
    const std::size_t slash = native.find_last_of('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(native)
                                      : std::string_view(native).substr(slash + 1);
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// A size of 5368709120 bytes (0x140000000) gives high 1 and low 0x40000000.
void SplitSize(std::uint64_t size, DWORD* high, DWORD* low) {
    *high = static_cast<DWORD>(size >> 32);
    *low = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

}  // namespace
}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

// ---- Opening, reading, writing ----------------------------------------------------

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    std::string native;
    if (!Native(fileName, &native)) return INVALID_HANDLE_VALUE;
    bool valid = false;
    OpenMode mode;
    mode.create = CreateFromDisposition(creationDisposition, &valid);
    // GENERIC_ALL switches on reading, writing and deleting alike. The handle keeps the read and
    // write answers, and later calls are checked against them.
    mode.read = (desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    mode.write =
        (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    mode.remove = (desiredAccess & (DELETE | GENERIC_ALL)) != 0;
    mode.shareRead = (shareMode & FILE_SHARE_READ) != 0;
    mode.shareWrite = (shareMode & FILE_SHARE_WRITE) != 0;
    mode.shareDelete = (shareMode & FILE_SHARE_DELETE) != 0;
    mode.writeThrough = (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0;
    mode.noFollow = (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    // Permissions for the owner alone; the read-only attribute takes away the write bit.
    mode.permissions = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
    // Nothing has been opened or created up to here, so a refused call leaves the disk unchanged.
    // Overlapped handles are refused because transfers here finish before they return, and
    // truncating needs write access.
    if (!valid || (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0 ||
        (mode.create == OpenMode::Create::TruncateExisting && !mode.write)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The platform refuses to write to a read-only file whoever asks; permission
    // bits alone do not stop a privileged process here. Reading needs no look.
    FileInfo info;
    // A failed look is no error at this point: the file may be about to be created, and Open
    // reports whatever is really wrong.
    if (mode.write && FileSystem::Current()->GetInfo(native, &info) == ERROR_SUCCESS &&
        !info.isDirectory && info.readOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<File> file;
    bool existed = false;
    if (DWORD e = FileSystem::Current()->Open(native, mode, &file, &existed); e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // From here on the handle object owns the open file, and the caller owns the handle. The path
    // is handed over only for delete-on-close.
    auto* handle = new FileHandle(std::move(file), mode.read, mode.write,
                                  deleteOnClose ? native : std::string());
    // Only these two dispositions can succeed both with and without an existing file, so only they
    // tell which it was.
    const bool reportExisting =
        existed && (creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS);
    // ERROR_ALREADY_EXISTS comes with a usable handle here; success is judged by the returned
    // handle and not by the last error.
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    const std::u16string wide = Wide(fileName);
    return CreateFileW(WideOrNull(fileName, wide), desiredAccess, shareMode, securityAttributes,
                       creationDisposition, flagsAndAttributes, templateFile);
}

namespace {

enum class Direction { Read, Write };

// Shared body of ReadFile and WriteFile. The checks run in a fixed order (handle, parameters,
// access), and the transfer starts at the offset in `overlapped` when one is given, otherwise at
// the handle's position.
BOOL Transfer(HANDLE h, Direction direction, void* buffer, DWORD count, LPDWORD done,
              LPOVERLAPPED overlapped) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    // Cleared before the other checks, so a refused call reports zero bytes and not an old count.
    if (done != nullptr) *done = 0;
    // The count needs somewhere to go, either `done` or the overlapped record. A null buffer is
    // accepted only for a transfer of zero bytes.
    if ((done == nullptr && overlapped == nullptr) || (buffer == nullptr && count != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    if (direction == Direction::Read ? !file->canRead() : !file->canWrite())
        return Fail(ERROR_ACCESS_DENIED);
    // Held across the transfer and the update of the position: two threads that read through one
    // handle get consecutive pieces, not the same one twice.
    std::lock_guard<std::mutex> lock(file->mutex());
    // OffsetHigh 1 and Offset 0x10 give 0x100000010. The cast comes before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    const std::uint64_t offset =
        overlapped != nullptr
            ? (static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset
            : file->position;
    std::size_t moved = 0;
    const DWORD e = direction == Direction::Read
                        ? file->file().ReadAt(offset, buffer, count, &moved)
                        : file->file().WriteAt(offset, buffer, count, &moved);
    // Also done for an explicit offset, so the next plain read or write goes on after this
    // transfer. After an error the position moves by what was really transferred.
    file->position = offset + moved;
    if (done != nullptr) *done = static_cast<DWORD>(moved);
    if (overlapped != nullptr) overlapped->InternalHigh = moved;
    // A read that ReadAt cuts short without an error is a success here, and the caller sees it in
    // the count; ReadFileAt treats the same case as a failure.
    return Result(e);
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    return Transfer(file, Direction::Read, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    // The const is dropped only to share the signature; the write direction passes the buffer to
    // WriteAt and nowhere else.
    return Transfer(file, Direction::Write, const_cast<void*>(buffer), bytesToWrite, bytesWritten,
                    overlapped);
}

namespace {

// Moves the file pointer; false with the last error set when the target is negative.
bool Seek(FileHandle* file, LONGLONG distance, DWORD method, std::uint64_t* newPosition) {
    // Stays zero for FILE_BEGIN. The caller must hold the handle's mutex, because FILE_CURRENT
    // reads the position; storing the new one is also left to the caller.
    std::uint64_t base = 0;
    switch (method) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = file->position;
            break;
        case FILE_END:
            if (DWORD e = file->file().GetSize(&base); e != ERROR_SUCCESS) return Fail(e);
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
    LONGLONG target = 0;
    // The sum is checked for overflow because signed overflow is undefined. A target past the end
    // of the file is accepted.
    if (__builtin_add_overflow(static_cast<LONGLONG>(base), distance, &target))
        return Fail(ERROR_INVALID_PARAMETER);
    // From position 10 a distance of -20 gives -10 and is refused; neither the position nor
    // `newPosition` has been touched by then.
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    *newPosition = static_cast<std::uint64_t>(target);
    return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE h, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return INVALID_SET_FILE_POINTER;
    std::lock_guard<std::mutex> lock(file->mutex());
    // Without a high half the 32-bit distance is signed by itself. With one, both halves form a
    // single signed 64-bit number: high -1 and low -10 join to 0xFFFFFFFFFFFFFFF6, which is -10.
    // The low half goes through DWORD so that its sign does not spill into the upper bits.
    const LONGLONG distance =
        distanceToMoveHigh == nullptr
            ? static_cast<LONGLONG>(distanceToMove)
            : static_cast<LONGLONG>(
                  (static_cast<ULONGLONG>(static_cast<DWORD>(*distanceToMoveHigh)) << 32) |
                  static_cast<DWORD>(distanceToMove));
    std::uint64_t target = 0;
    if (!Seek(file, distance, moveMethod, &target)) return INVALID_SET_FILE_POINTER;
    // A caller without a high half could not be told such a position, and 0xFFFFFFFF would read as
    // INVALID_SET_FILE_POINTER. The check precedes the store, so the position stays where it was.
    if (distanceToMoveHigh == nullptr && target > 0xFFFFFFFEu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    file->position = target;
    if (distanceToMoveHigh != nullptr) *distanceToMoveHigh = static_cast<LONG>(target >> 32);
    // With a high half, a valid low half may equal INVALID_SET_FILE_POINTER; the cleared last
    // error is what tells the caller that the call succeeded.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                      DWORD moveMethod) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(file->mutex());
    std::uint64_t target = 0;
    // Takes and returns the whole 64-bit value, so no result can be mistaken for an error and the
    // range check of SetFilePointer is not needed.
    if (!Seek(file, distanceToMove.QuadPart, moveMethod, &target)) return FALSE;
    file->position = target;
    if (newFilePointer != nullptr) newFilePointer->QuadPart = static_cast<LONGLONG>(target);
    return Result(ERROR_SUCCESS);
}

BOOL SetEndOfFile(HANDLE h) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    // Keeps the position fixed between the comparison with the size and the resize. With position
    // 100 a file of 40 bytes is allocated up to 100, and one of 300 bytes is cut to 100; the
    // position itself does not move.
    std::lock_guard<std::mutex> lock(file->mutex());
    std::uint64_t size = 0;
    if (DWORD e = file->file().GetSize(&size); e != ERROR_SUCCESS) return Fail(e);
    // Growing reserves the space, so a full disk shows here and not at a later write.
    return Result(file->position > size ? file->file().Allocate(file->position)
                                        : file->file().SetSize(file->position));
}

DWORD GetFileSize(HANDLE h, LPDWORD fileSizeHigh) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return INVALID_FILE_SIZE;
    std::uint64_t size = 0;
    if (DWORD e = file->file().GetSize(&size); e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_FILE_SIZE;
    }
    DWORD high, low;
    SplitSize(size, &high, &low);
    if (fileSizeHigh != nullptr) *fileSizeHigh = high;
    // A file's low half can be equal to INVALID_FILE_SIZE, so the last error must be cleared for
    // the caller to tell a size from a failure.
    SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER fileSize) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    // The size has no other way out here, unlike in GetFileSize, where the high half is optional.
    if (fileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::uint64_t size = 0;
    if (DWORD e = file->file().GetSize(&size); e != ERROR_SUCCESS) return Fail(e);
    fileSize->QuadPart = static_cast<LONGLONG>(size);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    // A handle opened only for reading is refused before anything is synced.
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    return Result(file->file().Sync());
}

BOOL GetFileTime(HANDLE h, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                 LPFILETIME lastWriteTime) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    // The times are asked of the open file and not of a path; each of the three outputs may be
    // null if the caller does not want it.
    FileInfo info;
    if (DWORD e = file->file().GetInfo(&info); e != ERROR_SUCCESS) return Fail(e);
    if (creationTime != nullptr) *creationTime = info.creationTime;
    if (lastAccessTime != nullptr) *lastAccessTime = info.lastAccessTime;
    if (lastWriteTime != nullptr) *lastWriteTime = info.lastWriteTime;
    return TRUE;
}

// The creation time has no name in the parameter list because it is ignored: a call that sets only
// that time still goes to SetTimes, with two null pointers.
BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    return Result(file->file().SetTimes(lastAccessTime, lastWriteTime));
}

// ---- Helpers on handles ------------------------------------------------------------

namespace Brenmoor::Platform {

// Reads at a given offset without using or moving the handle's position, which is why it does not
// take the mutex.
BOOL ReadFileAt(HANDLE h, ULONGLONG offset, LPVOID buffer, DWORD count, DWORD* done) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    if (!file->canRead()) return Fail(ERROR_ACCESS_DENIED);
    std::size_t moved = 0;
    const DWORD e = file->file().ReadAt(offset, buffer, count, &moved);
    // Filled in before the error is looked at, so the caller learns how much arrived even when the
    // call fails.
    if (done != nullptr) *done = static_cast<DWORD>(moved);
    if (e != ERROR_SUCCESS) return Fail(e);
    // All or nothing: asking for 100 bytes where 60 are left stores 60 in `done` and fails with
    // ERROR_HANDLE_EOF.
    return moved == count ? Result(ERROR_SUCCESS) : Fail(ERROR_HANDLE_EOF);
}

// The counterpart of ReadFileAt: the position is left alone, so a later WriteFile on the handle
// goes on where it was.
BOOL WriteFileAt(HANDLE h, ULONGLONG offset, LPCVOID buffer, DWORD count, DWORD* done) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    std::size_t moved = 0;
    const DWORD e = file->file().WriteAt(offset, buffer, count, &moved);
    if (done != nullptr) *done = static_cast<DWORD>(moved);
    return Result(e);
}

BOOL GrowFile(HANDLE h, ULONGLONG size) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    // Goes through Allocate, as SetEndOfFile does when it grows a file, and leaves the position
    // alone.
    return Result(file->file().Allocate(size));
}

BOOL SetFileLength(HANDLE h, ULONGLONG size) {
    FileHandle* file = FileFromHandle(h);
    if (file == nullptr) return FALSE;
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    // Sets the length through SetSize in both directions, with no reservation of space when the
    // file grows; GrowFile is the call for that.
    return Result(file->file().SetSize(size));
}

}  // namespace Brenmoor::Platform

// ---- Deleting, moving, copying -----------------------------------------------------

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string native;
    if (!Native(fileName, &native)) return FALSE;
    FileSystem* fs = FileSystem::Current();
    FileInfo info;
    if (DWORD e = fs->GetInfo(native, &info); e != ERROR_SUCCESS) return Fail(e);
    // Folders have RemoveDirectoryW; a read-only file must first lose that attribute through
    // SetFileAttributesW.
    if (info.isDirectory || info.readOnly) return Fail(ERROR_ACCESS_DENIED);
    // Declared outside the check so that it lives until the function returns and still holds the
    // file during RemoveFile.
    std::unique_ptr<File> holder;
    if (DWORD e = HoldForDelete(native, &holder); e != ERROR_SUCCESS) return Fail(e);
    return Result(fs->RemoveFile(native));
}

BOOL DeleteFileA(LPCSTR fileName) {
    const std::u16string wide = Wide(fileName);
    return DeleteFileW(WideOrNull(fileName, wide));
}

namespace {

// Checks the target of a move or copy that may be replaced.
DWORD CheckReplaceable(const std::string& native, bool replace, std::unique_ptr<File>* holder) {
    FileInfo info;
    // Nothing there means nothing to replace. Any other failed look is passed over too, and the
    // move or copy itself then meets the problem.
    if (FileSystem::Current()->GetInfo(native, &info) != ERROR_SUCCESS) return ERROR_SUCCESS;
    // Files and folders get different codes; CopyFileW passes both on, while MoveFileExW folds
    // them into one.
    if (!replace) return info.isDirectory ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    if (info.isDirectory || info.readOnly) return ERROR_ACCESS_DENIED;
    // The holder goes to the caller, who must keep it until the replacement is done.
    return HoldForDelete(native, holder);
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    std::string from, to;
    if (!Native(existingFileName, &from) || !Native(newFileName, &to)) return FALSE;
    FileSystem* fs = FileSystem::Current();
    FileInfo info;
    if (DWORD e = fs->GetInfo(from, &info); e != ERROR_SUCCESS) return Fail(e);
    // Both stay open over the rename, so that source and target are still held when it happens.
    std::unique_ptr<File> sourceHolder, targetHolder;
    if (DWORD e = HoldForDelete(from, &sourceHolder); e != ERROR_SUCCESS) return Fail(e);
    // When a file is moved onto itself, the target check would find the source and refuse the
    // move, so it is skipped.
    if (from != to) {
        const DWORD e =
            CheckReplaceable(to, (flags & MOVEFILE_REPLACE_EXISTING) != 0, &targetHolder);
        if (e != ERROR_SUCCESS) return Fail(e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e);
    }
    DWORD e = fs->Rename(from, to, true);
    // A rename cannot cross file systems. With the caller's leave a file is copied and the source
    // removed instead; a folder is not, and the error stands.
    if (e == ERROR_NOT_SAME_DEVICE && (flags & MOVEFILE_COPY_ALLOWED) != 0 && !info.isDirectory) {
        e = CopyFileReplacing(from, to);
        if (e == ERROR_SUCCESS) {
            // Give up our own hold on the source before removing it. If the removal fails, the
            // call reports that error and both the source and the finished copy remain.
            sourceHolder.reset();
            e = fs->RemoveFile(from);
        }
    }
    // Only the folder that received the name is synced, and only once the move has succeeded; a
    // failed sync fails the call although the file has already moved.
    if (e == ERROR_SUCCESS && (flags & MOVEFILE_WRITE_THROUGH) != 0)
        e = fs->SyncDirectory(ParentFolder(to));
    return Result(e);
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
    // Without the replace flag an existing target makes the move fail with ERROR_ALREADY_EXISTS.
    return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    const std::u16string a = Wide(existingFileName), b = Wide(newFileName);
    return MoveFileExW(WideOrNull(existingFileName, a), WideOrNull(newFileName, b), flags);
}

BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName) {
    return MoveFileExA(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    std::string from, to;
    if (!Native(existingFileName, &from) || !Native(newFileName, &to)) return FALSE;
    FileInfo info;
    if (DWORD e = FileSystem::Current()->GetInfo(from, &info); e != ERROR_SUCCESS) return Fail(e);
    if (info.isDirectory) return Fail(ERROR_ACCESS_DENIED);
    // Has to come before the target check, which would take the source for a file to be replaced.
    // The error depends on whether the caller allowed replacing.
    if (from == to) return Fail(failIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
    std::unique_ptr<File> holder;
    if (DWORD e = CheckReplaceable(to, !failIfExists, &holder); e != ERROR_SUCCESS) return Fail(e);
    return Result(CopyFileReplacing(from, to));
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
    const std::u16string a = Wide(existingFileName), b = Wide(newFileName);
    return CopyFileW(WideOrNull(existingFileName, a), WideOrNull(newFileName, b), failIfExists);
}

// ---- Folders and attributes --------------------------------------------------------

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    std::string native;
    if (!Native(pathName, &native)) return FALSE;
    // The security attributes are not used; the folder is made with whatever MakeDirectory gives
    // it.
    return Result(FileSystem::Current()->MakeDirectory(native));
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
    const std::u16string wide = Wide(pathName);
    return CreateDirectoryW(WideOrNull(pathName, wide), securityAttributes);
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    std::string native;
    if (!Native(pathName, &native)) return FALSE;
    return Result(FileSystem::Current()->RemoveDirectory(native));
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
    const std::u16string wide = Wide(pathName);
    return RemoveDirectoryW(WideOrNull(pathName, wide));
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    std::string native;
    if (!Native(fileName, &native)) return INVALID_FILE_ATTRIBUTES;
    FileInfo info;
    if (DWORD e = FileSystem::Current()->GetInfo(native, &info); e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The last error is not written on success, so it means something only when
    // INVALID_FILE_ATTRIBUTES comes back.
    return Attributes(native, info);
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    const std::u16string wide = Wide(fileName);
    return GetFileAttributesW(WideOrNull(fileName, wide));
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
    std::string native;
    if (!Native(fileName, &native)) return FALSE;
    FileInfo info;
    if (DWORD e = FileSystem::Current()->GetInfo(native, &info); e != ERROR_SUCCESS) return Fail(e);
    // Folders accept the call without any change, in line with Attributes, which does not report
    // them as read-only.
    if (info.isDirectory) return Result(ERROR_SUCCESS);
    // Read-only is the one attribute that is stored. Hidden follows from the name, so asking for
    // it here succeeds without effect.
    return Result(FileSystem::Current()->SetReadOnly(
        native, (fileAttributes & FILE_ATTRIBUTE_READONLY) != 0));
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes) {
    const std::u16string wide = Wide(fileName);
    return SetFileAttributesW(WideOrNull(fileName, wide), fileAttributes);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                          LPVOID fileInformation) {
    // Checked before the path is looked at. The record is filled only after the lookup has
    // succeeded, so a failed call leaves it as it was.
    if (infoLevel != GetFileExInfoStandard || fileInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string native;
    if (!Native(fileName, &native)) return FALSE;
    FileInfo info;
    if (DWORD e = FileSystem::Current()->GetInfo(native, &info); e != ERROR_SUCCESS) return Fail(e);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
    data->dwFileAttributes = Attributes(native, info);
    data->ftCreationTime = info.creationTime;
    data->ftLastAccessTime = info.lastAccessTime;
    data->ftLastWriteTime = info.lastWriteTime;
    SplitSize(info.size, &data->nFileSizeHigh, &data->nFileSizeLow);
    return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                          LPVOID fileInformation) {
    const std::u16string wide = Wide(fileName);
    return GetFileAttributesExW(WideOrNull(fileName, wide), infoLevel, fileInformation);
}

// ---- Free space and temporary names ---------------------------------------------

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes,
                         PULARGE_INTEGER totalNumberOfFreeBytes) {
    std::string native;
    // A null folder stands for drive C. An empty string does not: it goes to Native and fails with
    // ERROR_PATH_NOT_FOUND.
    if (directoryName == nullptr)
        native = DriveFolder(u'c');
    else if (!Native(directoryName, &native))
        return FALSE;
    SpaceInfo space;
    if (DWORD e = FileSystem::Current()->GetSpace(native, &space); e != ERROR_SUCCESS)
        return Fail(e);
    // Each of the three outputs is optional, and the space the caller may use is kept apart from
    // all that is free.
    if (freeBytesAvailableToCaller != nullptr)
        freeBytesAvailableToCaller->QuadPart = space.freeToCaller;
    if (totalNumberOfBytes != nullptr) totalNumberOfBytes->QuadPart = space.total;
    if (totalNumberOfFreeBytes != nullptr) totalNumberOfFreeBytes->QuadPart = space.free;
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes,
                         PULARGE_INTEGER totalNumberOfFreeBytes) {
    const std::u16string wide = Wide(directoryName);
    return GetDiskFreeSpaceExW(WideOrNull(directoryName, wide), freeBytesAvailableToCaller,
                               totalNumberOfBytes, totalNumberOfFreeBytes);
}

namespace {

std::u16string TempName(LPCWSTR pathName, LPCWSTR prefix, UINT unique) {
    std::u16string name;
    // At most three characters of the prefix are used; a null prefix adds none.
    for (int i = 0; prefix != nullptr && i < 3 && prefix[i] != 0; ++i) name.push_back(prefix[i]);
    const char* digits = "0123456789ABCDEF";
    std::u16string hex;
    // Builds the digits from the lowest upwards, each put in front, without leading zeros: prefix
    // "abcd" and 0x2A give "abc2A.tmp". Zero would give no digits at all, so callers pass a number
    // from 1 to 0xFFFF.
    for (UINT u = unique & 0xFFFF; u != 0; u >>= 4)
        hex.insert(hex.begin(), static_cast<char16_t>(digits[u & 15]));
    return JoinPath(pathName, name + hex + u".tmp");
}

}  // namespace

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Cut to 16 bits before the test for zero, so 0x10000 counts as zero and starts a search.
    unique &= 0xFFFF;
    // A number chosen by the caller only builds the name: no file is created, and none is looked
    // for.
    if (unique != 0) {
        const std::u16string name = TempName(pathName, prefixString, unique);
        // Strictly shorter than MAX_PATH, so that the copy with its terminator fits the MAX_PATH
        // characters the caller must provide.
        if (name.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
        std::char_traits<char16_t>::copy(tempFileName, name.c_str(), name.size() + 1);
        return unique;
    }
    // Time mixed with the process id lets processes that start together begin at different
    // numbers; a collision costs only another round.
    UINT start =
        static_cast<UINT>((GetTickCount64() ^ static_cast<ULONGLONG>(::getpid())) & 0xFFFF);
    // Zero is the failure value of this function and must not be handed out as a number.
    if (start == 0) start = 1;
    // Visits each number from 1 to 0xFFFF once, whatever the start: 0xFFFE % 0xFFFF + 1 is 0xFFFF,
    // and 0xFFFF wraps to 1.
    for (UINT i = 0, u = start; i < 0xFFFF; ++i, u = u % 0xFFFF + 1) {
        const std::u16string name = TempName(pathName, prefixString, u);
        if (name.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
        // CREATE_NEW makes the test and the claim one step, so two callers cannot both get the
        // same name. The empty file stays behind after the close and keeps the name taken.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::char_traits<char16_t>::copy(tempFileName, name.c_str(), name.size() + 1);
            // Earlier rounds may have left ERROR_FILE_EXISTS behind.
            SetLastError(ERROR_SUCCESS);
            return u;
        }
        // Only a taken name is worth another number. Any other error, such as a missing folder,
        // would come back each time, so the search ends with CreateFileW's error still set.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_SHARING_VIOLATION)
            return 0;
    }
    return Fail(ERROR_FILE_EXISTS);
}

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string path = Wide(pathName), prefix = Wide(prefixString);
    // Large enough, because GetTempFileNameW refuses names that do not fit MAX_PATH with their
    // terminator.
    WCHAR wide[MAX_PATH];
    const UINT result =
        GetTempFileNameW(path.c_str(), WideOrNull(prefixString, prefix), unique, wide);
    if (result == 0) return 0;
    const std::string narrow = WideToNarrow(wide);
    // Measured again after the conversion, since the caller's buffer is counted in bytes and not
    // in wide characters.
    if (narrow.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(tempFileName, narrow.c_str(), narrow.size() + 1);
    return result;
}
