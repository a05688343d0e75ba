// CWaitEvent: an event of the host's threads (the web server's pause event, a browser
// thread's stop event) that owns its kernel handle and closes it when destroyed.
//
// Thread-safety: Set, Reset and Wait may be called from any thread at once; the object
// itself is neither copied nor moved.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Kernel/Kernel.h"

namespace Brenmoor::ZORRuntime {

class CWaitEvent {
public:
    // Creates the event (null name: unnamed; opening an existing name keeps its state).
    // The handle is null when creation failed: every call then reports failure.
    CWaitEvent(bool initiallySignalled, bool manualReset, LPCWSTR name = nullptr,
               LPSECURITY_ATTRIBUTES security = nullptr);
    virtual ~CWaitEvent();
    CWaitEvent(const CWaitEvent&) = delete;
    CWaitEvent& operator=(const CWaitEvent&) = delete;

    // True only when the event was signalled within `milliseconds` (INFINITE: no limit).
    bool Wait(DWORD milliseconds);
    bool Set();
    bool Reset();
    HANDLE GetHandle() const { return m_event; }

private:
    HANDLE m_event;
};

}  // namespace Brenmoor::ZORRuntime
