#include "CWCache/ReadWriteLock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "CWCache/Failure.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::CWCache {

using Brenmoor::Platform::FileLock;

namespace {

// The lock objects of this process that hold a lock, with the thread that took it
// (the kernel's id: a child forked while the parent held locks matches none).
struct Holder {
    const CReadWriteLock* lock;
    DWORD thread;
};
std::mutex g_holdersMutex;
std::vector<Holder> g_holders;

}  // namespace

std::string CReadWriteLock::LockFilePath(const char* name) {
    // FNV-1a of the case-folded name: any name, separators included, becomes a
    // valid file name; a collision only makes two tables share a lock.
    std::uint64_t hash = 1469598103934665603ull;
    for (const char* p = name == nullptr ? "" : name; *p != 0; ++p) {
        hash ^= static_cast<unsigned char>(Brenmoor::Platform::ToLowerAscii(*p));
        hash *= 1099511628211ull;
    }
    char file[40];
    std::snprintf(file, sizeof file, "/tablelocks/%016llx.lock", static_cast<unsigned long long>(hash));
    return Brenmoor::Platform::RuntimeFolder() + file;
}

bool CReadWriteLock::SameLock(const char* a, const char* b) {
    return Brenmoor::Platform::CompareNoCaseAscii(std::string_view(a == nullptr ? "" : a),
                                                  std::string_view(b == nullptr ? "" : b)) == 0;
}

CReadWriteLock::~CReadWriteLock() { Forget(); }

void CReadWriteLock::Remember() {
    const std::lock_guard<std::mutex> guard(g_holdersMutex);
    g_holders.push_back({this, GetCurrentThreadId()});
}

void CReadWriteLock::Forget() {
    const std::lock_guard<std::mutex> guard(g_holdersMutex);
    std::erase_if(g_holders, [this](const Holder& h) { return h.lock == this; });
}

// Only the calling thread's own objects are looked at, so reading their state is safe.
bool CReadWriteLock::OwnThreadHolds(bool writeOnly) const {
    const DWORD thread = GetCurrentThreadId();
    const std::lock_guard<std::mutex> guard(g_holdersMutex);
    return std::any_of(g_holders.begin(), g_holders.end(), [&](const Holder& h) {
        return h.lock != this && h.thread == thread &&
               h.lock->m_lock.Path() == m_lock.Path() &&
               (writeOnly ? h.lock->IsWriteHeld() : h.lock->m_lock.IsLocked());
    });
}

CReadWriteLock::CReadWriteLock(const char* name) : m_name(name == nullptr ? "" : name) {
    try {
        m_lock = FileLock(LockFilePath(name));
    } catch (const std::runtime_error& e) {
        const std::string text = std::string("Failed to create table lock: ") + e.what();
        CWC_THROW(text.c_str());
    }
}

template <typename Action>
auto CReadWriteLock::Guarded(Action&& action) {
    try {
        return action();
    } catch (const std::runtime_error& e) {
        const std::string text = std::string("Table lock failed: ") + e.what();
        CWC_THROW(text.c_str());
    }
}

bool CReadWriteLock::Take(FileLock::Mode mode, DWORD timeout) {
    const bool held = m_lock.IsLocked();
    const bool taken = Guarded([&] {
        if (timeout == INFINITE) {
            m_lock.Lock(mode);
            return true;
        }
        return m_lock.LockFor(mode, std::chrono::milliseconds(timeout));
    });
    // A conversion that timed out has given the read hold up.
    if (held && !m_lock.IsLocked()) Forget();
    if (!held && m_lock.IsLocked()) Remember();
    return taken;
}

std::uint64_t CReadWriteLock::GetChangeCount() {
    return Guarded([&] { return m_lock.ChangeCount(); });
}

std::uint64_t CReadWriteLock::CountChange() {
    return Guarded([&] { return m_lock.CountChange(); });
}

bool CReadWriteLock::LockRead(DWORD timeout) {
    if (m_lock.IsLocked()) return true;
    if (timeout == INFINITE && OwnThreadHolds(true)) RefuseOwnWait();
    return Take(FileLock::Mode::Shared, timeout);
}

bool CReadWriteLock::LockWrite(DWORD timeout) {
    if (m_lock.IsExclusive()) return true;
    if (timeout == INFINITE && OwnThreadHolds(false)) RefuseOwnWait();
    return Take(FileLock::Mode::Exclusive, timeout);
}

void CReadWriteLock::RefuseOwnWait() const {
    const std::string text =
        "Table(" + m_name + ") is open through another table object of this thread: close it first";
    CWC_THROW(text.c_str());
}

bool CReadWriteLock::Unlock() {
    if (m_lock.IsLocked()) Forget();
    m_lock.Unlock();
    return true;
}

}  // namespace Brenmoor::CWCache
