// Kernel and file objects behind HANDLE.
//
// A HANDLE is a pointer to a HandleObject. Each kind of object (file, mutex,
// event, find handle, ...) derives from it; CloseHandle destroys it, and
// WaitForSingleObject dispatches to Wait. A HandleObject is owned by the one
// HANDLE value that refers to it and must not be closed twice.
#pragma once

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

class PLATFORM_API HandleObject {
public:
    virtual ~HandleObject();

    // Waits up to `milliseconds` (INFINITE for no limit) for the object to be
    // signalled. Returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED
    // (with the last error set). Objects that cannot be waited on fail with
    // ERROR_INVALID_HANDLE.
    virtual DWORD Wait(DWORD milliseconds);
};

// The object behind a handle, or nullptr for null and INVALID_HANDLE_VALUE.
inline HandleObject* FromHandle(HANDLE h) {
    return h == nullptr || h == INVALID_HANDLE_VALUE ? nullptr : static_cast<HandleObject*>(h);
}

}  // namespace Brenmoor::Platform

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

PLATFORM_API BOOL CloseHandle(HANDLE h);
PLATFORM_API DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
