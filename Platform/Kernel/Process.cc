#include "Platform/Kernel/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

ProgramFile::~ProgramFile() {
    if (fd_ >= 0) ::close(fd_);
}

ProgramFile::ProgramFile(ProgramFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DWORD ProgramFile::Open(const std::string& path) {
    *this = ProgramFile();
    int fd = -1;
    if (const DWORD error = OpenThroughGate(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &fd);
        error != ERROR_SUCCESS)
        return error;
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
    if (!S_ISREG(st.st_mode)) {
        *this = ProgramFile();
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD ProgramFile::Read(std::size_t limit, std::string* bytes) const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return ERROR_FILE_TOO_LARGE;
    bytes->resize(static_cast<std::size_t>(st.st_size) + 1);  // one more: sees a file that grew
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n =
            ::pread(fd_, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoToWin32(errno, ERROR_READ_FAULT);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes->resize(done);
    // A file that changed size under the reader is not the file that was measured.
    return done == static_cast<std::size_t>(st.st_size) ? ERROR_SUCCESS : ERROR_READ_FAULT;
}

int StartDetached(const DetachedStart& start) {
    std::vector<char*> argv{const_cast<char*>(start.program.c_str())};
    for (const std::string& arg : start.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(status[0]);
        ::close(status[1]);
        return error;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. The first child starts a new
        // session and forks the program, so the program is nobody's child here.
        ::close(status[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        pid_t program = ::fork();
        if (program != 0) ::_exit(program < 0 ? 1 : 0);
        if (start.quietStreams) {
            // A pipe to the caller would never see its end while the program runs.
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, STDIN_FILENO);
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
        }
        int error = 0;
        if (!start.directory.empty() && ::chdir(start.directory.c_str()) != 0) {
            error = errno;
        } else if (start.file != nullptr) {
            // Kept open across the exec: a script's interpreter reads it by descriptor.
            ::fcntl(start.file->Descriptor(), F_SETFD, 0);
            ::fexecve(start.file->Descriptor(), argv.data(), environ);
            error = errno;
        } else {
            ::execv(argv[0], argv.data());
            error = errno;
        }
        ssize_t ignored = ::write(status[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(status[1]);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (n > 0) return error != 0 ? error : ENOEXEC;
    return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 ? 0 : ECHILD;
}

}  // namespace Brenmoor::Platform
