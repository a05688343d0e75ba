/*
 * Carries the Windows library calls over to dlopen, dlsym and dlclose. LoadLibraryA widens its
 * path for LoadLibraryW, which maps it to a native path and hands that to LoadTrustedLibrary. The
 * HMODULE is the dlopen handle itself, so GetProcAddress and FreeLibrary pass it straight to the
 * dynamic loader.
 */
#include "Platform/Kernel/Module.h"

#include <dlfcn.h>

#include <string>

#include "Platform/Base/Log.h"
#include "Platform/Files/Path.h"
#include "Platform/Files/TrustedFiles.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {

void* LoadTrustedLibrary(const std::string& path, std::string* refusal) {
    std::string real;
    if (ResolveTrustedFile(path, &real, refusal) != ERROR_SUCCESS) {
        if (!refusal->empty()) ReportWarning("the library " + path + " is not loaded: " + *refusal);
        return nullptr;
    }
    // Opens the path the check resolved, not the one the caller gave, so that both steps work on
    // the same name.
    return dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace Brenmoor::Platform

HMODULE LoadLibraryW(LPCWSTR path) {
    std::string native;
    std::string refusal;
    void* handle = nullptr;
    if (path != nullptr && Brenmoor::Platform::NativePath(path, &native))
        handle = Brenmoor::Platform::LoadTrustedLibrary(native, &refusal);
    // A null path, one that does not map and a failed dlopen all leave the refusal empty.
    if (handle == nullptr)
        SetLastError(refusal.empty() ? ERROR_MOD_NOT_FOUND : ERROR_ACCESS_DENIED);
    return static_cast<HMODULE>(handle);
}

HMODULE LoadLibraryA(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryW(Brenmoor::Platform::NarrowToWide(path).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
