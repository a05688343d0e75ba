// CReadWriteLock: the cross-process reader/writer lock of one table file.
//
// Any number of readers, or one writer, hold a table at a time, across
// processes. The state lives in an open-file-description lock on a lock file
// in the user's runtime folder, so the kernel counts the readers and releases
// a holder's lock when its process dies, however it dies. The lock file is
// named from the lock name (the table's path inside its container, derived by
// the locked table file) with the letters A to Z folded to lower case, since
// the files it guards are found without regard to letter case; a null or
// empty name is one shared "unnamed" lock.
//
// A writer waits until every reader has released, and readers that come while
// a writer waits queue behind it, so readers in a loop delay a writer only by
// the holds already granted when it came. A holder of the read lock that asks
// for the write lock converts its hold at once when it is the only reader;
// otherwise it gives its read hold up before it waits, so two processes that
// both read and then commit a table never wait for each other: one waits, then
// both finish. The lock file stays open from the first lock attempt until the
// object goes: one open file description per holder, whatever it locks.
//
// Locks of two lock objects conflict even within one process. A wait without
// limit that only the calling thread itself could end (another lock object of
// this thread holds the lock against it) fails at once with an XError rather
// than waiting forever. A lock object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Kernel/Kernel.h"

namespace Brenmoor::CWCache {

class CReadWriteLock {
public:
    // Takes no lock; the lock file is opened (created) at the first attempt.
    // Throws an XError when the runtime folder cannot be made.
    explicit CReadWriteLock(const char* name);
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;
    // Releases whatever this object holds.
    ~CReadWriteLock();

    // Timeouts in milliseconds; INFINITE waits without limit. False when the
    // time ran out. A write attempt that had to give a read hold up and then
    // timed out holds nothing. A write hold covers reading: LockRead keeps it.
    // Both throw an XError when the lock file cannot be created or locked, or
    // when an INFINITE wait would be for this thread itself.
    bool LockRead(DWORD timeout);
    bool LockWrite(DWORD timeout);
    // True; also when nothing is held.
    bool Unlock();

    // The table's change count: every commit advances it under the write lock,
    // before the file is replaced, so a count read under one hold that differs
    // under a later one means the table may have been replaced in between.
    // Require a hold (CountChange the write lock); throw an XError when the lock
    // file cannot be read or written.
    std::uint64_t GetChangeCount();
    std::uint64_t CountChange();  // the new count

    bool IsReadHeld() const { return m_lock.IsLocked() && !m_lock.IsExclusive(); }
    bool IsWriteHeld() const { return m_lock.IsExclusive(); }
    const std::string& GetName() const { return m_name; }

    // The lock file of a lock name (for tests and tools).
    static std::string LockFilePath(const char* name);
    // Whether two lock names name one lock (they differ at most in letter case).
    static bool SameLock(const char* a, const char* b);

private:
    bool Take(Brenmoor::Platform::FileLock::Mode mode, DWORD timeout);
    // The process-wide list of objects that hold a lock.
    void Remember();
    void Forget();
    // Whether another object of the calling thread holds this lock (the write lock).
    bool OwnThreadHolds(bool writeOnly) const;
    [[noreturn]] void RefuseOwnWait() const;
    // Runs `action`, turning a failure of the lock file into an XError.
    template <typename Action>
    auto Guarded(Action&& action);

    std::string m_name;
    Brenmoor::Platform::FileLock m_lock;
};

}  // namespace Brenmoor::CWCache
