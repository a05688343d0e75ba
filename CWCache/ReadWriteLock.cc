#include "CWCache/ReadWriteLock.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "CWCache/Failure.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::CWCache {

using Brenmoor::Platform::FileLock;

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
    return Guarded([&] {
        if (timeout == INFINITE) {
            m_lock.Lock(mode);
            return true;
        }
        return m_lock.LockFor(mode, std::chrono::milliseconds(timeout));
    });
}

std::uint64_t CReadWriteLock::GetChangeCount() {
    return Guarded([&] { return m_lock.ChangeCount(); });
}

std::uint64_t CReadWriteLock::CountChange() {
    return Guarded([&] { return m_lock.CountChange(); });
}

bool CReadWriteLock::LockRead(DWORD timeout) {
    return m_lock.IsLocked() || Take(FileLock::Mode::Shared, timeout);
}

bool CReadWriteLock::LockWrite(DWORD timeout) {
    return m_lock.IsExclusive() || Take(FileLock::Mode::Exclusive, timeout);
}

bool CReadWriteLock::Unlock() {
    m_lock.Unlock();
    return true;
}

}  // namespace Brenmoor::CWCache
