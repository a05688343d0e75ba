#include "CWCache/LockedPathFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "CWCache/Failure.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/RuntimeFolder.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryAnswers.h"

namespace Brenmoor::CWCache {

namespace {

constexpr std::size_t kKeptPerThread = 16;

using KeptLocations = Brenmoor::Platform::RegistryAnswers<std::string, std::string>;

// The container locations while the machine hive is unchanged: every table opening
// asks for one, and a registry read costs an opening and a value read of the hive's
// tree. Names come from statements: the bound keeps a stream of unknown names from
// growing the set.
// Never destroyed, since tables may be opened until the process ends; made in static
// storage rather than on the heap, and emptied with this library's statics (below), so
// that the table plug-in, which links this library, leaves no block behind when it is
// unloaded.
KeptLocations& TheKeptLocations() {
    alignas(KeptLocations) static unsigned char storage[sizeof(KeptLocations)];
    static KeptLocations* kept = new (storage) KeptLocations(HKEY_LOCAL_MACHINE, 256);
    return *kept;
}

// Destroyed at the unload of the library that holds this one, or at the process's exit,
// where an opening after it reads the registry again.
struct KeptLocationsEmptier {
    ~KeptLocationsEmptier() { TheKeptLocations().Clear(); }
} g_keptLocationsEmptier;

LONG ReadRegisteredLocation(const char* container, std::string* location) {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(
        HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer", 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) return result;
    char value[257] = {};
    DWORD size = 256;
    DWORD type = 0;
    result =
        RegQueryValueExA(key, container, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return result;
    if (value[0] == 0) return ERROR_FILE_NOT_FOUND;
    *location = value;
    return ERROR_SUCCESS;
}

}  // namespace

bool ReadContainerLocation(const char* container, CPathString& location) {
    if (container == nullptr) return false;
    std::string found;
    if (TheKeptLocations().Find(container, &found, [&](std::string* read) {
            return ReadRegisteredLocation(container, read);
        }) != ERROR_SUCCESS)
        return false;
    location = found.c_str();
    return true;
}

void CLockedPathFile::SetDefaultContainer(const char* name) {
    if (name == nullptr) return;
    m_defaultContainer = name;
    m_resolved = false;
}

void CLockedPathFile::SetPath(const char* path) {
    m_resolved = false;
    CVirtualFile::SetPath(path);
}

bool CLockedPathFile::OpenContainer(const char* container) {
    CPathString location;
    if (!ReadContainerLocation(container, location)) return false;
    m_file = std::make_unique<CTableFileAccess>();
    if (!m_file->SetLocation(location.c_str())) {
        m_lastError = m_file->GetLastErrorText();
        m_file.reset();
        return false;
    }
    return true;
}

std::vector<CLockedPathFile::Resolution>* CLockedPathFile::ThreadStore() {
    // Objects that go after the thread's store (at the thread's or the process's end)
    // keep nothing: the flag, trivially destroyed, stays readable until the thread ends.
    thread_local bool gone = false;
    struct Store {
        std::vector<Resolution> kept;
        ~Store() { gone = true; }
    };
    if (gone) return nullptr;
    thread_local Store store;
    return &store.kept;
}

CLockedPathFile::~CLockedPathFile() {
    try {
        Release();
        // A kept file object and the lock object belong to one resolution (m_last's).
        if (!m_last.file || !m_lock || m_refused) return;
        std::vector<Resolution>* store = ThreadStore();
        if (store == nullptr) return;
        std::erase_if(*store, [&](const Resolution& kept) { return kept.Names(m_last); });
        if (store->size() >= kKeptPerThread) store->erase(store->begin());
        m_last.lock = std::move(m_lock);
        store->push_back(std::move(m_last));
    } catch (...) {
        // Not kept: the next opening resolves the path afresh.
    }
}

CLockedPathFile::Resolution CLockedPathFile::Named(const Stamp& stamp) const {
    Resolution named;
    named.path = m_path.c_str() == nullptr ? "" : m_path.c_str();
    named.defaultContainer = GetDefaultContainer();
    named.stamp = stamp;
    return named;
}

bool CLockedPathFile::Adopt(const Stamp& stamp) {
    const Resolution wanted = Named(stamp);
    const auto serves = [&](const Resolution& kept) { return kept.file && kept.Names(wanted); };
    Resolution found;
    if (m_keepable && m_last.stamp == stamp && serves(m_last)) {
        found = std::move(m_last);
    } else {
        std::vector<Resolution>* store = ThreadStore();
        if (store == nullptr) return false;
        std::erase_if(*store, [&](const Resolution& kept) { return !(kept.stamp == stamp); });
        const auto kept = std::find_if(store->rbegin(), store->rend(), serves);
        if (kept == store->rend()) return false;
        found = std::move(*kept);
        store->erase(std::next(kept).base());
    }
    m_file = std::move(found.file);
    if (m_lock == nullptr ||
        !CReadWriteLock::SameLock(found.lockName.c_str(), m_lockName.c_str())) {
        m_lock = found.lock ? std::move(found.lock)
                            : std::make_unique<CReadWriteLock>(found.lockName.c_str());
        m_refused = false;
    }
    m_lockName = found.lockName;
    m_last = std::move(found);
    m_last.lock.reset();
    return true;
}

bool CLockedPathFile::Resolve(bool adopt) {
    m_resolved = m_adopted = false;
    Stamp stamp;
    const bool stamped = Brenmoor::Platform::RegistryGeneration(HKEY_LOCAL_MACHINE,
                                                                &stamp.registry) == ERROR_SUCCESS;
    if (stamped) {
        stamp.runtimeFolder = Brenmoor::Platform::RuntimeFolderName();
        stamp.thread = GetCurrentThreadId();
        if (adopt && Adopt(stamp)) {
            m_keepable = m_adopted = m_resolved = true;
            return true;
        }
    }
    m_keepable = false;
    m_last = Resolution{};
    CPathString path(m_path.c_str() == nullptr ? "" : m_path.c_str());
    CPathString container;
    CPathString inner;
    const int colon = path.Find(":", 0);
    if (colon >= 0) {
        container = path.Left(colon);
        inner = path.Mid(colon + 1);
    } else {
        if (m_defaultContainer.IsEmpty()) return false;
        container = m_defaultContainer;
        inner = path;
    }
    if (!OpenContainer(container.c_str() == nullptr ? "" : container.c_str())) return false;
    if (!m_file->SetFileName(inner.c_str() == nullptr ? "" : inner.c_str())) {
        m_lastError = m_file->GetLastErrorText();
        m_file.reset();
        return false;
    }
    CPathString lockName(inner.c_str() == nullptr ? "" : inner.c_str());
    lockName.Replace(":", "");
    lockName.Replace("\\", "");
    lockName.Replace(".", "");
    // The same table again (a re-read, the commit after a read, the next
    // statement): keep the lock object, so its hold is converted rather than
    // stacked and its lock file stays open.
    if (m_lock == nullptr || !CReadWriteLock::SameLock(lockName.c_str(), m_lockName.c_str())) {
        m_lock.reset();
        m_lock = std::make_unique<CReadWriteLock>(lockName.c_str());
        m_refused = false;
    }
    m_lockName = lockName;
    m_resolved = true;
    // Only a table in a folder is kept: a compound file or volume keeps its own state.
    m_keepable = stamped && !m_file->IsInContainerFile();
    m_last = Named(stamp);
    m_last.lockName = lockName;
    return true;
}

bool CLockedPathFile::OpenFile(bool forChange) {
    const auto open = [&] {
        return forChange ? m_file->Open()
                         : m_file->OpenShared(m_lockName.c_str(), m_readCount, m_wholeRead);
    };
    if (open()) return true;
    // The kept resolution's file may have been renamed (its letter case is found on
    // disk): the path is resolved afresh, under the same lock.
    if (!m_adopted || !Resolve(false)) return false;
    return open();
}

bool CLockedPathFile::OpenRead() {
    if (!Resolve(true)) return false;
    // A refused change is repeated on this read: under the write lock, no other
    // writer can commit before it, and a busy table cannot refuse it again and again.
    const bool forChange = m_refused;
    if (m_refused) {
        m_refused = false;
        LockWrite();
    } else if (!m_lock->LockRead(INFINITE)) {
        CWC_THROW("Failed to lock root for reading");
    }
    m_readCount = m_lock->GetChangeCount();
    // A plain read shares the table's image, checked against the count under this hold.
    m_open = OpenFile(forChange) ? TRUE : FALSE;
    return m_open != FALSE;
}

bool CLockedPathFile::OpenForChange() {
    if (!Resolve(true)) return false;
    m_refused = false;
    LockWrite();
    m_readCount = m_lock->GetChangeCount();
    m_open = OpenFile(true) ? TRUE : FALSE;
    return m_open != FALSE;
}

bool CLockedPathFile::BeginChange() {
    if (m_lock == nullptr || m_lock->IsWriteHeld()) return true;
    // Converting a read hold that another reader shares gives it up before the
    // wait, so another writer may have committed in between.
    LockWrite();
    if (m_lock->GetChangeCount() == m_readCount) return true;
    m_lock->Unlock();
    m_refused = true;
    return false;
}

bool CLockedPathFile::OpenWrite() {
    if (!m_resolved && !Resolve(false)) return false;
    LockWrite();
    // Counted before the file is replaced: a writer killed in between costs
    // readers a needless refusal, never a missed change.
    m_readCount = m_lock->CountChange();
    m_open = m_file->Create() ? TRUE : FALSE;
    return m_open != FALSE;
}

void CLockedPathFile::LockWrite() {
    if (!m_lock->LockWrite(INFINITE)) CWC_THROW("Failed to lock root for writing");
}

void CLockedPathFile::Discard() {
    m_open = FALSE;
    if (m_file) m_file->Discard();
}

bool CLockedPathFile::Close() {
    if (!m_file) return false;
    m_open = FALSE;
    return m_file->Close();
}

bool CLockedPathFile::Seek(LONG offset) { return m_file && m_file->Seek(offset); }

bool CLockedPathFile::Read(void* buffer, LONG count, LONG* countRead) {
    return m_file && m_file->Read(buffer, count, countRead);
}

bool CLockedPathFile::Write(const void* buffer, LONG count, LONG* countWritten) {
    return m_file && m_file->Write(buffer, count, countWritten);
}

bool CLockedPathFile::GetLength(LONG* size) {
    *size = 0;
    return m_file && m_file->GetLength(size);
}

const char* CLockedPathFile::GetLastErrorText() {
    m_lastError = m_file ? m_file->GetLastErrorText() : "No file";
    return m_lastError.c_str();
}

bool CLockedPathFile::Release() {
    if (m_file && m_keepable) {
        m_file->Discard();
        m_file->Close();
        m_last.file = std::move(m_file);
    }
    m_file.reset();
    m_open = FALSE;
    m_resolved = false;
    if (m_lock) m_lock->Unlock();
    return true;
}

}  // namespace Brenmoor::CWCache
