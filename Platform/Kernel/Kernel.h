// Kernel objects: mutexes and events shared between processes, waits on several
// objects, file locks, process and thread identities.
//
// Mutexes and events keep the platform's meanings:
// - A mutex is owned by one thread at a time; the owning thread may wait on it
//   again (each wait needs one ReleaseMutex). When the owning thread or its process
//   ends without releasing it, the next wait obtains it and reports WAIT_ABANDONED
//   (the waiter owns it then, exactly as after WAIT_OBJECT_0).
// - An event is signalled or not. A manual-reset event stays signalled until
//   ResetEvent and lets every waiter through; an automatic-reset event lets exactly
//   one waiter through per SetEvent and resets itself.
// - A named object exists while any process holds a handle on it: creating a name
//   that exists opens the existing object, leaves its state alone and sets the last
//   error to ERROR_ALREADY_EXISTS (the handle is valid). Once the last handle in
//   every process is closed (a process that dies closes its handles), the next
//   creation makes it anew. Names are case-sensitive and at most MAX_PATH (260)
//   characters; a mutex and an event may not share a name (ERROR_INVALID_HANDLE).
// - A name is private to one user and one runtime folder ($XDG_RUNTIME_DIR, which
//   stands in for the platform's session): the object lives in the file
//   <RuntimeFolder()>/objects/<hash> (tmpfs under /run/user/<uid>, emptied at
//   logout), <hash> the 64-bit FNV-1a hash of the UTF-8 name in hexadecimal,
//   mapped shared by every holder; the file holds the full name to catch a
//   collision. An unnamed object lives in anonymous shared memory: it is shared
//   with children forked after its creation, nothing else.
//
// Handles are HandleObjects (Handle.h): CloseHandle closes them and
// WaitForSingleObject waits on them. Every function here is thread-safe; a
// handle may be used by several threads at once but closed only once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Base/Handle.h"
#include "Platform/Base/Types.h"
#include "Platform/Kernel/RuntimeFolder.h"

#ifndef BRENMOOR_SECURITY_ATTRIBUTES_DEFINED
#define BRENMOOR_SECURITY_ATTRIBUTES_DEFINED
// Accepted for the platform's signatures and ignored: objects are private to their user.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
#endif

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x0003;

// The most handles one WaitForMultipleObjects accepts.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- Mutexes -----------------------------------------------------------------------

// Creates or opens the mutex `name` (null: an unnamed one). `initialOwner` makes the
// calling thread its owner only when this call created it. Null on failure, with
// the last error set; after opening an existing name the last error is
// ERROR_ALREADY_EXISTS, else ERROR_SUCCESS.
PLATFORM_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// The same with a name in the ANSI code page.
PLATFORM_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
// Opens an existing named mutex; null with ERROR_FILE_NOT_FOUND when none exists.
// `access` and `inherit` are accepted and ignored.
PLATFORM_API HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
PLATFORM_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// Gives up one level of the calling thread's ownership. FALSE with ERROR_NOT_OWNER
// when the calling thread does not own the mutex.
PLATFORM_API BOOL ReleaseMutex(HANDLE mutex);

// ---- Events ------------------------------------------------------------------------

// Creates or opens the event `name` (null: an unnamed one); `manualReset` and
// `initialState` apply only when this call created it. Last error as CreateMutexW.
PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                 BOOL initialState, LPCWSTR name);
PLATFORM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                 BOOL initialState, LPCSTR name);
// Opens an existing named event; null with ERROR_FILE_NOT_FOUND when none exists.
PLATFORM_API HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
PLATFORM_API HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
PLATFORM_API BOOL SetEvent(HANDLE event);
PLATFORM_API BOOL ResetEvent(HANDLE event);

// ---- Waits -------------------------------------------------------------------------

// Waits up to `milliseconds` (INFINITE: no limit) on 1..MAXIMUM_WAIT_OBJECTS mutexes
// and events.
// - waitAll FALSE: returns as soon as one object is signalled and takes it (owns
//   the mutex, consumes an automatic-reset event): WAIT_OBJECT_0 + i, or
//   WAIT_ABANDONED_0 + i for an abandoned mutex, i the lowest such index.
// - waitAll TRUE: returns once every object is signalled at the same moment and
//   takes them all together (never some of them): WAIT_OBJECT_0, or
//   WAIT_ABANDONED_0 + i when the mutex at i was abandoned.
// WAIT_TIMEOUT when the time ran out; WAIT_FAILED with the last error set for a bad
// handle (ERROR_INVALID_HANDLE), a count of 0 or above MAXIMUM_WAIT_OBJECTS or a
// handle given twice with waitAll (ERROR_INVALID_PARAMETER).
PLATFORM_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                          DWORD milliseconds);

// ---- Identity ----------------------------------------------------------------------

PLATFORM_API DWORD GetCurrentProcessId();
// The kernel's id of the calling thread (unique among the system's live threads).
PLATFORM_API DWORD GetCurrentThreadId();

namespace Brenmoor::Platform {

class LockFile;

// A reader/writer lock on a lock file, between processes and threads: any number of
// Shared holders, or one Exclusive holder. It is an open-file-description lock taken
// through the file seam (FileSystem::OpenLockFile), so the kernel releases it when
// the FileLock is destroyed or its process dies, however it dies, and the locks of
// two FileLock objects conflict even inside one process. The lock file is opened at
// the first lock and kept open until the FileLock goes, so a holder costs one open
// file description however often it locks; it is created (mode 0600, parent folders
// 0700) when missing and never deleted, since deleting it would let two holders lock
// two different files of the same name.
//
// Fairness: an Exclusive locker that has to wait is served before Shared lockers that
// arrive after it, so a stream of readers delays a writer only by the holds already
// granted when it came. Protocol, kept by every holder of the file: byte 1 is the
// lock itself (shared or exclusive); byte 0 is the gate that a waiting writer holds
// exclusively while it waits for the readers inside to leave. A reader passes only
// an open gate; a writer holds the gate as long as it holds the lock. Bytes 0 to 7
// hold the change count (locks and data do not interfere).
//
// A FileLock is used by one thread at a time; it is movable, not copyable.
class PLATFORM_API FileLock {
public:
    enum class Mode { Shared, Exclusive };

    FileLock();
    // A lock on the lock file at the native path `path`, not yet taken.
    explicit FileLock(std::string path);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock in `mode`. Lock waits without limit, TryLock does not wait,
    // LockFor waits up to `timeout` (polling, backing off to 10 ms: the kernel has no
    // timed wait for these locks). A lock already held converts: to Shared at once; to
    // Exclusive in place when no other holder is there, else the Shared hold is given
    // up before the wait (so two holders converting never wait for each other), and
    // TryLock then keeps it and fails. TryLock and LockFor return false when another
    // holder keeps the lock. All three throw std::runtime_error naming the file for
    // any other failure (no path, an I/O error).
    void Lock(Mode mode);
    bool TryLock(Mode mode);
    bool LockFor(Mode mode, std::chrono::milliseconds timeout);
    // Gives the lock up; nothing happens when none is held. Never throws.
    void Unlock();

    // The change count kept in the lock file (0 for a new one): holders of the
    // Exclusive lock advance it each time they change what the lock guards, so a
    // holder can tell whether anything changed between two of its holds. Requires a
    // hold (CountChange the Exclusive one). Both throw std::runtime_error naming the
    // file when it cannot be read or written.
    std::uint64_t ChangeCount();
    // Returns the new count.
    std::uint64_t CountChange();

    bool IsLocked() const { return held_ != kNone; }
    bool IsExclusive() const { return held_ == kExclusive; }
    const std::string& Path() const { return path_; }

private:
    enum Held { kNone, kShared, kExclusive };
    LockFile& File();
    // Waits for `mode` as a newcomer; false when the deadline passed (nullptr: none).
    bool Wait(Mode mode, const std::chrono::steady_clock::time_point* deadline);
    bool WaitFor(std::uint64_t offset, bool exclusive,
                 const std::chrono::steady_clock::time_point* deadline);
    bool Check(DWORD result) const;

    std::string path_;
    std::unique_ptr<LockFile> file_;
    Held held_ = kNone;
};

}  // namespace Brenmoor::Platform
