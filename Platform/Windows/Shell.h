// Starting a program the way the shell's "open" verb does, with the platform's names.
//
// Only programs are opened (there are no file associations here). `file` is a path
// in the system's form (Platform/Files/Path.h); when it names "X.exe" and no such file
// exists, "X" is started instead: the system's own programs are built without the
// extension. `parameters`, when not empty, reach the program as ONE argument, whatever
// blanks or quotes it holds (no command-line splitting that a name could break out of).
// The program runs detached, in the working folder `directory` (the caller's when
// null or empty), and is not waited for; it inherits the standard streams. The
// owner window and the show command are accepted and ignored. Thread-safe.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Windows/Window.h"

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SE_ERR_FNF = 2;           // the program does not exist
inline constexpr int SE_ERR_PNF = 3;           // the working folder does not exist
inline constexpr int SE_ERR_ACCESSDENIED = 5;  // not executable
inline constexpr int SE_ERR_NOASSOC = 31;      // a verb other than "open", or not a program

// A value above 32 on success (compare as INT_PTR), else one of the SE_ERR_ codes.
PLATFORM_API HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                     LPCWSTR directory, INT showCommand);
