// Termination requests are read, never handled. Each case runs in a child process of
// its own: the signals go to the whole process, and the block is inherited.
#include "Platform/Kernel/Termination.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Kernel/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace Brenmoor::Platform;
using namespace Brenmoor::Testing;

// Counts the calls and lets the test wait for them.
class Calls {
public:
    void Add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Runs `body` in a child process: its exit code, 128 plus the signal that ended it, or -1
// when it had not ended within the patience.
int EndOf(const std::function<int()>& body) {
    const pid_t child = Spawn(body);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool Handled(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler != SIG_DFL;
}

// A step that fails ends the child with its own code; a child that passes them all ends
// by the last SIGTERM, which acts as its default once the object is gone.
TEST(TerminationRequests, RequestsToTheProcessAreReadAsCallsWithoutAHandler) {
    const int end = EndOf([] {
        try {
            TerminationRequests unblocked([] {});
            return 1;
        } catch (const std::logic_error&) {  // the signals would end the process first
        }
        BlockTerminationSignals();
        // A thread started after the block waits throughout: a request that reached it
        // would end the process.
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::thread waiting([&] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done; });
        });
        ::kill(::getpid(), SIGTERM);  // before there is an object: it waits for one
        Calls calls;
        {
            TerminationRequests requests([&] { calls.Add(); });
            if (!calls.WaitFor(1)) return 2;
            ::kill(::getpid(), SIGINT);
            if (!calls.WaitFor(2)) return 3;
            if (Handled(SIGTERM) || Handled(SIGINT)) return 4;
            try {
                TerminationRequests second([] {});
                return 5;
            } catch (const std::logic_error&) {  // one object at a time
            }
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        waiting.join();
        ::kill(::getpid(), SIGTERM);
        return 6;
    });
    EXPECT_EQ(end, 128 + SIGTERM);
}

// The programs a process that blocks the signals starts (the host's browser, the cache
// server or an update it starts detached) get them unblocked: a browser would otherwise
// outlive its End, a server its SIGTERM.
TEST(TerminationRequests, ProgramsStartedGetTheSignalsUnblocked) {
    TempDir dir;
    const fs::path program = dir.path() / "program";
    // Each start writes its shell's mask into a file named after how it was started
    // (bash keeps the mask it was started with; dash clears it).
    std::ofstream(program) << "#!/bin/bash\ncase \"$1\" in --*) name=browser;; *) name=detached;; "
                              "esac\ngrep '^SigBlk' /proc/$$/status >\"$0.$name.tmp\"\n"
                              "mv \"$0.$name.tmp\" \"$0.$name\"\n";
    fs::permissions(program, fs::perms::owner_all);
    const fs::path detached = program.string() + ".detached";
    const fs::path browser = program.string() + ".browser";
    ASSERT_EQ(0, EndOf([&] {
                  BlockTerminationSignals();
                  if (StartDetached({program.string(), {"detached"}, {}, true}) != 0) return 1;
                  ::setenv("BRENMOOR_CHROMIUM", program.c_str(), 1);
                  ChromiumProcess started(ChromiumOptions((dir.path() / "profile").string()));
                  const bool wrote =
                      WaitUntil([&] { return fs::exists(detached) && fs::exists(browser); });
                  return wrote ? 0 : 2;
              }));
    for (const fs::path& mask : {detached, browser}) {
        std::string line;
        std::getline(std::ifstream(mask), line);
        const unsigned long long bits = std::stoull(line.substr(7), nullptr, 16);
        EXPECT_EQ(bits & ((1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1))), 0u)
            << mask.filename() << ": " << line;
    }
}

}  // namespace
