// Shared libraries loaded at run time: LoadLibrary, GetProcAddress, FreeLibrary.
//
// A path goes through the path mapper (drive letters, separators) and is loaded with
// its symbols resolved at once and kept local to the library. Loading a library that
// is already loaded answers the same module and counts one more load; FreeLibrary
// undoes one load. Failures set the last error: ERROR_MOD_NOT_FOUND for a library
// that cannot be loaded, ERROR_PROC_NOT_FOUND for a missing export. Thread-safe.
#pragma once

#include "Platform/Base/Types.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();

PLATFORM_API HMODULE LoadLibraryW(LPCWSTR path);
PLATFORM_API HMODULE LoadLibraryA(LPCSTR path);  // the path in the ANSI code page
PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
PLATFORM_API BOOL FreeLibrary(HMODULE module);
