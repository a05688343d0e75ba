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
#include <vector>

namespace Brenmoor::Testing {

class TestHostProcess {
public:
    // tls: serve https with the test certificate; fixtures: the folder of canned replies
    // (default: this folder's); record: the folder that keeps the requests with a body
    // (none when empty).
    explicit TestHostProcess(bool tls = false, std::string fixtures = Folder() + "/fixtures",
                             std::string record = "") {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::string program = (self.parent_path() / "brenmoor_testhost").string();
        std::vector<std::string> args = {program, "--fixtures", fixtures};
        if (tls) args.insert(args.end(), {"--tls", Folder() + "/tls/host.pem"});
        if (!record.empty()) args.insert(args.end(), {"--record", record});
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its host along
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(program.c_str(), argv.data());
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
    pid_t pid() const { return pid_; }
    static std::string Folder() { return std::filesystem::path(__FILE__).parent_path().string(); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace Brenmoor::Testing
