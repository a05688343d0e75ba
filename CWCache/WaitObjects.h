// The table store's kernel wait objects: a wait-object base, a named mutex, a
// named event, a scoped single wait and a wait on several objects at once.
//
// Each object owns one kernel handle and closes it when destroyed. CWaitGuard
// and CWaitGroup do not own the objects they wait on. Names are narrow text
// (ANSI code page); a null name gives an unnamed object. An object is used by
// one thread at a time.
#pragma once

#include "Platform/Kernel/Kernel.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

class CWaitObject {
public:
    CWaitObject() = default;
    CWaitObject(const CWaitObject&) = delete;
    CWaitObject& operator=(const CWaitObject&) = delete;

    // True only when the wait reports WAIT_OBJECT_0 (an abandoned mutex, a
    // time-out and a failed wait give false).
    virtual bool Lock(DWORD timeout);
    // Nothing in the system releases a count; kept for the family's interface.
    virtual bool Unlock(LONG count, LONG* previous) { return true; }
    virtual bool Unlock() = 0;
    virtual ~CWaitObject();

    HANDLE GetHandle() const { return m_handle; }

protected:
    HANDLE m_handle = nullptr;
};

class CNamedMutex : public CWaitObject {
public:
    // Throws "Failed to create mutex" when the mutex cannot be created.
    CNamedMutex(bool initiallyOwned, const char* name, LPSECURITY_ATTRIBUTES attributes = nullptr);
    bool Unlock() override;
};

class CNamedEvent : public CWaitObject {
public:
    // Opening an existing name keeps that event's state. Throws "Failed to
    // create event" when the event cannot be created.
    CNamedEvent(bool initiallySignalled, bool manualReset, const char* name,
                LPSECURITY_ATTRIBUTES attributes = nullptr);
    bool Unlock() override { return true; }  // an event is not owned
    bool Set();
    bool Reset();
};

class CWaitGuard {
public:
    CWaitGuard(CWaitObject& object, bool lockNow);
    CWaitGuard(const CWaitGuard&) = delete;
    CWaitGuard& operator=(const CWaitGuard&) = delete;
    ~CWaitGuard() { Unlock(); }

    bool Lock(DWORD timeout);
    // True when nothing is held afterwards.
    bool Unlock();
    bool IsAcquired() const { return m_acquired; }

private:
    CWaitObject& m_object;
    bool m_acquired = false;
};

class CWaitGroup {
public:
    // Requires: 1 <= count <= MAXIMUM_WAIT_OBJECTS.
    CWaitGroup(CWaitObject* const* objects, DWORD count, bool waitNow);
    CWaitGroup(const CWaitGroup&) = delete;
    CWaitGroup& operator=(const CWaitGroup&) = delete;
    ~CWaitGroup() { Release(); }

    // The raw result of WaitForMultipleObjects; a result below the count marks
    // every object (wait for all) or the one signalled object as held.
    DWORD Wait(DWORD timeout, bool waitForAll);
    // Unlocks every held object; an object stays held only when that failed.
    bool Release();
    bool IsHeld(DWORD index) const { return index < m_count && m_held[index]; }

private:
    CWaitObject* m_objects[MAXIMUM_WAIT_OBJECTS] = {};
    HANDLE m_handles[MAXIMUM_WAIT_OBJECTS] = {};
    bool m_held[MAXIMUM_WAIT_OBJECTS] = {};
    DWORD m_count = 0;
};

}  // namespace Brenmoor::CWCache
