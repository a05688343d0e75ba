#include "Platform/Kernel/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {

namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The native path of the program the system names `file`: for "X.exe" the program "X" and
// only then "X.exe"; any other name as it is. False when there is no such file.
bool FindProgram(std::u16string_view file, std::string* program) {
    constexpr std::u16string_view kExe = u".exe";
    if (file.size() > kExe.size() &&
        ToUpperAscii(file.substr(file.size() - kExe.size())) == ToUpperAscii(kExe) &&
        NativePath(file.substr(0, file.size() - kExe.size()), program) && IsFile(*program))
        return true;
    return NativePath(file, program) && IsFile(*program);
}

}  // namespace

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

DWORD ProgramFile::OpenFile(const std::string& path, int flags, std::string* place) {
    *this = ProgramFile();
    place->clear();
    int fd = -1;
    if (const DWORD error = OpenThroughGate(path, O_RDONLY | O_NONBLOCK | flags, 0, &fd, place);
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

DWORD ProgramFile::Open(const std::string& path) {
    std::string place;
    return OpenFile(path, O_NOFOLLOW, &place);
}

DWORD ProgramFile::OpenProgram(std::u16string_view file, std::string* program,
                               std::string* refusal) {
    *this = ProgramFile();
    refusal->clear();
    if (!FindProgram(file, program)) return ERROR_FILE_NOT_FOUND;
    std::string place;
    const DWORD error = OpenFile(*program, 0, &place);
    // Opened, the file was judged: refused then, it is no plain file.
    if (error == ERROR_ACCESS_DENIED)
        *refusal = place.empty() ? LastGateRefusal() : place + " is not a plain file";
    return error;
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

int StartDetached(const DetachedStart& start, DWORD* started) {
    std::vector<char*> argv{const_cast<char*>(start.program.c_str())};
    for (const std::string& arg : start.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The program writes its process id here, then the errno of a failed start; the
    // exec closes it.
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
        // The program's own id, written before anything else: the intermediate child has
        // no write to race it.
        program = ::getpid();
        ssize_t ignored = ::write(status[1], &program, sizeof program);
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
        ignored = ::write(status[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(status[1]);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // Read to the end: the program's id, then an errno when it was not executed.
    struct {
        pid_t program = 0;
        int error = 0;
    } report;
    char* const into = reinterpret_cast<char*>(&report);
    std::size_t got = 0;
    for (ssize_t n; got < sizeof report;) {
        n = ::read(status[0], into + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(status[0]);
    if (got > sizeof report.program) return report.error != 0 ? report.error : ENOEXEC;
    if (got < sizeof report.program || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
        return ECHILD;
    if (started != nullptr) *started = static_cast<DWORD>(report.program);
    return 0;
}

StartedProcessReport::StartedProcessReport() {
    const char* asked = std::getenv(kStartedProcessVariable);
    if (asked == nullptr) return;
    const std::string text = asked;
    ::unsetenv(kStartedProcessVariable);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return;
    const int fd = std::stoi(text);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return;
    fd_ = fd;
}

StartedProcessReport::~StartedProcessReport() {
    if (fd_ >= 0) ::close(fd_);
}

void StartedProcessReport::Send(DWORD process) {
    if (fd_ < 0) return;
    const std::string line = std::to_string(process) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace Brenmoor::Platform
