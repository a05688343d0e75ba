// Files, folders and locks: the one seam every file operation of the system goes
// through, and the platform's file functions built on it.
//
// The seam. FileSystem is an abstract set of primitive operations on native paths
// (UTF-8, already mapped by Path.h). FileSystem::Current() is the one in use: the
// POSIX implementation (Default()) unless a test installed a replacement with
// ScopedFileSystem. Every function of this header, and every other folder of the
// system, reaches the disk only through Current(), so a test can wrap it (see
// FileSystemFaults.h) to inject I/O errors, a full disk or a simulated power loss
// without changing the code under test. The POSIX implementation is also the gate
// (FileGate.h): Open, OpenLockFile, ListDirectory and every operation that makes,
// renames or removes a name judge the way to the path, and the file opened, before they
// act, and refuse (ERROR_ACCESS_DENIED, with a reported line) what another user could
// change; GetInfo and the other operations are not judged. Primitives report failures as Win32
// error codes (ERROR_SUCCESS = 0); errno values map as: ENOENT -> ERROR_FILE_NOT_FOUND
// (ERROR_PATH_NOT_FOUND when a parent folder is missing), EEXIST -> ERROR_FILE_EXISTS
// / ERROR_ALREADY_EXISTS, EACCES/EPERM/EROFS -> ERROR_ACCESS_DENIED, ENOSPC/EDQUOT ->
// ERROR_DISK_FULL, EISDIR -> ERROR_ACCESS_DENIED, ENOTDIR -> ERROR_PATH_NOT_FOUND,
// ENOTEMPTY -> ERROR_DIR_NOT_EMPTY, ENAMETOOLONG -> ERROR_FILENAME_EXCED_RANGE,
// EMFILE/ENFILE -> ERROR_TOO_MANY_OPEN_FILES, EIO -> ERROR_WRITE_FAULT/ERROR_READ_FAULT,
// EBADF -> ERROR_INVALID_HANDLE, ENOMEM -> ERROR_NOT_ENOUGH_MEMORY,
// EXDEV -> ERROR_NOT_SAME_DEVICE, EAGAIN -> ERROR_LOCK_VIOLATION, EINVAL ->
// ERROR_INVALID_PARAMETER, ELOOP -> ERROR_CANTOPEN, others -> ERROR_INVALID_FUNCTION.
//
// Sharing. Opening with an access (read, write, delete) and a share mode follows the
// platform: an open fails with ERROR_SHARING_VIOLATION when an existing open of the
// same file, in this process or in any other, denies an access the new open asks
// for, or holds an access the new open denies. Scheme: each open file description
// takes shared open-file-description locks (F_OFD_SETLK, released by the kernel
// when the file closes or its process dies) on single bytes far beyond any real
// data, at kShareLockBase + slot: slot 0/1/2 = "holds read/write/delete access",
// slot 3/4/5 = "denies read/write/delete" (the access is not in its share mode).
// An opener takes its own locks first, then tests (F_OFD_GETLK, exclusive) the
// opposite slots: deny-X for each access X it asks, holds-X for each X it denies;
// a conflict releases its locks and, after a short pause to let a simultaneous
// opener settle, tests once more before reporting the violation. Of two conflicting
// openers at most one therefore succeeds. An open without read, write or delete
// access takes no locks and never conflicts (the platform's rule). A write-only
// handle whose file cannot be opened for reading as well takes no locks.
// Truncation (CREATE_ALWAYS, TRUNCATE_EXISTING) happens only after the check passed.
//
// Modes. What the seam creates is never open to other users by default: a new file
// 0600, a new folder 0700, and a caller's own permissions are set exactly, whatever
// the umask (a umask of 0 must not make a data file world-writable, nor a strict one
// take the owner's own access away).
//
// Thread-safety: FileSystem implementations and File objects are safe to use from
// several threads (positioned I/O); a HANDLE's file pointer is per handle and the
// Win32 calls on one handle serialise on it. ScopedFileSystem must be installed and
// removed while no other thread uses the file functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Handle.h"
#include "Platform/Base/Types.h"
#include "Platform/Kernel/Kernel.h"  // SECURITY_ATTRIBUTES, MAX_PATH, DELETE
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform {

inline constexpr std::uint64_t kShareLockBase = 0x7FFF'FFFF'0000'0000ull;

// What an open asks for: any of the three accesses and the accesses it lets others have.
struct OpenMode {
    bool read = false;
    bool write = false;
    bool remove = false;  // delete access (rename or delete while open)
    bool shareRead = false;
    bool shareWrite = false;
    bool shareDelete = false;
    enum class Create {
        OpenExisting,      // fails when missing
        CreateNew,         // fails when present (ERROR_FILE_EXISTS)
        OpenOrCreate,      // existed: *existed = true
        CreateOrTruncate,  // existed: truncated, *existed = true
        TruncateExisting,  // fails when missing
    } create = Create::OpenExisting;
    // A new file gets exactly these permissions, whatever the umask: by default only its
    // owner may read or write it.
    unsigned permissions = 0600;
    bool writeThrough = false;  // O_DSYNC
    // Every write goes to the end of the file whatever its offset (O_APPEND), so one
    // write of a whole record never interleaves with another process's.
    bool append = false;
    // A symbolic link as the last component fails the open (O_NOFOLLOW) instead of
    // being followed.
    bool noFollow = false;
    // Foreign input, checked otherwise (a file a user names for import): opened without
    // the gate's judgement (FileGate.h), and only where scripts/architecture lists the
    // source file by name.
    bool foreign = false;
    // A folder the path lies in and must not leave (GateWay::within, FileGate.h): links
    // and ".." are followed only inside it. Empty: none.
    std::string within;
};

struct FileInfo {
    // For a symbolic link: isLink, and the rest tell of its target.
    bool isDirectory = false;
    bool isLink = false;
    bool readOnly = false;     // no write permission for the owner
    bool isRegular = false;    // a plain file (not a folder, device, FIFO or socket)
    unsigned permissions = 0;  // the permission bits (07777)
    std::uint32_t owner = 0;   // the owning user's id
    std::uint32_t group = 0;   // the owning group's id
    std::uint64_t size = 0;
    FILETIME creationTime{};  // birth time where the file system keeps one, else the change time
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    std::uint64_t device = 0;  // the file system that holds it (equal numbers: the same one)
    // With device, size and the two times below: the file's identity. A file replaced
    // by another has another inode; every write moves the change time, which nobody
    // can set back (see FileClockNow).
    std::uint64_t inode = 0;
    std::int64_t modifiedNanoseconds = 0;  // since 1970, as lastWriteTime
    std::int64_t changedNanoseconds = 0;   // the inode's change time, since 1970
};

struct SpaceInfo {
    std::uint64_t freeToCaller = 0;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

// One open host file. Thread-safe positioned I/O; destroyed = closed (locks released).
class PLATFORM_API File {
public:
    virtual ~File();
    // *done receives the bytes moved. A read at or past the end moves 0 bytes and
    // succeeds. A write moving fewer bytes than asked reports the error that stopped it.
    virtual DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t* done) = 0;
    virtual DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t* done) = 0;
    virtual DWORD GetSize(std::uint64_t* size) = 0;
    // Sets the length: shorter cuts, longer adds zeros without reserving space.
    virtual DWORD SetSize(std::uint64_t size) = 0;
    // Reserves real space up to `size` (never shrinks): a full disk fails here
    // (ERROR_DISK_FULL) rather than at a later write.
    virtual DWORD Allocate(std::uint64_t size) = 0;
    virtual DWORD Sync() = 0;
    virtual DWORD GetInfo(FileInfo* info) = 0;
    // Null times are left as they are; the creation time cannot be set and is ignored.
    virtual DWORD SetTimes(const FILETIME* lastAccess, const FILETIME* lastWrite) = 0;
};

// An open lock file. Its byte-range locks belong to this open (one open file
// description): they conflict with those of every other open of the file, in this
// process too, and the kernel drops them when the object is destroyed or its process
// dies, however it dies. The locks need no data; the bytes hold what the lock's
// users keep beside it (FileLock's change count), read and written like a file's.
class PLATFORM_API LockFile {
public:
    virtual ~LockFile();
    // As File::ReadAt and File::WriteAt.
    virtual DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t* done) = 0;
    virtual DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t* done) = 0;
    // Locks bytes [offset, offset + length) shared or exclusive, converting what this
    // open holds there. With `wait` it waits while another open holds a conflicting
    // lock; without, that is ERROR_LOCK_VIOLATION at once. A failure leaves this
    // open's locks as they were.
    virtual DWORD Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, bool wait) = 0;
    // ERROR_LOCK_VIOLATION when another open holds a lock in the range that a lock of
    // the kind asked would conflict with, else ERROR_SUCCESS. Takes nothing.
    virtual DWORD Test(std::uint64_t offset, std::uint64_t length, bool exclusive) = 0;
    virtual DWORD Unlock(std::uint64_t offset, std::uint64_t length) = 0;
};

class PLATFORM_API FileSystem {
public:
    virtual ~FileSystem();

    // The POSIX implementation, and the one in use.
    static FileSystem* Default();
    static FileSystem* Current();

    // Opens a regular file; a folder fails with ERROR_ACCESS_DENIED. *existed (may be
    // null) tells whether the file was there before.
    virtual DWORD Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>* file,
                       bool* existed) = 0;
    // Renames a file or folder; an existing target file is replaced only when
    // `replace` (else ERROR_ALREADY_EXISTS). Atomic on one file system.
    virtual DWORD Rename(const std::string& from, const std::string& to, bool replace) = 0;
    // Swaps two existing files or folders in one atomic step (both stay, each under the
    // other's name); ERROR_NOT_SUPPORTED where the file system cannot, ERROR_NOT_SAME_DEVICE
    // across file systems.
    virtual DWORD Exchange(const std::string& first, const std::string& second) = 0;
    virtual DWORD RemoveFile(const std::string& path) = 0;
    // The new folder gets exactly `permissions`, whatever the umask.
    virtual DWORD MakeDirectory(const std::string& path, unsigned permissions = 0700) = 0;
    virtual DWORD RemoveDirectory(const std::string& path) = 0;  // must be empty
    // The names in a folder, without "." and "..", in no particular order.
    virtual DWORD ListDirectory(const std::string& path, std::vector<std::string>* names) = 0;
    // Follows symbolic links (isLink tells that the path is one). ERROR_FILE_NOT_FOUND /
    // ERROR_PATH_NOT_FOUND when missing, also for a link whose target is missing.
    virtual DWORD GetInfo(const std::string& path, FileInfo* info) = 0;
    // Sets or clears the owner's write permission.
    virtual DWORD SetReadOnly(const std::string& path, bool readOnly) = 0;
    virtual DWORD SetPermissions(const std::string& path, unsigned permissions) = 0;
    virtual DWORD GetSpace(const std::string& path, SpaceInfo* space) = 0;
    // Makes a completed rename or creation in `folder` durable.
    virtual DWORD SyncDirectory(const std::string& folder) = 0;
    // Opens the lock file `path`, creating it (mode 0600) and its missing folders
    // (mode 0700).
    virtual DWORD OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* file) = 0;
};

// Installs `replacement` as FileSystem::Current() for its lifetime (tests only).
class PLATFORM_API ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem* replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// The Win32 error for an errno value, by the table above; `ioError` stands for EIO
// (ERROR_READ_FAULT or ERROR_WRITE_FAULT). ENOENT gives ERROR_FILE_NOT_FOUND here:
// only the seam, which knows the path, tells ERROR_PATH_NOT_FOUND from it.
PLATFORM_API DWORD ErrnoToWin32(int error, DWORD ioError = ERROR_WRITE_FAULT);

// The clock the file system takes file times from, in nanoseconds since 1970. A write
// made after this call gives its file a change time at or after the value, so a file
// whose change time is before it was not written since (an identity read then is
// settled); one written in the same tick may keep an equal change time.
PLATFORM_API std::int64_t FileClockNow();

// ---- Helpers on native paths (through the seam) ------------------------------------

// A fresh temporary name for the file named `name` (a name, not a path): hidden and
// drawn at random, "." + name + "." + 16 random hexadecimal digits + ".tmp", so it
// cannot be predicted or meet a leftover file except by chance. Empty when the random
// source fails.
PLATFORM_API std::string TemporaryNameFor(std::string_view name);
// Whether `candidate` is a temporary name of the file named `name`: of the form above
// or of the earlier form "." + name + "." + process id + "." + counter + ".tmp".
PLATFORM_API bool IsTemporaryNameOf(std::string_view candidate, std::string_view name);
// Whether `candidate` is a temporary name (IsTemporaryNameOf) of any file: how a reader of
// a folder that others write, and may not clear, passes over the files of writers that
// died before their rename.
PLATFORM_API bool IsTemporaryName(std::string_view candidate);
// Creates a new file beside `path`, in the same folder, opened with `mode` (its create
// disposition is ignored), under a TemporaryNameFor name. A name already taken (say, by
// a temporary file whose writer died) makes it draw another, so a leftover file never
// blocks a writer. *temporary receives the path.
PLATFORM_API DWORD CreateTemporaryBeside(const std::string& path, OpenMode mode,
                                         std::unique_ptr<File>* file, std::string* temporary);
// Removes the temporary files of `path` (IsTemporaryNameOf) that writers which died
// left behind.
// Requires: the caller holds the sole right to replace `path`, so that no writer of
// it is between creating its temporary file and renaming it.
PLATFORM_API DWORD RemoveStaleTemporaries(const std::string& path);
// A file replaced whole, written a piece at a time: Begin creates a temporary file beside
// the file (CreateTemporaryBeside, with exactly `permissions`), Write puts bytes into it,
// Commit flushes it, renames it over the file and syncs the folder. A crash at any point
// leaves the old file or the new one complete (and at worst the temporary file, which
// RemoveStaleTemporaries clears). A replacement that fails, is abandoned or is destroyed
// before Commit removes its temporary file and leaves the old file untouched.
// One thread at a time.
class PLATFORM_API FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    DWORD Begin(const std::string& path, unsigned permissions = 0600);
    // Writes all `count` bytes at `offset` of the new file.
    DWORD Write(std::uint64_t offset, const void* bytes, std::size_t count);
    DWORD Commit();
    void Abandon();
    bool IsActive() const { return file_ != nullptr; }

private:
    std::string path_;
    std::string temporary_;
    std::unique_ptr<File> file_;
};
// Replaces the file at `path` whole: writes `bytes` to a temporary file beside it
// (created with `permissions`), flushes it, renames it over `path` and syncs the
// folder. A crash at any point leaves either the old file or the new one complete.
// On failure the temporary file is removed and the old file is untouched.
PLATFORM_API DWORD ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                         unsigned permissions = 0600);
// Reads a whole file.
PLATFORM_API DWORD ReadWholeFile(const std::string& path, std::string* bytes);
// Reads a whole small file that must be a regular file of at most `limit` bytes, named
// directly (a symbolic link as its last component fails with ERROR_CANTOPEN). Anything
// else is refused before a byte is read, so a device or a FIFO put in its place can
// neither hang the reader nor fill its memory: not a regular file ERROR_ACCESS_DENIED,
// larger ERROR_FILE_TOO_LARGE. *info (when not null) receives what the file system tells
// of the file read, so that a caller judging who wrote it judges the file it read.
// `input` Input::Foreign reads a file of foreign input unjudged (OpenMode::foreign).
enum class Input { Own, Foreign };
PLATFORM_API DWORD ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes,
                                 FileInfo* info = nullptr, Input input = Input::Own);
// Creates a folder and its missing parents, each with `permissions` (ERROR_SUCCESS when
// it exists; an existing folder keeps its permissions).
PLATFORM_API DWORD MakeDirectories(const std::string& path, unsigned permissions = 0700);
// The folder part of a native path ("." for a bare name, "/" for a top-level name).
PLATFORM_API std::string ParentFolder(const std::string& path);
// A native path without the slashes that end it ("/" stays "/").
PLATFORM_API std::string WithoutTrailingSlashes(std::string path);

// ---- Helpers on open file handles -----------------------------------------------

// Positioned transfers that leave the handle's file pointer alone; a short transfer
// is a failure (ERROR_HANDLE_EOF for a read past the end, the cause for a write).
PLATFORM_API BOOL ReadFileAt(HANDLE file, ULONGLONG offset, LPVOID buffer, DWORD count,
                             DWORD* done);
PLATFORM_API BOOL WriteFileAt(HANDLE file, ULONGLONG offset, LPCVOID buffer, DWORD count,
                              DWORD* done);
// Grows the file to `size` with real space (ERROR_DISK_FULL when it cannot); a
// smaller size leaves the file as it is.
PLATFORM_API BOOL GrowFile(HANDLE file, ULONGLONG size);
// Sets the length (shorter cuts, longer adds zeros).
PLATFORM_API BOOL SetFileLength(HANDLE file, ULONGLONG size);

}  // namespace Brenmoor::Platform

// ---- The platform's file functions ------------------------------------------------
//
// Paths go through the path mapper (Path.h); A forms convert with the ANSI code page
// and call the W forms. Failures return FALSE / INVALID_HANDLE_VALUE /
// INVALID_FILE_ATTRIBUTES / 0 with the last error set.

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;  // a symbolic link
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;  // refused: no asynchronous I/O
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// A symbolic link as the file itself is not followed: the open fails (ERROR_CANTOPEN).
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;

// Only Offset/OffsetHigh are used: a ReadFile/WriteFile given an OVERLAPPED
// transfers at that position (synchronously) and moves the file pointer after it.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
using LPDWORD = DWORD*;
using PLONG = LONG*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Attributes of `templateFile` are ignored. Opening a folder fails with
// ERROR_ACCESS_DENIED. CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed
// with the last error ERROR_ALREADY_EXISTS. FILE_ATTRIBUTE_READONLY on a new file
// makes it read-only; FILE_FLAG_DELETE_ON_CLOSE removes the file at CloseHandle.
PLATFORM_API HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile);
PLATFORM_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile);

// *done (required unless overlapped is given) is set to 0 first. Reading at the end
// succeeds with 0 bytes. A write that moves fewer bytes than asked fails with the
// cause (ERROR_DISK_FULL ...) and *done tells how many landed.
PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                           LPOVERLAPPED overlapped);
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                            LPOVERLAPPED overlapped);

// With a null high part the distance is a signed 32-bit value; with one, the two form
// a signed 64-bit distance and the new position's high part is stored back. The
// result is the low 32 bits of the new position, or INVALID_SET_FILE_POINTER with a
// last error on failure (a real position may have those low bits: the last error is
// ERROR_SUCCESS then). A negative position fails with ERROR_NEGATIVE_SEEK.
PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                                  DWORD moveMethod);
PLATFORM_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove,
                                   PLARGE_INTEGER newFilePointer, DWORD moveMethod);
// Cuts or extends the file at the file pointer.
PLATFORM_API BOOL SetEndOfFile(HANDLE file);
// The low 32 bits; the high ones into *fileSizeHigh when given.
PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
PLATFORM_API BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
PLATFORM_API BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                              LPFILETIME lastWriteTime);
PLATFORM_API BOOL SetFileTime(HANDLE file, const FILETIME* creationTime,
                              const FILETIME* lastAccessTime, const FILETIME* lastWriteTime);

// Deleting or moving a file that is open without FILE_SHARE_DELETE fails with
// ERROR_SHARING_VIOLATION, as on the platform. A read-only file cannot be deleted
// (ERROR_ACCESS_DENIED).
PLATFORM_API BOOL DeleteFileW(LPCWSTR fileName);
PLATFORM_API BOOL DeleteFileA(LPCSTR fileName);
PLATFORM_API BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
PLATFORM_API BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);
// MOVEFILE_COPY_ALLOWED copies and deletes across file systems.
PLATFORM_API BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
PLATFORM_API BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
// The copy is written beside the target and renamed into place: a failed copy
// leaves no partial target.
PLATFORM_API BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
PLATFORM_API BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
PLATFORM_API BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
PLATFORM_API BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
PLATFORM_API BOOL RemoveDirectoryW(LPCWSTR pathName);
PLATFORM_API BOOL RemoveDirectoryA(LPCSTR pathName);

// Attributes: DIRECTORY, READONLY (no owner write permission), HIDDEN (name starting
// with '.'), else NORMAL. SetFileAttributes honours READONLY only.
PLATFORM_API DWORD GetFileAttributesW(LPCWSTR fileName);
PLATFORM_API DWORD GetFileAttributesA(LPCSTR fileName);
PLATFORM_API BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);
PLATFORM_API BOOL SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes);
PLATFORM_API BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                                       LPVOID fileInformation);
PLATFORM_API BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                                       LPVOID fileInformation);

// "folder\pattern": '*' matches any run, '?' one character, without regard to case;
// entries that are symbolic links carry FILE_ATTRIBUTE_REPARSE_POINT besides the
// attributes of their target;
// "*.*" matches every name, a pattern ending in '.' matches names without a dot.
// "." and ".." are returned when they match. No match: INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND; the end of the list: FALSE with ERROR_NO_MORE_FILES. A name
// longer than MAX_PATH - 1 units is skipped. The handle is closed by FindClose.
PLATFORM_API HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
PLATFORM_API HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findFileData);
PLATFORM_API BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData);
PLATFORM_API BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findFileData);
PLATFORM_API BOOL FindClose(HANDLE findFile);

// Any of the three outputs may be null. A null directory means the current drive.
PLATFORM_API BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName,
                                      PULARGE_INTEGER freeBytesAvailableToCaller,
                                      PULARGE_INTEGER totalNumberOfBytes,
                                      PULARGE_INTEGER totalNumberOfFreeBytes);
PLATFORM_API BOOL GetDiskFreeSpaceExA(LPCSTR directoryName,
                                      PULARGE_INTEGER freeBytesAvailableToCaller,
                                      PULARGE_INTEGER totalNumberOfBytes,
                                      PULARGE_INTEGER totalNumberOfFreeBytes);

// pathName + up to 3 characters of prefix + the number in up to 4 upper-case
// hexadecimal digits + ".tmp" into tempFileName (MAX_PATH WCHARs). unique 0: a free
// name is found and the empty file created; otherwise the name is made from the low
// 16 bits of `unique` and nothing is created. Returns the number used, 0 on failure.
PLATFORM_API UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique,
                                   LPWSTR tempFileName);
PLATFORM_API UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique,
                                   LPSTR tempFileName);
