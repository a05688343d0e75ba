#include "Platform/Kernel/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace Brenmoor::Platform {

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
