// CLockedPathFile: a table file named by a data-source path, opened under the
// table lock.
//
// The path is "container:path inside the container" (or, without ':', a path
// inside the default container). The container's location comes from the
// registry map of containers (HKLM\SOFTWARE\Brenmoor Solutions\Marlo5\DCServer,
// a string value named after the container). The path inside is confined to
// the location. Every opening takes the table lock (read for OpenRead, write
// for OpenForChange and OpenWrite) and holds it until Release; an opening after
// a read converts the same lock object's hold, so reading a table and then
// committing it never deadlocks against another process doing the same. A
// commit (OpenWrite, Write, Close) replaces the file atomically under the
// write lock and advances the lock's change count. A change that reads the
// table first either opens it with OpenForChange, or opens it with OpenRead and
// calls BeginChange before its first change: that conversion may give the read
// hold up while it waits, so it compares the change count with the one read at
// the opening and refuses a table another writer committed in between; either
// way no other writer can come between the read and the commit unnoticed. The
// next OpenRead of a table so refused takes the write lock, so the change
// repeated on that fresh read cannot be refused again.
//
// The lock name is the path inside the container with every ':', '\' and '.'
// removed; the lock folds its letter case. Owns its file object and lock
// object; the lock object (and its open lock file) is kept across Release for
// as long as the path names the same lock. Used by one thread at a time.
//
// A resolution (the registry's container map, the location's kind, the name's
// letter case found on disk, the lock file opened) costs more than the read that
// follows it, and a thread reads the same tables again and again. So the file
// object that Release closes keeps its resolution, and an object that goes hands
// its resolution and its lock object (holding nothing, its lock file open) to
// the next opening of the same path on the same thread (at most 16 kept per
// thread). A kept resolution serves only while the machine hive (which holds the
// container map), the runtime folder's name and the thread's id (a forked
// child's differs) are those it was made under, and only for a table in a
// folder; when it no longer finds the file, the path is resolved afresh once.
// A new image (OpenWrite without an opening before it) always resolves afresh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CWCache/PathString.h"
#include "CWCache/ReadWriteLock.h"
#include "CWCache/TableFileAccess.h"
#include "CWCache/VirtualFile.h"

namespace Brenmoor::CWCache {

class CLockedPathFile : public CVirtualFile {
public:
    CLockedPathFile() = default;
    // Drops any hold; keeps the resolution for the thread's next opening of the path.
    ~CLockedPathFile() override;

    bool Open(const char*, const char*) override { return false; }
    void SetPath(const char* path) override;
    // False without taking a lock when the path does not resolve. Throws
    // "Failed to lock root for reading" / "... writing" when the lock fails.
    bool OpenRead() override;
    // Opens for reading under the write lock.
    bool OpenForChange();
    // Whether the readings that follow take the whole table (an open without a
    // filter or select list): they use a kept image of the table, but never read
    // one to keep (CTableFileAccess::OpenShared).
    void SetWholeRead(bool whole) { m_wholeRead = whole; }
    // Takes the write lock, held until Release; false (holding nothing) when the
    // table was committed by another writer since this object last opened it.
    // The next OpenRead of that table then opens it as OpenForChange does.
    bool BeginChange() override;
    // Starts the new image under the write lock; after an opening since the last
    // Release the path is not resolved again.
    bool OpenWrite() override;
    // After OpenWrite: drops the new image; the file stays as it was.
    void Discard() override;
    bool Close() override;
    bool Seek(LONG offset) override;
    bool Read(void* buffer, LONG count, LONG* countRead) override;
    bool Write(const void* buffer, LONG count, LONG* countWritten) override;
    bool GetLength(LONG* size) override;
    const char* GetLastErrorText() override;

    // A null name leaves the stored name unchanged.
    void SetDefaultContainer(const char* name);
    // The container of paths without one; "" when none is set.
    const char* GetDefaultContainer() const {
        return m_defaultContainer.c_str() == nullptr ? "" : m_defaultContainer.c_str();
    }
    // Deletes the file object and unlocks.
    bool Release();

    // For tests: what the last resolution found.
    const CPathString& GetLockName() const { return m_lockName; }
    const CReadWriteLock* GetLock() const { return m_lock.get(); }
    const CTableFileAccess* GetFile() const { return m_file.get(); }

private:
    // What a resolution was made under: it serves while all of it is unchanged.
    struct Stamp {
        ULONGLONG registry = 0;     // the machine hive's generation
        std::string runtimeFolder;  // where the lock files are
        // A forked child's thread has an id of its own: it must not use the lock
        // files its parent kept open, whose locks it would share.
        DWORD thread = 0;
        bool operator==(const Stamp&) const = default;
    };
    // A resolution kept for the next opening of its path.
    struct Resolution {
        std::string path, defaultContainer;
        Stamp stamp;
        CPathString lockName;
        std::unique_ptr<CTableFileAccess> file;  // closed
        std::unique_ptr<CReadWriteLock> lock;    // holding nothing; only in the thread's store
        bool Names(const Resolution& other) const {
            return path == other.path && defaultContainer == other.defaultContainer;
        }
    };

    // `adopt`: a kept resolution of the path may serve.
    bool Resolve(bool adopt);
    bool Adopt(const Stamp& stamp);
    // A resolution naming the path as it is set now (path and default container), stamped.
    Resolution Named(const Stamp& stamp) const;
    bool OpenContainer(const char* container);
    // Opens the resolved file; a kept resolution that no longer finds it is made afresh.
    bool OpenFile(bool forChange);
    void LockWrite();
    // The resolutions that objects of this thread left, the most recent last; null
    // once the thread's own objects are being destroyed.
    static std::vector<Resolution>* ThreadStore();

    CPathString m_defaultContainer;
    CPathString m_lastError;
    CPathString m_lockName;
    std::unique_ptr<CReadWriteLock> m_lock;
    std::unique_ptr<CTableFileAccess> m_file;
    bool m_resolved = false;  // since the last Release
    bool m_adopted = false;   // the resolution was a kept one
    // The current resolution's path and stamp; after Release also its closed file
    // object.
    Resolution m_last;
    bool m_keepable = false;  // it may be kept: its stamp was taken, its table is in a folder
    // The lock's change count when the table was last opened or committed here.
    std::uint64_t m_readCount = 0;
    // BeginChange refused the table of m_lock; cleared with the lock object.
    bool m_refused = false;
    bool m_wholeRead = false;
};

// The location of a container from the registry map, or false when the map
// holds no non-empty value of that name (at most 256 bytes). Answers are kept
// while the machine hive is unchanged (RegistryAnswers), so a registration changed
// by any process is seen at the next call. Thread-safe.
bool ReadContainerLocation(const char* container, CPathString& location);

}  // namespace Brenmoor::CWCache
