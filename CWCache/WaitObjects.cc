/*
 * Creates named mutexes and events and waits on them, one at a time or as a group. The guard and
 * the group remember which waits succeeded, and their destructors unlock just those objects, so
 * the objects must outlive them. Events pass through the same path, with an Unlock that does
 * nothing.
 */
#include "CWCache/WaitObjects.h"

#include "CWCache/Failure.h"

namespace Brenmoor::CWCache {

bool CWaitObject::Lock(DWORD timeout) { return WaitForSingleObject(m_handle, timeout) == WAIT_OBJECT_0; }

CWaitObject::~CWaitObject() {
    // When a derived constructor throws, this destructor still runs, with the handle null.
    if (m_handle != nullptr) CloseHandle(m_handle);
    m_handle = nullptr;
}

CNamedMutex::CNamedMutex(bool initiallyOwned, const char* name, LPSECURITY_ATTRIBUTES attributes) {
    m_handle = CreateMutexA(attributes, initiallyOwned ? TRUE : FALSE, name);
    if (m_handle == nullptr) CWC_THROW("Failed to create mutex");
}

bool CNamedMutex::Unlock() { return ReleaseMutex(m_handle) != FALSE; }

CNamedEvent::CNamedEvent(bool initiallySignalled, bool manualReset, const char* name,
                         LPSECURITY_ATTRIBUTES attributes) {
    m_handle = CreateEventA(attributes, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, name);
    if (m_handle == nullptr) CWC_THROW("Failed to create event");
}

bool CNamedEvent::Set() { return SetEvent(m_handle) != FALSE; }
bool CNamedEvent::Reset() { return ResetEvent(m_handle) != FALSE; }

CWaitGuard::CWaitGuard(CWaitObject& object, bool lockNow) : m_object(object) {
    if (lockNow) Lock(INFINITE);
}

bool CWaitGuard::Lock(DWORD timeout) {
    m_acquired = m_object.Lock(timeout);
    return m_acquired;
}

bool CWaitGuard::Unlock() {
    // A failed unlock leaves m_acquired true, so a later call tries again; with nothing held, no
    // unlock is made and the result is true.
    if (m_acquired) m_acquired = !m_object.Unlock();
    return !m_acquired;
}

CWaitGroup::CWaitGroup(CWaitObject* const* objects, DWORD count, bool waitNow) {
    // The member arrays have MAXIMUM_WAIT_OBJECTS slots, so objects past that number are left out
    // of the wait.
    m_count = count > MAXIMUM_WAIT_OBJECTS ? MAXIMUM_WAIT_OBJECTS : count;
    for (DWORD i = 0; i < m_count; ++i) {
        m_objects[i] = objects[i];
        m_handles[i] = objects[i]->GetHandle();
    }
    if (waitNow) Wait(INFINITE, true);
}

DWORD CWaitGroup::Wait(DWORD timeout, bool waitForAll) {
    const DWORD result = WaitForMultipleObjects(m_count, m_handles, waitForAll ? TRUE : FALSE, timeout);
    // For 2 objects only results 0 and 1 pass; WAIT_TIMEOUT and WAIT_FAILED are larger and mark
    // nothing.
    if (result < WAIT_OBJECT_0 + m_count) {
        if (waitForAll) {
            for (DWORD i = 0; i < m_count; ++i) m_held[i] = true;
        } else {
            m_held[result - WAIT_OBJECT_0] = true;
        }
    }
    return result;
}

bool CWaitGroup::Release() {
    // Clearing the flag on success keeps the destructor's Release from unlocking the same object
    // twice.
    for (DWORD i = 0; i < m_count; ++i)
        if (m_held[i]) m_held[i] = !m_objects[i]->Unlock();
    return true;
}

}  // namespace Brenmoor::CWCache
