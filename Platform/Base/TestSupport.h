// Helpers for tests only: a scratch folder per test, an isolated environment, and the
// bounded wait on a condition.
//
// TestEnvironment points the registry folder, the drive root, the runtime folder
// and the debugger output of this process at a fresh scratch folder, so tests never
// share state with each other or with the user's own settings. Child processes
// started by the test (fork or exec) inherit it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Brenmoor::Testing {

// How long a test waits for what it expects before it fails. Generous on purpose: on a
// loaded machine (or two cores kept busy, as `scripts/test --stress` runs the suite) a step
// of milliseconds can take many seconds; a test that passes never waits this long.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);
// The same in milliseconds, for the waits that take a number.
inline constexpr int kPatienceMs = static_cast<int>(kPatience.count());

// True once `done` holds, checked every 10 ms for at most `timeout`.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `program` with `args` in a child process and waits for it: its exit status, or -1
// when it did not exit (127: it could not be started).
inline int RunProgram(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(program, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds `entries` (setfacl's form: "u:65534:rw") to the access control list of `path`, or
// to its default list when `defaults` (a folder's). False when the machine or the file
// system has no such lists: the caller skips.
inline bool AddAccessEntries(const std::filesystem::path& path, const std::string& entries,
                             bool defaults = false) {
    std::vector<std::string> args{"-m", entries, path.string()};
    if (defaults) args.insert(args.begin(), "-d");
    return RunProgram("/usr/bin/setfacl", args) == 0;
}

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brenmoor-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

class TestEnvironment {
public:
    TestEnvironment() {
        Set("BRENMOOR_REGISTRY", dir_.path() / "registry");
        Set("BRENMOOR_DRIVES", dir_.path() / "drives");
        Set("XDG_RUNTIME_DIR", dir_.path() / "run");
        std::filesystem::create_directories(dir_.path() / "drives" / "c");
        ::unsetenv("BRENMOOR_DEBUG_OUTPUT");
    }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

private:
    void Set(const char* name, const std::filesystem::path& value) {
        std::filesystem::create_directories(value);
        ::setenv(name, value.c_str(), 1);
    }
    TempDir dir_;
};

}  // namespace Brenmoor::Testing
