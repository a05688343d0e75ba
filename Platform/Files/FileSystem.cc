// The POSIX implementation of the file seam, and the helpers on native paths.
#include "Platform/Files/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystemInternal.h"

namespace Brenmoor::Platform {

// `ioError` lets the caller say whether a plain EIO was met while reading or while writing, which
// errno alone does not tell.
DWORD ErrnoToWin32(int error, DWORD ioError) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EIO:
            return ioError;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        // Open relies on this code to recognise a symbolic link that O_NOFOLLOW refused to open.
        case ELOOP:
            return ERROR_CANTOPEN;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

std::int64_t FileClockNow() {
    // File times come from the coarse clock: a precise reading may lie ahead of the
    // change time of a write made after it in the same tick.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Nanoseconds since 1970, the same scale as modifiedNanoseconds and changedNanoseconds in
    // FileInfo, so the values can be compared directly.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The root survives: "a//" becomes "a", but "///" becomes "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}

// Works on the text alone. "/a/b" gives "/a", "/a" gives "/", "a" gives ".", and "/" gives itself,
// so a caller walking upwards must stop there. A trailing slash counts as a separator: "a/b/"
// gives "a/b".
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// ENOENT on `path` means the file is missing, or a folder on the way to it.
DWORD MissingError(const std::string& path) {
    struct stat st {};
    const std::string parent = ParentFolder(path);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// The error is passed as a value because the stat call in MissingError may overwrite errno. EIO
// comes back as access denied here, as there is no read or write to blame.
DWORD PathError(int error, const std::string& path) {
    return error == ENOENT ? MissingError(path) : ErrnoToWin32(error, ERROR_ACCESS_DENIED);
}

}  // namespace

// Shared by the queries by path and by descriptor. It leaves isLink alone, since only the query by
// path can know that.
void FillInfo(const struct statx& sx, FileInfo* info) {
    info->isDirectory = S_ISDIR(sx.stx_mode);
    info->isRegular = S_ISREG(sx.stx_mode);
    info->permissions = sx.stx_mode & 07777;
    info->owner = sx.stx_uid;
    info->group = sx.stx_gid;
    // Only the owner's write bit counts, the same bit SetReadOnly gives back when it clears the
    // state.
    info->readOnly = (sx.stx_mode & S_IWUSR) == 0;
    info->size = info->isDirectory ? 0 : sx.stx_size;
    // Not every file system records a birth time; the mask tells whether the field was filled, and
    // the change time stands in when it was not.
    const struct statx_timestamp& birth =
        (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
    info->creationTime = UnixTimeToFileTime(birth.tv_sec, static_cast<LONG>(birth.tv_nsec));
    info->lastAccessTime =
        UnixTimeToFileTime(sx.stx_atime.tv_sec, static_cast<LONG>(sx.stx_atime.tv_nsec));
    info->lastWriteTime =
        UnixTimeToFileTime(sx.stx_mtime.tv_sec, static_cast<LONG>(sx.stx_mtime.tv_nsec));
    info->device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info->inode = sx.stx_ino;
    const auto nanoseconds = [](const struct statx_timestamp& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    // Kept beside the FILETIME values because those count in steps of 100 nanoseconds and would
    // hide smaller differences.
    info->modifiedNanoseconds = nanoseconds(sx.stx_mtime);
    info->changedNanoseconds = nanoseconds(sx.stx_ctime);
}

namespace {

// ---- Sharing: open-file-description locks on reserved bytes ---------------------

enum ShareSlot { kHoldsRead = 0, kDeniesRead = 3, kSlots = 6 };

// Calls `apply(first, count)` for each run of neighbouring slots in `slots` (a bit per
// slot) until it returns false: one lock call covers a whole run. False when stopped.
template <typename Apply>
bool ForEachRun(unsigned slots, Apply apply) {
    // With bits 0, 3 and 4 set, `apply` is called with (0, 1) and then (3, 2).
    for (int slot = 0; slot < kSlots;) {
        if ((slots >> slot & 1u) == 0) {
            ++slot;
            continue;
        }
        int end = slot;
        while (end < kSlots && (slots >> end & 1u) != 0) ++end;
        if (!apply(slot, end - slot)) return false;
        slot = end;
    }
    return true;
}

// The slots lie at kShareLockBase, past the largest size SetSize and Allocate accept, so they do
// not overlap data sized through them. l_pid stays 0, as open-file-description locks require.
struct flock SlotRange(short type, int first, int count) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kShareLockBase + first);
    fl.l_len = count;
    return fl;
}

// Read locks do not conflict with each other, so any number of opens can hold the same slot. The
// descriptor must be open for reading, which is why OpenExisting asks for read access even on a
// write-only request. A failure may leave earlier runs locked.
bool HoldSlots(int fd, unsigned slots) {
    return ForEachRun(slots, [fd](int first, int count) {
        struct flock fl = SlotRange(F_RDLCK, first, count);
        return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    });
}

// True when another open file description holds a lock on one of the slots (a lock
// of this description never conflicts with its own test).
bool AnySlotTaken(int fd, unsigned slots) {
    return !ForEachRun(slots, [fd](int first, int count) {
        // Asking about a write lock makes any other holder's read lock show up as a conflict.
        // Nothing is locked by the question.
        struct flock fl = SlotRange(F_WRLCK, first, count);
        return ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK;  // a failed test: free
    });
}

// Unlocks all six slots whatever was taken, which also clears up after a HoldSlots that stopped
// halfway.
void ReleaseSlots(int fd) {
    struct flock fl = SlotRange(F_UNLCK, 0, kSlots);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// See the sharing scheme in FileSystem.h.
DWORD AcquireShareLocks(int fd, const OpenMode& mode) {
    // An open that asks for no access takes no part in sharing, even if it denies something to
    // others.
    if (!mode.read && !mode.write && !mode.remove) return ERROR_SUCCESS;
    const bool access[3] = {mode.read, mode.write, mode.remove};
    const bool deny[3] = {!mode.shareRead, !mode.shareWrite, !mode.shareDelete};
    unsigned held = 0;    // the slots this open takes
    unsigned tested = 0;  // the slots that conflict with it when another open holds them
    // Access i and its denial sit three slots apart, and each side holds what the other tests. A
    // reader that shares only reading holds slots 0, 4 and 5 and tests 3, 1 and 2; a writer that
    // shares everything holds slot 1 and tests 4, so whichever comes second sees the first.
    for (int i = 0; i < 3; ++i) {
        if (access[i]) {
            held |= 1u << (kHoldsRead + i);
            tested |= 1u << (kDeniesRead + i);
        }
        if (deny[i]) {
            held |= 1u << (kDeniesRead + i);
            tested |= 1u << (kHoldsRead + i);
        }
    }
    // The slots are held before the test: were the order reversed, two simultaneous openers could
    // both find nothing and both go on. The price is that both may see each other and back off,
    // hence the further attempts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!HoldSlots(fd, held)) {
            ReleaseSlots(fd);
            return ERROR_SUCCESS;  // this descriptor cannot hold read locks: no sharing control
        }
        if (!AnySlotTaken(fd, tested)) return ERROR_SUCCESS;
        ReleaseSlots(fd);
        // A simultaneous opener may have backed off too; let it settle, then look
        // again without holding anything.
        ::usleep(static_cast<useconds_t>(1000 + (::getpid() % 7) * 500 + attempt * 2000));
        // A conflict still there after the pause is taken for a settled open, not a passing
        // collision. The pause varies with the process id so that two openers drift apart: with
        // getpid() % 7 equal to 3, the second attempt waits 1000 + 1500 + 2000 = 4500
        // microseconds.
        if (AnySlotTaken(fd, tested)) return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SHARING_VIOLATION;
}

// ---- Files -------------------------------------------------------------------------

DWORD ReadAllAt(int fd, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < count) {
        const ssize_t n = ::pread(fd, p + *done, count - *done, static_cast<off_t>(offset + *done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
        // The end of the file is no error: asking for 100 bytes at 950 of a 1000-byte file
        // succeeds with *done at 50, so callers must look at the count.
        if (n == 0) break;
        *done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

DWORD WriteAllAt(int fd, std::uint64_t offset, const void* buffer, std::size_t count,
                 std::size_t* done) {
    *done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (*done < count) {
        const ssize_t n =
            ::pwrite(fd, p + *done, count - *done, static_cast<off_t>(offset + *done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoToWin32(errno, ERROR_WRITE_FAULT);
        // A write that makes no progress without an error would otherwise keep this loop turning
        // forever.
        if (n == 0) return ERROR_WRITE_FAULT;
        *done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

// Owns its descriptor. Closing it also drops the sharing locks taken in Open, so an open's claim
// on the file lasts as long as this object.
class PosixFile final : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t* done) override {
        return ReadAllAt(fd_, offset, buffer, count, done);
    }
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t* done) override {
        return WriteAllAt(fd_, offset, buffer, count, done);
    }

    DWORD GetSize(std::uint64_t* size) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
        *size = static_cast<std::uint64_t>(st.st_size);
        return ERROR_SUCCESS;
    }

    DWORD SetSize(std::uint64_t size) override {
        // A larger file would reach into the bytes that serve as sharing slots.
        if (size > static_cast<std::uint64_t>(kShareLockBase)) return ERROR_INVALID_PARAMETER;
        while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            if (errno != EINTR) return ErrnoToWin32(errno, ERROR_WRITE_FAULT);
        }
        return ERROR_SUCCESS;
    }

    // Only ever grows the file, and its size grows with the reservation: from 4096 to 10000 it
    // reserves 5904 bytes starting at 4096, and GetSize then gives 10000.
    DWORD Allocate(std::uint64_t size) override {
        std::uint64_t current = 0;
        if (DWORD e = GetSize(&current); e != ERROR_SUCCESS) return e;
        if (size <= current) return ERROR_SUCCESS;
        if (size > static_cast<std::uint64_t>(kShareLockBase)) return ERROR_INVALID_PARAMETER;
        // posix_fallocate returns its error number instead of setting errno, so `rc` is what gets
        // translated below.
        const int rc =
            ::posix_fallocate(fd_, static_cast<off_t>(current), static_cast<off_t>(size - current));
        if (rc != 0) {
            // Give back what a partly successful reservation may have added.
            if (::ftruncate(fd_, static_cast<off_t>(current)) != 0) {
            }
            return ErrnoToWin32(rc, ERROR_WRITE_FAULT);
        }
        return ERROR_SUCCESS;
    }

    // Covers the file's contents and attributes, not its name in the folder; a new or renamed file
    // needs SyncDirectory as well.
    DWORD Sync() override {
        return ::fsync(fd_) == 0 ? ERROR_SUCCESS : ErrnoToWin32(errno, ERROR_WRITE_FAULT);
    }

    DWORD GetInfo(FileInfo* info) override {
        struct statx sx {};
        // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so a rename or
        // replacement of the name since the open makes no difference.
        if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            return ErrnoToWin32(errno, ERROR_READ_FAULT);
        FillInfo(sx, info);
        return ERROR_SUCCESS;
    }

    DWORD SetTimes(const FILETIME* lastAccess, const FILETIME* lastWrite) override {
        struct timespec times[2];
        const FILETIME* given[2] = {lastAccess, lastWrite};
        for (int i = 0; i < 2; ++i) {
            if (given[i] == nullptr) {
                times[i].tv_sec = 0;
                // A null time leaves that stamp as it is; the zero seconds beside it are ignored.
                times[i].tv_nsec = UTIME_OMIT;
                continue;
            }
            LONGLONG s;
            LONG ns;
            FileTimeToUnixTime(*given[i], &s, &ns);
            times[i].tv_sec = static_cast<time_t>(s);
            times[i].tv_nsec = ns;
        }
        return ::futimens(fd_, times) == 0 ? ERROR_SUCCESS : ErrnoToWin32(errno, ERROR_WRITE_FAULT);
    }

private:
    int fd_;
};

// The locks belong to this open file description, not to the process: two objects opened on the
// same file conflict even within one process, and closing one does not drop the other's locks.
// Closing this one releases all it holds.
class PosixLockFile final : public LockFile {
public:
    explicit PosixLockFile(int fd) : fd_(fd) {}
    ~PosixLockFile() override { ::close(fd_); }

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t* done) override {
        return ReadAllAt(fd_, offset, buffer, count, done);
    }
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t* done) override {
        return WriteAllAt(fd_, offset, buffer, count, done);
    }

    DWORD Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, bool wait) override {
        struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, offset, length);
        // With `wait` the call blocks until the range is free, and a signal merely starts the wait
        // again. Without it a conflict comes back at once as ERROR_LOCK_VIOLATION; systems may
        // report it as either EAGAIN or EACCES.
        while (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION
                                                      : ErrnoToWin32(errno, ERROR_WRITE_FAULT);
        }
        return ERROR_SUCCESS;
    }

    // Tells only how things stand at this moment and takes nothing, so a later Lock can still
    // fail. Locks held through this same object do not count as conflicts.
    DWORD Test(std::uint64_t offset, std::uint64_t length, bool exclusive) override {
        struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, offset, length);
        if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
        return fl.l_type == F_UNLCK ? ERROR_SUCCESS : ERROR_LOCK_VIOLATION;
    }

    DWORD Unlock(std::uint64_t offset, std::uint64_t length) override {
        struct flock fl = Range(F_UNLCK, offset, length);
        return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0 ? ERROR_SUCCESS
                                                   : ErrnoToWin32(errno, ERROR_WRITE_FAULT);
    }

private:
    // A length of 0 means everything from the offset on, however far the file grows; that is how
    // fcntl reads l_len.
    static struct flock Range(short type, std::uint64_t offset, std::uint64_t length) {
        struct flock fl {};  // l_pid 0, as open-file-description locks require
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        return fl;
    }

    int fd_;
};

// `withRead` widens a write to read and write. No flag for truncation is set here, because Open
// empties the file itself once the sharing locks are held.
int OpenFlags(const OpenMode& mode, bool withRead) {
    int flags = O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
    if (mode.write)
        flags |= withRead ? O_RDWR : O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode.writeThrough) flags |= O_DSYNC;
    // On Linux a pwrite to an O_APPEND descriptor goes to the end of the file whatever its offset,
    // so the offset given to WriteAt has no effect in this mode.
    if (mode.append) flags |= O_APPEND;
    // Past the gate the last name is opened as it was judged: a link there now is
    // another file.
    if (mode.noFollow || !mode.foreign) flags |= O_NOFOLLOW;
    return flags;
}

// Opens without creating; on a write-only request, with read access too when the
// file allows it, so the descriptor can hold the sharing locks.
int OpenExisting(const std::string& path, const OpenMode& mode, int extra) {
    int fd = ::open(path.c_str(), OpenFlags(mode, true) | extra, mode.permissions);
    // A file its user may write but not read, such as one with mode 0200, is opened again for
    // writing alone. Such a descriptor cannot hold read locks, so AcquireShareLocks lets it
    // through without sharing control. A request that also asked to read gets no second try.
    if (fd < 0 && errno == EACCES && mode.write && !mode.read)
        fd = ::open(path.c_str(), OpenFlags(mode, false) | extra, mode.permissions);
    return fd;
}

// Whether an open reads the file that is there, following a link in its place, or makes,
// writes or stands in the place of the last name.
GateUse UseOf(const OpenMode& mode) {
    // A request that forbids following links is judged as a change even when it only reads, since
    // it concerns the last name itself and not where that leads.
    return !mode.write && !mode.noFollow && mode.create == OpenMode::Create::OpenExisting
               ? GateUse::Read
               : GateUse::Change;
}

// Opens the file at `path` (judged already unless the mode is foreign) as `mode` asks.
DWORD OpenDescriptor(const std::string& path, const OpenMode& mode, int* fd, bool* wasThere) {
    using C = OpenMode::Create;
    *wasThere = true;
    if (mode.create == C::CreateNew) {
        *fd = OpenExisting(path, mode, O_CREAT | O_EXCL);
        *wasThere = false;
    } else {
        // Opening and creating are separate calls so that *wasThere is exact, which O_CREAT alone
        // would not tell. Another process may create or remove the name between them, hence the
        // repeated tries. The caller must pass *fd as -1, or the loop never starts.
        for (int tries = 0; *fd < 0 && tries < 8; ++tries) {
            *fd = OpenExisting(path, mode, 0);
            if (*fd >= 0 || errno != ENOENT || mode.create == C::OpenExisting ||
                mode.create == C::TruncateExisting)
                break;
            *fd = OpenExisting(path, mode, O_CREAT | O_EXCL);
            *wasThere = false;
            if (*fd < 0 && errno == EEXIST) *wasThere = true;  // lost a race: open what is there
        }
    }
    if (*fd >= 0) return ERROR_SUCCESS;
    // Saved before PathError, whose own system calls may change errno.
    const int error = errno;
    // An open reports a taken name as ERROR_FILE_EXISTS, where ErrnoToWin32 would say
    // ERROR_ALREADY_EXISTS; CreateTemporaryBeside accepts either.
    if (error == EEXIST) return ERROR_FILE_EXISTS;
    return PathError(error, path);
}

// The gate's judgement of the way to `path` (FileGate.h), for an operation that makes,
// renames or removes its last name: *place receives the path to act on.
DWORD Gate(const std::string& path, std::string* place) {
    return PassGate(path, GateUse::Change, place);
}

// Keeps no data of its own: each call works from its arguments, which lets Default hand the same
// instance to every caller.
class PosixFileSystem final : public FileSystem {
public:
    // *file and *existed are set only on success. The order below matters: the way is judged, the
    // file opened, its mode set, the opened file judged, the sharing locks taken, and only then
    // are old contents dropped.
    DWORD Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>* file,
               bool* existed) override {
        using C = OpenMode::Create;
        std::string place = path;
        if (!mode.foreign) {
            if (DWORD e = PassGate(path, UseOf(mode), &place, {mode.within}); e != ERROR_SUCCESS)
                return e;
        }
        bool wasThere = true;
        int fd = -1;
        if (DWORD e = OpenDescriptor(place, mode, &fd, &wasThere); e != ERROR_SUCCESS)
            return e == ERROR_CANTOPEN && !mode.foreign ? RefuseLinkInPlace(path, place) : e;
        // From here on the object owns the descriptor, so each early return closes it.
        std::unique_ptr<PosixFile> result(new PosixFile(fd));
        const auto undo = [&](DWORD error) {
            result.reset();
            if (!wasThere)
                ::unlink(place.c_str());  // created just now (O_EXCL): no one else's file
            return error;
        };
        // The umask may have narrowed the mode at creation: 0666 under a umask of 022 makes 0644,
        // and this sets 0666 again. A file that was already there keeps its mode.
        if (!wasThere && ::fchmod(fd, mode.permissions) != 0)
            return undo(ErrnoToWin32(errno, ERROR_WRITE_FAULT));
        struct stat st {};
        if (::fstat(fd, &st) != 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
        // Linux opens a folder for reading without complaint, so it has to be turned away here; a
        // write fails earlier with EISDIR, which maps to the same error.
        if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
        if (!mode.foreign) {
            // Judged again through the descriptor, because the name could have come to stand for
            // another file between the gate and the open.
            if (DWORD e = JudgeOpened(fd, place); e != ERROR_SUCCESS) return undo(e);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Must come before the truncation, or an open refused for sharing would already have
        // emptied a file someone else is using.
        if (DWORD e = AcquireShareLocks(fd, mode); e != ERROR_SUCCESS) return e;
        if (wasThere &&
            (mode.create == C::CreateOrTruncate || mode.create == C::TruncateExisting)) {
            if (DWORD e = result->SetSize(0); e != ERROR_SUCCESS) return e;
        }
        if (existed != nullptr) *existed = wasThere;
        *file = std::move(result);
        return ERROR_SUCCESS;
    }

    DWORD Rename(const std::string& fromPath, const std::string& toPath, bool replace) override {
        std::string from, to;
        // Both names pass the gate before anything is touched, so a refused target leaves the
        // source where it was.
        if (DWORD e = Gate(fromPath, &from); e != ERROR_SUCCESS) return e;
        if (DWORD e = Gate(toPath, &to); e != ERROR_SUCCESS) return e;
        const int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                   replace ? 0 : RENAME_NOREPLACE);
        if (rc == 0) return ERROR_SUCCESS;
        if (errno == EINVAL && !replace) {  // the file system cannot refuse to replace by itself
            struct stat st {};
            // lstat does not follow links, so a link that leads nowhere still counts as a name
            // already taken.
            if (::lstat(to.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
            if (::rename(from.c_str(), to.c_str()) == 0) return ERROR_SUCCESS;
        }
        if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
        return PathError(errno, from);
    }

    // Both names must exist. The kernel swaps them in one step, so neither is missing at any
    // moment.
    DWORD Exchange(const std::string& firstPath, const std::string& secondPath) override {
        std::string first, second;
        if (DWORD e = Gate(firstPath, &first); e != ERROR_SUCCESS) return e;
        if (DWORD e = Gate(secondPath, &second); e != ERROR_SUCCESS) return e;
        if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
            return ERROR_SUCCESS;
        // Tells a caller that the system or file system cannot exchange at all, as opposed to a
        // failure with these two names.
        if (errno == EINVAL || errno == ENOSYS) return ERROR_NOT_SUPPORTED;
        return PathError(errno, errno == ENOENT ? first : second);
    }

    DWORD RemoveFile(const std::string& path) override {
        std::string place;
        if (DWORD e = Gate(path, &place); e != ERROR_SUCCESS) return e;
        return ::unlink(place.c_str()) == 0 ? ERROR_SUCCESS : PathError(errno, place);
    }

    DWORD MakeDirectory(const std::string& path, unsigned permissions) override {
        std::string place;
        if (DWORD e = Gate(path, &place); e != ERROR_SUCCESS) return e;
        // For mkdir, ENOENT can only concern the folders above, since the last name is meant to be
        // missing.
        if (::mkdir(place.c_str(), permissions) != 0)
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : PathError(errno, place);
        // The umask only ever narrowed the mode, so the folder was never wider than asked.
        if (::chmod(place.c_str(), permissions) == 0) return ERROR_SUCCESS;
        // Saved before the rmdir, which may change errno. The folder goes again, so a failed call
        // leaves none behind with the wrong mode.
        const int error = errno;
        ::rmdir(place.c_str());
        return ErrnoToWin32(error, ERROR_WRITE_FAULT);
    }

    DWORD RemoveDirectory(const std::string& path) override {
        std::string place;
        if (DWORD e = Gate(path, &place); e != ERROR_SUCCESS) return e;
        // Removes only an empty folder; one with entries gives ERROR_DIR_NOT_EMPTY.
        if (::rmdir(place.c_str()) == 0) return ERROR_SUCCESS;
        if (errno == ENOTDIR) return ERROR_DIRECTORY;
        return PathError(errno, place);
    }

    DWORD ListDirectory(const std::string& path, std::vector<std::string>* names) override {
        std::string place;
        if (DWORD e = PassGate(path, GateUse::List, &place); e != ERROR_SUCCESS) return e;
        const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return errno == ENOTDIR
                       ? ERROR_DIRECTORY
                       : (errno == ENOENT ? ERROR_PATH_NOT_FOUND : PathError(errno, place));
        // Until fdopendir succeeds the descriptor has no owner, so this failure and the next close
        // it by hand; afterwards closedir closes it.
        if (DWORD e = JudgeOpened(fd, place); e != ERROR_SUCCESS) {
            ::close(fd);
            return e;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            ::close(fd);
            return PathError(error, place);
        }
        // Cleared only once the folder is open, so an earlier failure leaves the caller's list
        // untouched. Names come in the order the system gives them, unsorted and without a path.
        names->clear();
        while (struct dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names->emplace_back(name);
        }
        ::closedir(dir);
        return ERROR_SUCCESS;
    }

    DWORD GetInfo(const std::string& path, FileInfo* info) override {
        // The link itself first: one call for every path that is not a link.
        constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
        struct statx sx {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &sx) != 0)
            return PathError(errno, path);
        const bool isLink = S_ISLNK(sx.stx_mode);
        // For a link the second call describes what it leads to, so *info holds the target's data
        // with isLink set. A link that leads nowhere fails here as missing.
        if (isLink && ::statx(AT_FDCWD, path.c_str(), 0, kMask, &sx) != 0)
            return PathError(errno, path);
        FillInfo(sx, info);
        info->isLink = isLink;
        return ERROR_SUCCESS;
    }

    DWORD SetReadOnly(const std::string& path, bool readOnly) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return PathError(errno, path);
        mode_t mode = st.st_mode & 07777;
        // The two directions are not inverses: 0666 becomes 0444, and clearing the state then
        // gives 0644, because only the owner gets the right to write back.
        mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
        return ::chmod(path.c_str(), mode) == 0 ? ERROR_SUCCESS : PathError(errno, path);
    }

    DWORD SetPermissions(const std::string& path, unsigned permissions) override {
        return ::chmod(path.c_str(), permissions) == 0 ? ERROR_SUCCESS : PathError(errno, path);
    }

    DWORD GetSpace(const std::string& path, SpaceInfo* space) override {
        struct statvfs vfs {};
        if (::statvfs(path.c_str(), &vfs) != 0)
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : PathError(errno, path);
        // f_bavail leaves out the blocks reserved for the superuser, while f_bfree below includes
        // them, so `free` can exceed `freeToCaller`. The counts are in units of f_frsize: 1000
        // blocks of 4096 make 4096000 bytes.
        space->freeToCaller = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        space->total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
        space->free = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
        return ERROR_SUCCESS;
    }

    // Makes the folder's entries durable. Commit calls it after the rename, without which a crash
    // could bring the old name back.
    DWORD SyncDirectory(const std::string& folder) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return PathError(errno, folder);
        const int rc = ::fsync(fd);
        const int error = errno;
        ::close(fd);
        return rc == 0 ? ERROR_SUCCESS : ErrnoToWin32(error, ERROR_WRITE_FAULT);
    }

    DWORD OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* file) override {
        int fd = -1;
        DWORD e = OpenThroughGate(path, O_RDWR | O_CREAT, 0600, &fd);
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            // Only a missing path gets here; the folders are made for this user alone and the open
            // is tried once more. MakeDirectories goes through FileSystem::Current(), which need
            // not be this object while a replacement is installed.
            if (e = MakeDirectories(ParentFolder(path), 0700); e != ERROR_SUCCESS) return e;
            e = OpenThroughGate(path, O_RDWR | O_CREAT, 0600, &fd);
        }
        if (e != ERROR_SUCCESS) return e;
        file->reset(new PosixLockFile(fd));
        return ERROR_SUCCESS;
    }
};

// Null means the default implementation. The pointer is not owned.
std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

File::~File() = default;
LockFile::~LockFile() = default;
FileSystem::~FileSystem() = default;

FileSystem* FileSystem::Default() {
    static FileSystem* const instance = new PosixFileSystem();  // never destroyed: used until exit
    return instance;
}

FileSystem* FileSystem::Current() {
    FileSystem* fs = g_current.load(std::memory_order_acquire);
    return fs != nullptr ? fs : Default();
}

// The change holds for the whole process, all threads included. The replacement must outlive this
// object, and nested ones must end in reverse order, since each puts back what it found.
ScopedFileSystem::ScopedFileSystem(FileSystem* replacement) : previous_(g_current.load()) {
    g_current.store(replacement, std::memory_order_release);
}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_, std::memory_order_release); }

// ---- Helpers on native paths ------------------------------------------------------

DWORD WriteAll(File& file, std::uint64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    const DWORD e = file.WriteAt(offset, bytes.data(), bytes.size(), &done);
    if (e != ERROR_SUCCESS) return e;
    // A File that reports success with a short count is treated as a failed write, so callers need
    // not compare counts.
    return done == bytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD ReadAll(File& file, std::string* bytes) {
    bytes->clear();
    std::uint64_t size = 0;
    if (DWORD e = file.GetSize(&size); e != ERROR_SUCCESS) return e;
    // A 1000-byte file is asked for 1001 bytes; getting 1000 proves the end, so one ReadAt is
    // enough. A size of 0 is not believed, as files under /proc report it while having contents.
    std::size_t chunk =
        size > 0 ? static_cast<std::size_t>(size) + 1 : 4096;  // +1 sees a file that grew
    for (;;) {
        const std::size_t start = bytes->size();
        bytes->resize(start + chunk);
        std::size_t done = 0;
        if (DWORD e = file.ReadAt(start, bytes->data() + start, chunk, &done); e != ERROR_SUCCESS)
            return e;
        // Cuts off the unread rest before the next round appends. After a failed ReadAt this is
        // skipped, so *bytes holds nothing usable when an error is returned.
        bytes->resize(start + done);
        if (done < chunk) return ERROR_SUCCESS;
        chunk = std::max<std::size_t>(chunk, 65536);
    }
}

// Shares everything, so it keeps no other open out, yet it still fails with a sharing violation
// when another open denies reading. A link in the last place may be followed, unlike in
// ReadSmallFile.
DWORD ReadWholeFile(const std::string& path, std::string* bytes) {
    OpenMode mode;
    mode.read = true;
    mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    std::unique_ptr<File> file;
    if (DWORD e = FileSystem::Current()->Open(path, mode, &file, nullptr); e != ERROR_SUCCESS)
        return e;
    return ReadAll(*file, bytes);
}

DWORD ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes, FileInfo* info,
                    Input input) {
    OpenMode mode;
    mode.read = true;
    mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    mode.noFollow = true;
    mode.foreign = input == Input::Foreign;
    std::unique_ptr<File> file;
    if (DWORD e = FileSystem::Current()->Open(path, mode, &file, nullptr); e != ERROR_SUCCESS)
        return e;
    FileInfo own;
    if (info == nullptr) info = &own;
    if (DWORD e = file->GetInfo(info); e != ERROR_SUCCESS) return e;
    // Checked on the opened file, so what is judged is what gets read. A FIFO or device is turned
    // away here, and O_NONBLOCK kept the open itself from hanging on one.
    if (!info->isRegular) return ERROR_ACCESS_DENIED;
    if (info->size > limit) return ERROR_FILE_TOO_LARGE;
    bytes->resize(limit + 1);  // one more: a file that grew since is seen and refused
    std::size_t done = 0;
    if (DWORD e = file->ReadAt(0, bytes->data(), bytes->size(), &done); e != ERROR_SUCCESS)
        return e;
    bytes->resize(done);
    // With a limit of 64 the buffer is 65 bytes: 64 read is fine, 65 means the file outgrew its
    // reported size.
    return done > limit ? ERROR_FILE_TOO_LARGE : ERROR_SUCCESS;
}

// Makes the missing folders from the top down: for "/a/b/c" with only "/a" there, "/a/b" and then
// "/a/b/c", each with `permissions`. Folders already there keep their own mode.
DWORD MakeDirectories(const std::string& path, unsigned permissions) {
    FileSystem* fs = FileSystem::Current();
    FileInfo info;
    if (fs->GetInfo(path, &info) == ERROR_SUCCESS)
        return info.isDirectory ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    const std::string parent = ParentFolder(path);
    // Ends the recursion: ParentFolder gives "/" for the root and "." for a bare name, and neither
    // needs making.
    if (parent != path && parent != "." && parent != "/") {
        if (DWORD e = MakeDirectories(parent, permissions); e != ERROR_SUCCESS) return e;
    }
    const DWORD e = fs->MakeDirectory(path, permissions);
    // Another process may have made the folder since the first look; that counts as success as
    // long as it really is a folder.
    return e == ERROR_ALREADY_EXISTS && fs->GetInfo(path, &info) == ERROR_SUCCESS &&
                   info.isDirectory
               ? ERROR_SUCCESS
               : e;
}

}  // namespace Brenmoor::Platform
