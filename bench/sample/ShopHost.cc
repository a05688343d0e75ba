/*
 * Installs the sample shop into a scratch folder, runs its host program as a child process and
 * finds out which port it serves on. The constructor drives it all in order: install, start, then
 * poll the child's saved output until a port is announced, the child ends or the deadline passes.
 * That output file links the two processes, since the child writes it and the parent parses it.
 * The destructor ends the child.
 */
#include "bench/sample/ShopHost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Platform/Base/ProcessTesting.h"
#include "bench/WebPeers.h"

extern char** environ;

namespace Brenmoor::Bench {

namespace fs = std::filesystem;

namespace {

// A start or an end takes well under a second; a minute is for a machine under load.
constexpr std::chrono::milliseconds kDeadline = std::chrono::minutes(1);
// The chain's host the installed shop names: the discard port, where nothing answers (the
// measured pages never synchronise).
constexpr const char* kNoChainHost = "9";

// This process's environment with `added` ("NAME=VALUE" each) in place of the variables
// of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // The name keeps its '=', so an added "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHEXT=..." alone.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const std::string& mine : added) replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) all.push_back(variable);
    }
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

}  // namespace

ShopHost::ShopHost(const fs::path& scratch, const fs::path& data, std::uint16_t firstPort,
                   const std::vector<std::string>& environment)
    : scratch_(scratch) {
    // A failed install leaves pid_ and port_ at 0, so the caller sees port 0 and the destructor
    // has nothing to end.
    if (!Install(data, firstPort)) return;
    std::vector<std::string> variables = {"BRENMOOR_REGISTRY=" + (scratch / "registry").string(),
                                          "BRENMOOR_DRIVES=" + (scratch / "drives").string(),
                                          "XDG_RUNTIME_DIR=" + (scratch / "run").string(),
                                          "XDG_CACHE_HOME=" + (scratch / "cache").string()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    pid_ = Start(variables);
    if (pid_ > 0) {
        // Waiting also stops when the child ends, so a host that fails at once does not cost the
        // whole minute.
        Testing::WaitUntil(
            [&] { return (port_ = AnnouncedPort(scratch / "host.err")) != 0 || Testing::Ended(pid_); },
            kDeadline);
    }
    if (port_ == 0) {
        std::fprintf(stderr, "the host in %s did not start:\n%s\n", scratch.c_str(),
                     FileContents(scratch / "host.err").c_str());
    }
}

ShopHost::~ShopHost() {
    // After a failed fork pid_ is -1, and kill() with -1 or 0 would signal many processes instead
    // of one child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (Testing::WaitChild(pid_, static_cast<int>(kDeadline.count())) == Testing::kTimedOut)
        std::fprintf(stderr, "the host in %s did not end within a minute: killed\n",
                     scratch_.c_str());
}

bool ShopHost::Install(const fs::path& data, std::uint16_t firstPort) {
    fs::create_directories(scratch_);
    if (Testing::RunProgram("/bin/bash", {SHOP_PREPARE, BUILD_DIR, scratch_.string(), kNoChainHost,
                                          std::to_string(firstPort)}) != 0) {
        std::fprintf(stderr, "the shop could not be installed into %s\n", scratch_.c_str());
        return false;
    }
    // The installed data goes first, because fs::copy without an overwrite option fails on a file
    // that already exists.
    fs::remove_all(scratch_ / "data");
    fs::copy(data, scratch_ / "data", fs::copy_options::recursive);
    fs::create_directories(scratch_ / "cache");
    fs::create_directory(scratch_ / "run");
    // Sets mode 0700, which the XDG specification requires of a runtime folder.
    fs::permissions(scratch_ / "run", fs::perms::owner_all);
    return true;
}

pid_t ShopHost::Start(const std::vector<std::string>& environment) const {
    const std::string install = (scratch_ / "drives/c/Brenmoor/Shop").string();
    const std::string program = install + "/Marlo5/ZORRuntime";
    const std::string said = (scratch_ / "host.err").string();
    const std::vector<std::string> variables = EnvironmentWith(environment);
    // These pointers refer to the strings in `variables`, which must stay unchanged until execve.
    // The arrays are built before the fork so that the child makes only system calls.
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Truncated at each start, so a port announced by an earlier run is not read.
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int none = ::open("/dev/null", O_RDONLY);
        if (out < 0 || none < 0 || ::chdir(install.c_str()) != 0) ::_exit(127);
        ::dup2(none, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return child;
}

std::uint16_t AnnouncedPort(const std::filesystem::path& said) {
    static const std::string kLine = "Brenmoor Runtime: http://localhost:";
    const std::string text = FileContents(said);
    const std::size_t at = text.find(kLine);
    // The '/' after the port shows that the number is complete: text caught mid-write as
    // "localhost:431" gives 0, not 431, until "43101/" is there.
    if (at == std::string::npos || text.find('/', at + kLine.size()) == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::atoi(text.c_str() + at + kLine.size()));
}

}  // namespace Brenmoor::Bench
