/*
 * Starts a program from a path in the system's form and turns each way to fail into a shell code.
 * ShellExecuteW checks the verb, has FindTrustedProgram find and check the file, opens the
 * resolved file, checks the working folder and only then starts it. The checks run in that order,
 * so the first that fails decides the code.
 */
#include "Platform/Windows/Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Files/Path.h"
#include "Platform/Files/TrustedFiles.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Text/Text.h"

using namespace Brenmoor::Platform;

namespace {

HINSTANCE Result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

// stat follows links, so a link to a regular file counts as one, and a folder does not.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program's native path: for "X.exe" the program "X" (the system's own programs are
// built without the extension) and only then "X.exe"; any other name as it is.
bool FindProgram(std::u16string_view file, std::string* program) {
    constexpr std::u16string_view kExe = u".exe";
    // A name that is just ".exe" is not longer than the extension and is left whole.
    if (file.size() > kExe.size() &&
        ToUpperAscii(file.substr(file.size() - kExe.size())) == ToUpperAscii(kExe) &&
        NativePath(file.substr(0, file.size() - kExe.size()), program) && IsFile(*program))
        return true;
    return NativePath(file, program) && IsFile(*program);
}

}  // namespace

namespace Brenmoor::Platform {

DWORD FindTrustedProgram(std::u16string_view file, std::string* program, std::string* real,
                         std::string* refusal) {
    // Emptied first because ShellExecuteW tells "not found" from "refused" by whether this holds a
    // text.
    refusal->clear();
    if (!FindProgram(file, program)) return ERROR_FILE_NOT_FOUND;
    return ResolveTrustedFile(*program, real, refusal);
}

}  // namespace Brenmoor::Platform

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT) {
    if (verb != nullptr && verb[0] != 0 && ToUpperAscii(std::u16string_view(verb)) != u"OPEN")
        return Result(SE_ERR_NOASSOC);
    DetachedStart start;
    std::string real;
    std::string refusal;
    if (file == nullptr) return Result(SE_ERR_FNF);
    if (FindTrustedProgram(file, &start.program, &real, &refusal) != ERROR_SUCCESS)
        return Result(refusal.empty() ? SE_ERR_FNF : SE_ERR_ACCESSDENIED);
    // What runs is the file checked, under the name it was found by.
    ProgramFile program;
    if (program.Open(real) != ERROR_SUCCESS || ::access(real.c_str(), X_OK) != 0)
        return Result(SE_ERR_ACCESSDENIED);
    // Only a pointer is kept, so `program` must live until StartDetached has returned.
    start.file = &program;
    if (parameters != nullptr && parameters[0] != 0) start.args.push_back(WideToUtf8(parameters));
    if (directory != nullptr && directory[0] != 0) {
        struct stat st {};
        if (!NativePath(directory, &start.directory) || ::stat(start.directory.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            return Result(SE_ERR_PNF);
    }
    const int error = StartDetached(start);
    // 33 is the smallest value that callers, who test for more than 32, take as success.
    if (error == 0) return Result(33);
    if (error == ENOENT) return Result(SE_ERR_FNF);
    if (error == EACCES || error == ENOEXEC) return Result(SE_ERR_ACCESSDENIED);
    return Result(0);  // out of resources
}
