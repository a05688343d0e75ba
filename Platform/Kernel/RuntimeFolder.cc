#include "Platform/Kernel/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

namespace {

// What makes `st` unfit to be this user's runtime folder; empty when it is fit.
std::string Unfitness(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("is open to other users (mode ") + mode + ")";
    }
    return {};
}

}  // namespace

std::string RuntimeFolderName() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/brenmoor";
    return "/tmp/brenmoor-" + std::to_string(::geteuid());
}

std::string RuntimeFolder() {
    const std::string folder = RuntimeFolderName();
    // The usual case in one system call: the folder is there and fit (every table lock
    // asks). Otherwise it is made and examined again below.
    if (struct stat st{}; ::lstat(folder.c_str(), &st) == 0 && Unfitness(st).empty()) return folder;
    // Made by itself, not through the file gate: /tmp/brenmoor-<uid> lies in a sticky
    // folder, which the gate never lets hold a name of the system's own. Another user may
    // have put that name there first: it is examined below as this user's alone.
    DWORD r = MakeDirectories(ParentFolder(folder), 0700);
    if (r == ERROR_SUCCESS && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        r = ErrnoToWin32(errno);
    if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS)
        throw std::runtime_error("The runtime folder " + folder + " cannot be created (error " +
                                 std::to_string(r) + ")");
    struct stat st {};
    std::string problem = ::lstat(folder.c_str(), &st) != 0 ? "cannot be examined" : Unfitness(st);
    if (!problem.empty())
        throw std::runtime_error("The runtime folder " + folder + " " + problem +
                                 ": remove it, or set XDG_RUNTIME_DIR to a private folder");
    return folder;
}

}  // namespace Brenmoor::Platform
