// The exported trn_* functions: handle lookup, the volume lock, error reporting,
// and the narrow (A) forms, which convert their strings and call the wide ones.
#include <algorithm>
#include <cstring>

#include "ContainerFS/FileOps.h"
#include "ContainerFS/Handles.h"
#include "ContainerFS/VolumeOps.h"
#include "ContainerFS/trn.h"
#include "Platform/Text/Text.h"

using namespace Brenmoor::ContainerFS;

namespace {

using VolumeLock = std::unique_lock<std::recursive_timed_mutex>;

// Takes the volume's lock within its time limit. ThreadSanitizer (GCC 12) does not see
// pthread_mutex_clocklock, on which try_lock_for waits, and would take everything done
// under the lock for races; its build waits on the wall clock (pthread_mutex_timedlock),
// which it sees.
bool LockVolume(Volume& v, VolumeLock* lock) {
    *lock = VolumeLock(v.lock, std::defer_lock);
#ifdef BRENMOOR_THREAD_SANITIZER
    const bool taken = lock->try_lock_until(std::chrono::system_clock::now() + v.lockTimeout);
#else
    const bool taken = lock->try_lock_for(v.lockTimeout);
#endif
    if (!taken) {
        v.error = kLockFailed;
        return false;
    }
    // A call that got the lock only after the volume was unmounted also fails, without an error
    // number. The lock is then still held and goes when the caller's VolumeLock does.
    return v.mounted;
}

// Runs `fn` under the volume's lock; a failure leaves its number in the volume.
template <typename R, typename Fn>
R Run(Volume& v, R failure, Fn fn) {
    VolumeLock lock;
    if (!LockVolume(v, &lock)) return failure;
    // Clears what an earlier call left, so that CheckIo below judges this call's transfers alone.
    v.cache->ioStatus = SectorCache::kOk;
    try {
        R result = fn(v);
        v.CheckIo();  // a transfer that failed on the way is this call's failure
        return result;
    } catch (const VolumeError& e) {
        // Run does not clear this on success, so trn_geterrno goes on giving the number of the
        // last failure after later calls succeed.
        v.error = e.code;
    } catch (const std::bad_alloc&) {
        v.error = kNoMemory;
    }
    v.cache->ioStatus = SectorCache::kOk;
    return failure;
}

template <typename R, typename Fn>
R OnVolume(trn_volume handle, R failure, Fn fn) {
    // The shared pointer keeps the Volume alive through the call even if another thread unmounts
    // it. An unknown handle has no volume to record an error in, so the caller sees only the
    // failure value.
    std::shared_ptr<Volume> v = HandleTable::Instance().FindVolume(handle);
    return v ? Run(*v, failure, fn) : failure;
}

// A handle that was given back still names its volume: that volume learns of the
// misuse (9), nothing else is touched.
void ReportStale(std::intptr_t handle) {
    if (std::shared_ptr<Volume> v = HandleTable::Instance().FormerVolume(handle)) {
        // The lambda exists to throw, so that Run takes the lock and stores the 9. It needs `->
        // int` because a body that returns nothing would deduce void, which Run cannot keep as its
        // result.
        Run(*v, 0, [](Volume&) -> int { Fail(kBadHandle); });
    }
}

template <typename R, typename Fn>
R OnFile(trn_handle handle, R failure, Fn fn) {
    // This first lookup runs without the volume lock, as it is what tells which volume to lock.
    // The second, under the lock, is the one that counts: by then f->fd may belong to a closed
    // descriptor.
    std::shared_ptr<FileRecord> f = HandleTable::Instance().FindFile(handle);
    if (!f) {
        ReportStale(handle);
        return failure;
    }
    return Run(*f->volume, failure, [&](Volume& v) {
        // Closed by another thread while this one waited for the lock?
        if (!HandleTable::Instance().FindFile(handle)) Fail(kBadHandle);
        return fn(v, f->fd);
    });
}


// A narrow name or password: byte b becomes unit b, cut to fit `units` - 1.
struct Widened {
    // Null stays null so that the wide function's own test sees it. With 33 units a password keeps
    // its first 32 bytes.
    Widened(LPCSTR text, std::size_t units) : null(text == nullptr) {
        if (!null) value = Brenmoor::Platform::WidenBytes(std::string_view(text).substr(0, units - 1));
    }
    // Points into this object. Used as a temporary in a call's arguments, the object lives until
    // the wide function has returned.
    LPCWSTR get() const { return null ? nullptr : value.c_str(); }
    bool null;
    std::u16string value;
};

// A narrow host-file path: through the ANSI code page.
struct HostPath {
    explicit HostPath(LPCSTR text) : null(text == nullptr) {
        if (!null) {
            value = Brenmoor::Platform::NarrowToWide(text, CP_ACP);
            if (value.size() > 259) value.resize(259);
        }
    }
    LPCWSTR get() const { return null ? nullptr : value.c_str(); }
    bool null;
    std::u16string value;
};

// Both counts include the closing zero. A path cut to 259 units is still over the 255 that
// WalkPath accepts, so the cut cannot turn an overlong path into a valid one there.
constexpr std::size_t kNameBuffer = 260;
constexpr std::size_t kPasswordBuffer = 33;

// Unit 0xE9 becomes byte 0xE9, the reverse of Widened, and a unit above 0xFF becomes '?'. One byte
// is kept for the zero, so size 4 turns "abcde" into "abc"; size must be at least 1.
void NarrowName(const WCHAR* wide, char* narrow, std::size_t size) {
    std::size_t i = 0;
    for (; i + 1 < size && wide[i] != 0; ++i) narrow[i] = char(wide[i] <= 0xFF ? wide[i] : u'?');
    narrow[i] = 0;
}

void ToNarrow(const trn_finddata& w, trn_finddataA* a) {
    a->attrib = w.attrib;
    a->time_create = w.time_create;
    a->time_access = w.time_access;
    a->time_write = w.time_write;
    a->size = w.size;
    NarrowName(w.name, a->name, sizeof a->name);
}

}  // namespace

// ---- volumes ---------------------------------------------------------------------

int trn_mkfsW(LPCWSTR path, LPCWSTR password, int sectorCode, int clusterCode, int capacity,
              int maxFiles, int flags) {
    if (path == nullptr) return kInvalid;
    try {
        return MakeVolume(path, password, sectorCode, clusterCode, capacity, maxFiles, flags);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

int trn_mkfsA(LPCSTR path, LPCSTR password, int sectorCode, int clusterCode, int capacity,
              int maxFiles, int flags) {
    return trn_mkfsW(HostPath(path).get(), Widened(password, kPasswordBuffer).get(), sectorCode,
                     clusterCode, capacity, maxFiles, flags);
}

int trn_mountW(LPCWSTR path, LPCWSTR password, int offset, int flags, int cacheBuffers,
               trn_volume* volume) {
    // Set before any check can fail, so a caller that ignores the result still finds 0 and not a
    // stale handle.
    if (volume != nullptr) *volume = 0;
    if (path == nullptr || volume == nullptr) return kInvalid;
    try {
        std::shared_ptr<Volume> v;
        if (int error = MountVolume(path, password, offset, flags, cacheBuffers, &v)) return error;
        // The volume is mounted by now. If no handle can be made for it, nobody could unmount it
        // later, so that is done here before 12 is returned.
        try {
            *volume = HandleTable::Instance().AddVolume(v);
        } catch (const std::bad_alloc&) {
            UnmountVolume(*v);
            return kNoMemory;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

int trn_mountA(LPCSTR path, LPCSTR password, int offset, int flags, int cacheBuffers,
               trn_volume* volume) {
    return trn_mountW(HostPath(path).get(), Widened(password, kPasswordBuffer).get(), offset, flags,
                      cacheBuffers, volume);
}

trn_volume trn_mount2W(LPCWSTR path, LPCWSTR password, int offset, int flags, int cacheBuffers) {
    trn_volume volume = 0;
    const int error = trn_mountW(path, password, offset, flags, cacheBuffers, &volume);
    // One return value carries both. Error numbers stay below 100, so telling them apart rests on
    // handles lying outside that range.
    return error != 0 ? error : volume;
}

trn_volume trn_mount2A(LPCSTR path, LPCSTR password, int offset, int flags, int cacheBuffers) {
    trn_volume volume = 0;
    const int error = trn_mountA(path, password, offset, flags, cacheBuffers, &volume);
    return error != 0 ? error : volume;
}

int trn_umount(trn_volume handle) {
    // Declared before the lock and so destroyed after it: the mutex lives in the Volume and must
    // still exist when the lock lets go, even if this is the last reference.
    std::shared_ptr<Volume> v = HandleTable::Instance().FindVolume(handle);
    if (!v) return -1;
    VolumeLock lock;
    if (!LockVolume(*v, &lock)) return -1;
    // Teardown does not go through Run, because a failing step must not stop the unmount itself:
    // the result becomes 52, and UnmountVolume and the removal of the handle still follow.
    int result = 0;
    try {
        // Searches and open files go first, so files removed while open are freed.
        HandleTable::Instance().RemoveAllOf(v.get()).clear();
        // The records removed above were destroyed at once by clear(), with the lock held.
        // Descriptors follow, then the two directories the volume itself holds.
        CloseAllDescriptors(*v);
        v->Put(v->cwd);
        v->Put(v->root);
    } catch (const VolumeError&) {
        result = kCannotClose;
    }
    if (UnmountVolume(*v) != 0) result = kCannotClose;
    HandleTable::Instance().Remove(handle);
    return result;
}

int trn_sync(trn_volume volume) {
    return OnVolume(volume, -1, [](Volume& v) {
        SyncVolume(v);
        return 0;
    });
}

int trn_chgpwdW(trn_volume volume, LPCWSTR oldPassword, LPCWSTR newPassword) {
    return OnVolume(volume, -1, [&](Volume& v) {
        ChangePassword(v, oldPassword, newPassword);
        return 0;
    });
}

int trn_chgpwdA(trn_volume volume, LPCSTR oldPassword, LPCSTR newPassword) {
    return trn_chgpwdW(volume, Widened(oldPassword, kPasswordBuffer).get(),
                       Widened(newPassword, kPasswordBuffer).get());
}

// These four work on a host path and not on a handle, so no volume is looked up or locked here.
int trn_destroyW(LPCWSTR path) { return DestroyVolume(path); }
int trn_destroyA(LPCSTR path) { return trn_destroyW(HostPath(path).get()); }
int trn_dropW(LPCWSTR path) { return DropVolume(path); }
int trn_dropA(LPCSTR path) { return trn_dropW(HostPath(path).get()); }

int trn_trim(trn_volume volume) {
    return OnVolume(volume, -1, [](Volume& v) {
        TrimVolume(v);
        return 0;
    });
}

int trn_fsstats(trn_volume volume, trn_fsdata* data) {
    return OnVolume(volume, -1, [&](Volume& v) {
        if (data == nullptr) Fail(kInvalid);
        try {
            VolumeStats(v, data);
        } catch (const VolumeError& e) {
            // 99 is handed back as the result, so it is not recorded as the volume's error; other
            // failures go on to Run. The int() gives both returns of the lambda the same type.
            if (e.code != kNoFreeSpaceInfo) throw;
            return int(kNoFreeSpaceInfo);
        }
        return 0;
    });
}

int trn_geterrno(trn_volume volume) {
    std::shared_ptr<Volume> v = HandleTable::Instance().FindVolume(volume);
    if (!v) return -1;
    VolumeLock lock;
    if (!LockVolume(*v, &lock)) return -1;
    return v->error;
}

// ---- files -------------------------------------------------------------------------

trn_handle trn_openW(trn_volume volume, LPCWSTR path, int flags, int mode) {
    std::shared_ptr<Volume> owner = HandleTable::Instance().FindVolume(volume);
    if (!owner) return -1;
    // The record below needs the shared pointer itself, which OnVolume does not pass on. The cast
    // makes R the handle type; a bare -1 would make it int.
    return Run(*owner, trn_handle(-1), [&](Volume& v) {
        if (path == nullptr) Fail(kInvalid);
        const int fd = OpenDescriptor(v, path, flags, mode);
        try {
            auto record = std::make_shared<FileRecord>();
            record->volume = owner;
            record->fd = fd;
            return trn_handle(HandleTable::Instance().AddFile(std::move(record), volume));
        } catch (const std::bad_alloc&) {
            // The descriptor is open but has no handle, so no caller could close it. The Fail
            // after it leaves this handler and is caught by Run.
            CloseDescriptor(v, fd);
            Fail(kNoMemory);
        }
    });
}

trn_handle trn_openA(trn_volume volume, LPCSTR path, int flags, int mode) {
    return trn_openW(volume, Widened(path, kNameBuffer).get(), flags, mode);
}

trn_handle trn_creatW(trn_volume volume, LPCWSTR path, int mode) {
    return trn_openW(volume, path, TRN_O_RDWR | TRN_O_CREAT | TRN_O_TRUNC, mode);
}

trn_handle trn_creatA(trn_volume volume, LPCSTR path, int mode) {
    return trn_creatW(volume, Widened(path, kNameBuffer).get(), mode);
}

int trn_read(trn_handle file, void* buffer, unsigned int length) {
    return OnFile(file, -1, [&](Volume& v, int fd) {
        if (buffer == nullptr && length != 0) Fail(kInvalid);
        return ReadDescriptor(v, fd, buffer, length);
    });
}

int trn_write(trn_handle file, const void* buffer, unsigned int length) {
    return OnFile(file, -1, [&](Volume& v, int fd) {
        if (buffer == nullptr && length != 0) Fail(kInvalid);
        return WriteDescriptor(v, fd, buffer, length);
    });
}

LONG trn_lseek(trn_handle file, LONG offset, int origin) {
    return OnFile(file, LONG(-1), [&](Volume& v, int fd) { return SeekDescriptor(v, fd, offset, origin); });
}

// Seeking by 0 from origin 1, the current position, moves nothing and returns where the file
// stands.
LONG trn_tell(trn_handle file) { return trn_lseek(file, 0, 1); }

LONG trn_filelength(trn_handle file) {
    return OnFile(file, LONG(-1), [](Volume& v, int fd) { return DescriptorLength(v, fd); });
}

int trn_chsize(trn_handle file, LONG size) {
    return OnFile(file, -1, [&](Volume& v, int fd) {
        ChangeSize(v, fd, size);
        return 0;
    });
}

int trn_close(trn_handle file) {
    return OnFile(file, -1, [&](Volume& v, int fd) {
        // The handle goes first, so it is dead even if closing fails, and a second close gets 9
        // instead of closing a descriptor number again. The record itself lives on in OnFile until
        // the call ends.
        HandleTable::Instance().Remove(file);
        CloseDescriptor(v, fd);
        return 0;
    });
}

int trn_fstat(trn_handle file, trn_stat* status) {
    return OnFile(file, -1, [&](Volume& v, int fd) {
        StatDescriptor(v, fd, status);
        return 0;
    });
}

// ---- names -------------------------------------------------------------------------

namespace {

template <typename Fn>
int OnPath(trn_volume volume, LPCWSTR path, Fn fn) {
    return OnVolume(volume, -1, [&](Volume& v) {
        // Tested under the lock and not earlier, so that 22 reaches the volume's error number; a
        // string view cannot be built from null. Null paths of the narrow forms end up here too.
        if (path == nullptr) Fail(kInvalid);
        fn(v, std::u16string_view(path));
        return 0;
    });
}

}  // namespace

int trn_statW(trn_volume volume, LPCWSTR path, trn_stat* status) {
    return OnPath(volume, path, [&](Volume& v, std::u16string_view p) { StatPath(v, p, status); });
}
int trn_statA(trn_volume volume, LPCSTR path, trn_stat* status) {
    return trn_statW(volume, Widened(path, kNameBuffer).get(), status);
}
int trn_mkdirW(trn_volume volume, LPCWSTR path) {
    return OnPath(volume, path, [](Volume& v, std::u16string_view p) { MakeDirectory(v, p); });
}
int trn_mkdirA(trn_volume volume, LPCSTR path) {
    return trn_mkdirW(volume, Widened(path, kNameBuffer).get());
}
int trn_rmdirW(trn_volume volume, LPCWSTR path) {
    return OnPath(volume, path, [](Volume& v, std::u16string_view p) { RemoveDirectory(v, p); });
}
int trn_rmdirA(trn_volume volume, LPCSTR path) {
    return trn_rmdirW(volume, Widened(path, kNameBuffer).get());
}
int trn_removeW(trn_volume volume, LPCWSTR path) {
    return OnPath(volume, path, [](Volume& v, std::u16string_view p) { RemoveFile(v, p); });
}
int trn_removeA(trn_volume volume, LPCSTR path) {
    return trn_removeW(volume, Widened(path, kNameBuffer).get());
}
int trn_renameW(trn_volume volume, LPCWSTR oldPath, LPCWSTR newPath) {
    return OnPath(volume, oldPath, [&](Volume& v, std::u16string_view p) {
        if (newPath == nullptr) Fail(kInvalid);
        RenamePath(v, p, newPath);
    });
}
int trn_renameA(trn_volume volume, LPCSTR oldPath, LPCSTR newPath) {
    return trn_renameW(volume, Widened(oldPath, kNameBuffer).get(),
                       Widened(newPath, kNameBuffer).get());
}
int trn_chdirW(trn_volume volume, LPCWSTR path) {
    return OnPath(volume, path, [](Volume& v, std::u16string_view p) { ChangeDirectory(v, p); });
}
int trn_chdirA(trn_volume volume, LPCSTR path) {
    return trn_chdirW(volume, Widened(path, kNameBuffer).get());
}
int trn_accessW(trn_volume volume, LPCWSTR path, int mode) {
    return OnPath(volume, path, [&](Volume& v, std::u16string_view p) { CheckAccess(v, p, mode); });
}
int trn_accessA(trn_volume volume, LPCSTR path, int mode) {
    return trn_accessW(volume, Widened(path, kNameBuffer).get(), mode);
}
int trn_chmodW(trn_volume volume, LPCWSTR path, int mode) {
    return OnPath(volume, path, [&](Volume& v, std::u16string_view p) { ChangeMode(v, p, mode); });
}
int trn_chmodA(trn_volume volume, LPCSTR path, int mode) {
    return trn_chmodW(volume, Widened(path, kNameBuffer).get(), mode);
}

LPWSTR trn_getcwdW(trn_volume volume, LPWSTR buffer, int size) {
    return OnVolume(volume, LPWSTR(nullptr), [&](Volume& v) {
        CurrentDirectory(v, buffer, size);
        return buffer;
    });
}

LPSTR trn_getcwdA(trn_volume volume, LPSTR buffer, int size) {
    if (buffer == nullptr) return trn_getcwdW(volume, nullptr, size) ? buffer : nullptr;
    WCHAR wide[kNameBuffer];
    // Each unit becomes one byte, so the caller's size limits both forms alike; it is capped at
    // the local buffer's 260 units.
    if (trn_getcwdW(volume, wide, std::min<int>(size, int(kNameBuffer))) == nullptr) return nullptr;
    NarrowName(wide, buffer, std::size_t(size));
    return buffer;
}

// ---- searches ----------------------------------------------------------------------

trn_search trn_findfirstW(trn_volume volume, LPCWSTR pattern, trn_finddata* data) {
    std::shared_ptr<Volume> owner = HandleTable::Instance().FindVolume(volume);
    if (!owner) return -1;
    return Run(*owner, trn_search(-1), [&](Volume& v) {
        if (pattern == nullptr) Fail(kInvalid);
        auto record = std::make_shared<SearchRecord>();
        record->volume = owner;
        StartSearch(v, pattern, &record->search, data);
        // The handle is made last, so a search that fails to start leaves none, and its record is
        // destroyed inside Run with the lock still held.
        return trn_search(HandleTable::Instance().AddSearch(std::move(record), volume));
    });
}

trn_search trn_findfirstA(trn_volume volume, LPCSTR pattern, trn_finddataA* data) {
    trn_finddata wide{};
    const trn_search search = trn_findfirstW(volume, Widened(pattern, kNameBuffer).get(),
                                             data == nullptr ? nullptr : &wide);
    if (search != -1) ToNarrow(wide, data);
    return search;
}

int trn_findnextW(trn_search handle, trn_finddata* data) {
    std::shared_ptr<SearchRecord> s = HandleTable::Instance().FindSearch(handle);
    if (!s) {
        ReportStale(handle);
        return -1;
    }
    return Run(*s->volume, -1, [&](Volume& v) {
        // Another thread may have closed the search during the wait for the lock. The lookup above
        // cannot tell, as it ran before the lock was taken.
        if (!HandleTable::Instance().FindSearch(handle)) Fail(kBadHandle);
        NextMatch(v, &s->search, data);
        return 0;
    });
}

int trn_findnextA(trn_search handle, trn_finddataA* data) {
    trn_finddata wide{};
    const int result = trn_findnextW(handle, data == nullptr ? nullptr : &wide);
    if (result == 0) ToNarrow(wide, data);
    return result;
}

int trn_findclose(trn_search handle) {
    std::shared_ptr<SearchRecord> s = HandleTable::Instance().FindSearch(handle);
    if (!s) {
        ReportStale(handle);
        return -1;
    }
    return Run(*s->volume, -1, [&](Volume&) {
        // Of two threads closing the same search, the one that gets the lock second finds it gone
        // and fails with 9.
        if (!HandleTable::Instance().Remove(handle)) Fail(kBadHandle);
        // Lets go of the directory while the lock is held. Left to the destructor of `s`, this
        // could happen after Run had released it.
        s->search.directory.Reset();
        return 0;
    });
}
