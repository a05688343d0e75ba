/*
 * Wraps a kernel event so that a failed creation shows up as a false result from each call.
 */
#include "ZORRuntime/CWaitEvent.h"

namespace Brenmoor::ZORRuntime {

CWaitEvent::CWaitEvent(bool initiallySignalled, bool manualReset, LPCWSTR name,
                       LPSECURITY_ATTRIBUTES security)
    : m_event(CreateEventW(security, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE,
                           name)) {}

CWaitEvent::~CWaitEvent() {
    if (m_event != nullptr) CloseHandle(m_event);
}

bool CWaitEvent::Wait(DWORD milliseconds) {
    // A timeout and a failed wait both give false; with an automatic-reset event, a true result
    // has also used up the signal.
    return m_event != nullptr && WaitForSingleObject(m_event, milliseconds) == WAIT_OBJECT_0;
}

bool CWaitEvent::Set() { return m_event != nullptr && SetEvent(m_event) != FALSE; }

bool CWaitEvent::Reset() { return m_event != nullptr && ResetEvent(m_event) != FALSE; }

}  // namespace Brenmoor::ZORRuntime
