// CCrossProcessLock: a named mutex shared between processes, the system's cross-process
// lock.
//
// The constructor creates or opens the mutex without taking it (no handle when that
// fails, and Lock then answers false). Lock waits up to the given time; it does not
// count recursion: a second Lock on an object that holds the mutex answers true at once
// and one Release gives it up. When the previous holder ended without releasing it
// (its process died), Lock obtains it and answers true: ownership has passed, and the
// object's flag agrees with the mutex. The destructor releases and closes and never
// throws.
//
// Thread-safety: the mutex is owned by the thread that locked it; use one object per
// thread, each process opening the mutex by its name. Not copyable.
#pragma once

#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CCrossProcessLock {
public:
    explicit CCrossProcessLock(const WCHAR* name);
    virtual ~CCrossProcessLock();
    CCrossProcessLock(const CCrossProcessLock&) = delete;
    CCrossProcessLock& operator=(const CCrossProcessLock&) = delete;

    // True when the mutex is held (at once when this object already holds it); false
    // on time-out, failure or without a handle.
    bool Lock(DWORD milliseconds);
    // Releases the mutex when held. When that fails the handle is closed and XError 770
    // is thrown.
    void Release();

private:
    void CloseMutex();

    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

}  // namespace Brenmoor::CoreLibrary
