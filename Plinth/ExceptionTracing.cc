/*
 * Holds a process-wide flag that this code sets to true but does not clear. The registry is read
 * at load and once more per thread, on the thread's first question; later questions cost one
 * atomic read.
 */
#include "Plinth/ExceptionTracing.h"

#include <atomic>

#include "Platform/Registry/Registry.h"

namespace Brenmoor::CoreLibrary {

namespace {

std::atomic<bool> g_tracing{false};

bool SettingIsOn() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brenmoor Solutions\\Marlo5", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    // Room for "on" and its terminator; the zeros end an "on" stored without one, and a value too
    // long for the buffer fails the query.
    WCHAR value[4] = {};
    DWORD type = 0, size = sizeof(value);
    LONG result = RegQueryValueExW(key, u"ExceptionTracing", nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ && std::u16string_view(value) == u"on";
}

// The load-time call of the entry point.
__attribute__((constructor)) void ReadAtLoad() { ReadExceptionTracingSetting(); }

}  // namespace

void ReadExceptionTracingSetting() {
    if (SettingIsOn()) g_tracing.store(true, std::memory_order_relaxed);
}

bool IsExceptionTracingOn() {
    thread_local bool attached = false;
    if (!attached) {
        attached = true;
        ReadExceptionTracingSetting();
    }
    return g_tracing.load(std::memory_order_relaxed);
}

}  // namespace Brenmoor::CoreLibrary
