/*
 * Opens, shares and tears down the mapped records behind kernel objects, and waits on their futex
 * words. OpenRecord first consults the table of this process under g_tableMutex; on a miss,
 * OpenNamed opens the file, takes its guard byte and lets OpenLocked either start the record
 * afresh or join it. The resulting Mapping owns the descriptor and the memory, and its destructor
 * takes the same guard byte before it gives up its hold. Both sides must change the holder byte
 * only under the guard byte, or an opener could join a file that is being deleted.
 */
#include "Platform/Kernel/KernelShared.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::KernelDetail {
namespace {

constexpr std::uint32_t kMagic = 0x4F4B4D42;  // "BMKO"
constexpr off_t kGuardByte = 0;
constexpr off_t kHolderByte = 1;

// ---- Open-file-description locks on single bytes --------------------------------------

bool LockByte(int fd, off_t byte, short type, bool wait) {
    // The empty braces also zero l_pid, which the F_OFD commands require; otherwise fcntl fails
    // with EINVAL.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        // These locks belong to the open file description, not the process, so two opens of one
        // file conflict even inside one process, while a forked child shares its parent's lock. On
        // failure errno is left for the caller.
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// ---- Names -----------------------------------------------------------------------------

std::uint64_t Fnv1a(std::uint64_t hash, std::string_view bytes) {
    // Unsigned, so that a byte such as 0xC3 is mixed in as 0xC3 and not sign-extended to
    // 0xFFFFFFFFFFFFFFC3.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// <runtime folder>/objects/<FNV-1a hash of the UTF-8 name>.
std::string RecordPath(std::u16string_view name) {
    std::uint64_t hash = Fnv1a(0xCBF29CE484222325ull, WideToUtf8(name));
    // A slash, 16 hex digits and the terminator take 18 bytes.
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "/%016llx", static_cast<unsigned long long>(hash));
    // The folder once made, re-made when the runtime folder changes (tests). A plain
    // array rather than a string: a static object's destructor may open a kernel
    // object after this thread's destructors have run.
    struct Made {
        bool valid;
        char folder[PATH_MAX];
    };
    static thread_local Made made{};
    const std::string folder = RuntimeFolderName() + "/objects";
    if (made.valid && folder == made.folder) return folder + leaf;
    if (MakeDirectories(RuntimeFolder() + "/objects", 0700) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create " + folder);
    // A folder name that does not fit is not remembered, so the next call makes the directories
    // again instead of comparing with a truncated copy.
    made.valid = folder.size() < sizeof made.folder;
    if (made.valid) std::snprintf(made.folder, sizeof made.folder, "%s", folder.c_str());
    return folder + leaf;
}

// Compares device and inode, so a file recreated at the same path counts as different. A path that
// no longer exists makes stat fail and also gives false.
bool SameFile(int fd, const std::string& path) {
    struct stat byFd {
    }, byPath{};
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
           byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
        case ENOSPC:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        default:
            return ERROR_INVALID_HANDLE;
    }
}

// The name must have at most MAX_PATH units, which OpenRecord checks. It is stored without a
// terminator, so nameLength alone marks its end.
void FillHeader(SharedRecord* record, std::u16string_view name, Kind kind) {
    record->kind = kind;
    record->sequence = 0;
    record->sleepers = 0;
    record->nameLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(record->name, name.data(), name.size() * sizeof(char16_t));
    record->magic = kMagic;
}

// The length test comes before the view is built: once it equals name.size(), which OpenRecord has
// bounded, the view cannot run past the array.
bool HeaderMatches(const SharedRecord* record, std::u16string_view name, Kind kind) {
    return record->magic == kMagic && record->kind == kind && record->nameLength == name.size() &&
           std::u16string_view(record->name, record->nameLength) == name;
}

// The file must already have its full size, since touching a mapped page beyond the end of a file
// raises SIGBUS. OpenLocked resizes or measures it first.
SharedRecord* MapRecord(int fd) {
    void* p = ::mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedRecord*>(p);
}

// The part of OpenRecord that runs under the guard byte of an opened file.
OpenResult OpenLocked(int fd, const std::string& path, std::u16string_view name, Kind kind,
                      bool create, Initialiser init, bool flagA, bool flagB) {
    OpenResult result;
    // Succeeds only when no other open of the file, in this or another process, holds its read
    // lock on this byte.
    bool unheld = LockByte(fd, kHolderByte, F_WRLCK, false);
    if (unheld && !create) {
        ::unlink(path.c_str());  // left behind by holders that died: the object no longer exists
        result.error = ERROR_FILE_NOT_FOUND;
        return result;
    }
    // Cutting the file to nothing and then extending it leaves it all zeros, so nothing from dead
    // holders reaches the new record.
    if (unheld && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(SharedRecord)) != 0)) {
        result.error = ErrorFromErrno(errno);
        return result;
    }
    struct stat st {};
    if (!unheld &&
        (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SharedRecord)))) {
        result.error = ERROR_INVALID_HANDLE;
        return result;
    }
    SharedRecord* record = MapRecord(fd);
    if (record == nullptr) {
        result.error = ErrorFromErrno(errno);
        return result;
    }
    if (unheld) {
        FillHeader(record, name, kind);
        init(record, flagA, flagB);
    } else if (!HeaderMatches(record, name, kind)) {
        ::munmap(record, sizeof(SharedRecord));
        result.error = ERROR_INVALID_HANDLE;  // a name of the other kind (or a hash collision)
        return result;
    }
    // For a creator this turns the write lock from above into a read lock, without which later
    // openers could not add theirs. It happens while the guard byte is still held.
    LockByte(fd, kHolderByte, F_RDLCK, false);  // cannot conflict: other holders only read-lock it
    result.mapping = std::make_shared<Mapping>(fd, path, record);
    result.created = unheld;
    return result;
}

OpenResult OpenNamed(const std::string& path, std::u16string_view name, Kind kind, bool create,
                     Initialiser init, bool flagA, bool flagB) {
    for (;;) {
        // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the
        // object open.
        int fd =
            ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return OpenResult{nullptr, false, ErrorFromErrno(errno)};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
            ::close(fd);  // planted by someone else: never share objects with another user
            return OpenResult{nullptr, false, ERROR_ACCESS_DENIED};
        }
        if (!LockByte(fd, kGuardByte, F_WRLCK, true)) {
            int error = errno;
            ::close(fd);
            return OpenResult{nullptr, false, ErrorFromErrno(error)};
        }
        // The next round opens the path again: with `create` it makes a new file, without it open
        // fails with ENOENT and the caller gets ERROR_FILE_NOT_FOUND.
        if (!SameFile(fd, path)) {  // the last holder deleted it while we waited
            ::close(fd);
            continue;
        }
        OpenResult result = OpenLocked(fd, path, name, kind, create, init, flagA, flagB);
        // Unlocked explicitly because a successful open keeps the descriptor; on failure the close
        // below drops whatever locks remain.
        LockByte(fd, kGuardByte, F_UNLCK, false);
        if (result.mapping == nullptr) ::close(fd);
        return result;
    }
}

// The shared anonymous mapping stays common to parent and child after a fork. It never enters the
// table, so each call makes a separate object.
OpenResult OpenUnnamed(Kind kind, Initialiser init, bool flagA, bool flagB) {
    void* p = ::mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return OpenResult{nullptr, false, ERROR_NOT_ENOUGH_MEMORY};
    auto* record = static_cast<SharedRecord*>(p);
    FillHeader(record, u"", kind);
    init(record, flagA, flagB);
    return OpenResult{std::make_shared<Mapping>(-1, std::string(), record), true, ERROR_SUCCESS};
}

// Named records already mapped in this process, by file path.
std::mutex g_tableMutex;
// Use only under g_tableMutex. Weak pointers keep the table from prolonging a record's life; an
// expired entry stays until the same path is opened again and replaces it.
std::map<std::string, std::weak_ptr<Mapping>>& Table() {
    static auto* table =
        new std::map<std::string, std::weak_ptr<Mapping>>();  // outlives static destructors
    return *table;
}

}  // namespace

Mapping::Mapping(int fd, std::string path, SharedRecord* record)
    : fd_(fd), openedBy_(::getpid()), path_(std::move(path)), record_(record) {}

Mapping::~Mapping() {
    if (localOwnership.load() > 0) return;  // still on an owner list: keep it mapped and held
    ::munmap(record_, sizeof(SharedRecord));
    if (fd_ < 0) return;
    // Closing the child's copy leaves the locks in place while the parent's descriptor is open,
    // whereas an explicit unlock would remove them for both.
    if (openedBy_ != ::getpid()) {  // inherited through fork: the parent still holds it
        ::close(fd_);
        return;
    }
    if (LockByte(fd_, kGuardByte, F_WRLCK, true)) {
        LockByte(fd_, kHolderByte, F_UNLCK, false);
        // Getting the write lock proves that no holder is left, and the guard byte keeps new ones
        // out until the unlink is done. SameFile spares a different file that has since appeared
        // at the path.
        if (LockByte(fd_, kHolderByte, F_WRLCK, false) && SameFile(fd_, path_))
            ::unlink(path_.c_str());
    }
    ::close(fd_);
}

OpenResult OpenRecord(std::u16string_view name, Kind kind, bool create, Initialiser init,
                      bool flagA, bool flagB) {
    if (name.empty()) return OpenUnnamed(kind, init, flagA, flagB);
    if (name.size() > MAX_PATH) return OpenResult{nullptr, false, ERROR_FILENAME_EXCED_RANGE};
    // Held through the file open as well, so two threads opening one name at once end up with the
    // same mapping.
    std::lock_guard<std::mutex> hold(g_tableMutex);
    std::string path;
    try {
        path = RecordPath(name);
    } catch (const std::runtime_error&) {
        return OpenResult{nullptr, false, ERROR_PATH_NOT_FOUND};
    }
    auto& table = Table();
    if (auto it = table.find(path); it != table.end()) {
        // Null once the last handle has gone, even if the old Mapping is still being destroyed in
        // another thread; the byte locks then settle the order between the two.
        if (std::shared_ptr<Mapping> mapping = it->second.lock()) {
            if (!HeaderMatches(mapping->Record(), name, kind))
                return OpenResult{nullptr, false, ERROR_INVALID_HANDLE};
            return OpenResult{mapping, false, ERROR_SUCCESS};
        }
    }
    OpenResult result = OpenNamed(path, name, kind, create, init, flagA, flagB);
    if (result.mapping != nullptr) table[path] = result.mapping;
    return result;
}

// ---- Futexes ------------------------------------------------------------------------------

void WakeAll(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Callers must look at the objects again after every return, since timeouts, signals and changed
// words are not told apart. `count` runs from 1 to MAXIMUM_WAIT_OBJECTS.
void WaitOnWords(std::uint32_t* const* words, const std::uint32_t* values, std::size_t count,
                 std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    auto since = deadline.time_since_epoch();
    struct timespec absolute {};
    // A deadline 12.5 s after the epoch becomes tv_sec 12 and tv_nsec 500000000.
    absolute.tv_sec = static_cast<time_t>(duration_cast<seconds>(since).count());
    absolute.tv_nsec =
        static_cast<long>(duration_cast<nanoseconds>(since - seconds(absolute.tv_sec)).count());
    struct futex_waitv waiters[MAXIMUM_WAIT_OBJECTS] = {};
    for (std::size_t i = 0; i < count; ++i) {
        // The kernel compares each word with this value before sleeping, so a change made after
        // the caller read the word is not missed.
        waiters[i].val = values[i];
        waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i]);
        waiters[i].flags = FUTEX_32;  // not private: the words are shared between processes
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, the clock futex_waitv is given.
    const bool forever = deadline == steady_clock::time_point::max();
    long r = ::syscall(SYS_futex_waitv, waiters, count, 0, forever ? nullptr : &absolute,
                       CLOCK_MONOTONIC);
    if (r >= 0 || errno != ENOSYS) return;
    // Kernels before futex_waitv: wait on the first word, in short slices so that the
    // others are looked at again soon.
    auto slice = std::min(deadline, steady_clock::now() + milliseconds(5));
    auto left = duration_cast<nanoseconds>(slice - steady_clock::now());
    if (left.count() <= 0) return;
    // FUTEX_WAIT takes a relative time, unlike futex_waitv above: a full slice of 5 ms gives
    // tv_sec 0 and tv_nsec 5000000.
    struct timespec relative {};
    relative.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(left.count() % 1000000000);
    ::syscall(SYS_futex, words[0], FUTEX_WAIT, values[0], &relative, nullptr, 0);
}

}  // namespace Brenmoor::Platform::KernelDetail
