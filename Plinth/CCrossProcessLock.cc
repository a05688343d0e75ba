#include "Plinth/CCrossProcessLock.h"

#include "Platform/Com/Com.h"
#include "Platform/Kernel/Kernel.h"
#include "Plinth/cwtry"

namespace Brenmoor::CoreLibrary {

// The name is the system's wide text itself: every holder of the lock is this class,
// so no narrowing (which would merge names that differ outside the ANSI code page).
CCrossProcessLock::CCrossProcessLock(const WCHAR* name)
    : mutex_(CreateMutexW(nullptr, FALSE, name)) {}

CCrossProcessLock::~CCrossProcessLock() {
    try {
        Release();
    } catch (...) {
        // The handle is closed by the failed release; a destructor must not throw.
    }
    CloseMutex();
}

bool CCrossProcessLock::Lock(DWORD milliseconds) {
    if (held_) return true;
    if (mutex_ == nullptr) return false;
    DWORD result = WaitForSingleObject(mutex_, milliseconds);
    held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    return held_;
}

void CCrossProcessLock::Release() {
    CActivity activity("CCrossProcessLock::Release()", nullptr);
    CActivity main("main", &activity);
    try {
        if (mutex_ == nullptr || !held_) return;
        main.SetAction("Release mutex");
        held_ = false;
        if (ReleaseMutex(mutex_)) return;
        DWORD error = GetLastError();
        CloseMutex();
        CBstr text;
        text.Format(u"CCrossProcessLock::Release Mutex Failed %i (%s)\n", static_cast<int>(error),
                    Platform::SystemMessage(error).c_str());
        throw XError(770, text, "CrossProcessLock", __LINE__);
    }
    CW_CATCH_INNER(main)
}

void CCrossProcessLock::CloseMutex() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
    mutex_ = nullptr;
}

}  // namespace Brenmoor::CoreLibrary
