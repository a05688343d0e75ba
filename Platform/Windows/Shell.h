// Starting a program the way the shell's "open" verb does, with the platform's names.
//
// Only programs are opened (there are no file associations here). `file` is a path
// in the system's form (Platform/Files/Path.h); when it names "X.exe" and no such file
// exists, "X" is started instead: the system's own programs are built without the
// extension. `parameters`, when not empty, reach the program as ONE argument, whatever
// blanks or quotes it holds (no command-line splitting that a name could break out of).
// The program runs detached, in the working folder `directory` (the caller's when
// null or empty), and is not waited for; it inherits the standard streams. Only a
// program that no other user can change, nor a folder above it, is started
// (Platform/Files/TrustedFiles.h): it runs as this user, and what runs is the file that
// was checked, opened once, whatever is renamed over its name meanwhile. The owner window
// and the show command are accepted and ignored. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Windows/Window.h"

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SE_ERR_FNF = 2;           // the program does not exist
inline constexpr int SE_ERR_PNF = 3;           // the working folder does not exist
inline constexpr int SE_ERR_ACCESSDENIED = 5;  // not executable, or another user could change it
inline constexpr int SE_ERR_NOASSOC = 31;      // a verb other than "open", or not a program

// A value above 32 on success (compare as INT_PTR), else one of the SE_ERR_ codes.
PLATFORM_API HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                     LPCWSTR directory, INT showCommand);

namespace Brenmoor::Platform {

// The program ShellExecuteW starts for `file`: *program receives its native path as found
// (the name it runs under), *real the file itself (links followed), which is what runs.
// ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when there is none; ERROR_ACCESS_DENIED with
// *refusal saying why when another user could change it or a folder above it.
PLATFORM_API DWORD FindTrustedProgram(std::u16string_view file, std::string* program,
                                      std::string* real, std::string* refusal);

}  // namespace Brenmoor::Platform
