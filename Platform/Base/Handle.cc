/*
 * Keeps the last error of each thread and carries out CloseHandle and WaitForSingleObject on the
 * object behind a handle.
 */
#include "Platform/Base/Handle.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace Brenmoor::Platform {

HandleObject::~HandleObject() = default;

// The answer for kinds of object that do not override Wait.
DWORD HandleObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

}  // namespace Brenmoor::Platform

BOOL CloseHandle(HANDLE h) {
    Brenmoor::Platform::HandleObject* object = Brenmoor::Platform::FromHandle(h);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The virtual destructor releases what the derived object holds; the last error is left
    // unchanged.
    delete object;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    Brenmoor::Platform::HandleObject* object = Brenmoor::Platform::FromHandle(h);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}
