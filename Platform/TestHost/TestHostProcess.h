// For tests: starts the loopback test host on a free port and stops it at destruction.
//
// The program is looked up next to the running test program; the fixtures are this
// folder's. Get and Text are plain helpers for the host's control requests (libcurl
// stays out of the tests: they go through the internet functions).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace Brenmoor::Testing {

class TestHostProcess {
public:
    // tls: serve https with the test certificate; fixtures: the folder of canned replies
    // (default: this folder's).
    explicit TestHostProcess(bool tls = false, std::string fixtures = Folder() + "/fixtures") {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::string program = (self.parent_path() / "brenmoor_testhost").string();
        std::string pem = Folder() + "/tls/host.pem";
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its host along
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (tls)
                execl(program.c_str(), program.c_str(), "--fixtures", fixtures.c_str(), "--tls",
                      pem.c_str(), nullptr);
            else
                execl(program.c_str(), program.c_str(), "--fixtures", fixtures.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (in == nullptr || std::fscanf(in, "PORT %d", &port_) != 1) port_ = 0;
        if (in) std::fclose(in);
    }
    ~TestHostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TestHostProcess(const TestHostProcess&) = delete;
    TestHostProcess& operator=(const TestHostProcess&) = delete;

    int port() const { return port_; }
    static std::string Folder() { return std::filesystem::path(__FILE__).parent_path().string(); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace Brenmoor::Testing
