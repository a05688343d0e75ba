// Shared libraries loaded at run time: LoadLibrary, GetProcAddress, FreeLibrary.
//
// A path goes through the path mapper (drive letters, separators) and is loaded with
// its symbols resolved at once and kept local to the library. Loading a library that
// is already loaded answers the same module and counts one more load; FreeLibrary
// undoes one load. Only a library that no other user can change, nor any folder above
// it (Platform/Files/TrustedFiles.h), is loaded: its code would run as this user.
// Failures set the last error: ERROR_MOD_NOT_FOUND for a library that cannot be loaded,
// ERROR_ACCESS_DENIED for one refused (the reason goes to standard error and the system
// log), ERROR_PROC_NOT_FOUND for a missing export. Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();

PLATFORM_API HMODULE LoadLibraryW(LPCWSTR path);
PLATFORM_API HMODULE LoadLibraryA(LPCSTR path);  // the path in the ANSI code page
PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
PLATFORM_API BOOL FreeLibrary(HMODULE module);

namespace Brenmoor::Platform {

// The one way the platform loads a library (LoadLibrary, in-process classes and their
// registration): the library at the native path `path`, resolved, when it is trusted
// with every folder above it (ResolveTrustedFile), loaded as above. Null when it is
// refused, with *refusal saying why, reported on standard error and in the system log;
// or when it cannot be loaded, with *refusal empty.
PLATFORM_API void* LoadTrustedLibrary(const std::string& path, std::string* refusal);

}  // namespace Brenmoor::Platform
