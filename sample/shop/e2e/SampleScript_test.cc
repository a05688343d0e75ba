// scripts/sample and scripts/run as a user meets them: started many times on a busy
// machine, and ended by a Ctrl-C (SIGINT to the run's process group, as a terminal sends
// it) or a SIGTERM (to the script) at each step of the start: before the script is ready
// for it, as the sample host starts, as the shop is installed, before, during and right
// after the launcher, as the runtime host's process appears, before the run says it serves,
// and while it serves. Each run must end by itself with nothing left: no process of its
// process group, no runtime host or sample host of its scratch folder at the moment it
// ends (nothing was deleted under them), no browser of it once the host's end has taken
// its browser along, and no scratch folder.
//
// A run starts the programs of a build folder of stand-ins (StandInBuild): each notes its
// step in the run's steps file, which the test reads, then runs the built program. Most
// runs have a stand-in browser (StandInBrowser); some the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Browser/BrowserTesting.h"

namespace Brenmoor::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file's text ("" when it cannot be read).
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A build folder whose programs note their step ("samplehost", "regsvr", "launcher",
// "host") in the file $SAMPLE_STEPS, then run the built ones. The runtime host keeps the
// name it was started by, the installed program's, as it would without the stand-in. With
// $SAMPLE_HOST_END_DELAY set, the sample host takes that many seconds to end after its
// SIGTERM, so that a run's end takes as long as a loaded machine can make it take.
class StandInBuild {
public:
    explicit StandInBuild(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder / "bin");
        fs::create_symlink(fs::path(BUILD_DIR) / "lib", folder / "lib");
        const std::string host = Built("brenmoor_testhost");
        Program("brenmoor_testhost", "samplehost",
                "if [ -n \"${SAMPLE_HOST_END_DELAY:-}\" ]; then\n"
                "  trap 'sleep \"$SAMPLE_HOST_END_DELAY\"; kill -TERM $host' TERM\n  " +
                    host +
                    " \"$@\" &\n  host=$!\n"
                    "  while kill -0 $host 2>/dev/null; do wait $host; done\n  exit\n"
                    "fi\nexec " +
                    host + " \"$@\"");
        Program("regsvr", "regsvr", "exec " + Built("regsvr") + " \"$@\"");
        Program("ZORLauncher", "launcher", "exec " + Built("ZORLauncher") + " \"$@\"");
        Program("ZORRuntime", "host",
                "exec -a \"$BRENMOOR_DRIVES/c/Brenmoor/Shop/Marlo5/ZORRuntime\" " +
                    Built("ZORRuntime") + " \"$@\"");
    }
    const fs::path& folder() const { return folder_; }

private:
    static std::string Built(const std::string& name) {
        return "'" + std::string(BUILD_DIR) + "/bin/" + name + "'";
    }
    void Program(const std::string& name, const std::string& step, const std::string& run) {
        const fs::path program = folder_ / "bin" / name;
        std::ofstream(program) << "#!/bin/bash\necho " << step << " >>\"$SAMPLE_STEPS\"\n"
                               << run << "\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    }

    fs::path folder_;
};

// One run of a script (bash SCRIPT ARGS) in a process group of its own, as a terminal
// starts a command, with the signals' default actions. Its folder holds its temporary
// folder (TMPDIR, where its scratch folder goes), its steps file and its output.
class ScriptRun {
public:
    ScriptRun(const fs::path& folder, const std::vector<std::string>& command,
              const std::vector<std::string>& environment = {})
        : folder_(folder) {
        fs::create_directories(temp());
        std::vector<std::string> args = {"/bin/bash"};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<std::string> env = environment;
        env.push_back("TMPDIR=" + temp().string());
        env.push_back("SAMPLE_STEPS=" + steps().string());
        for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
        std::vector<char*> argv, envp;
        for (std::string& arg : args) argv.push_back(arg.data());
        for (std::string& entry : env) envp.push_back(entry.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string output = (folder / "output").string();
        pid_ = ::fork();
        if (pid_ == 0) {  // only async-signal-safe calls: the test runs threads beside
            ::setpgid(0, 0);
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            for (int signal : {SIGINT, SIGTERM, SIGQUIT}) ::sigaction(signal, &defaults, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            if (fd < 0 || null < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::dup2(null, 0) < 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // Set here too: a signal to the group may follow at once.
        ::setpgid(pid_, pid_);
    }
    ~ScriptRun() {
        if (status_ == kNotEnded) Wait();
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    fs::path temp() const { return folder_ / "tmp"; }
    fs::path steps() const { return folder_ / "steps"; }
    std::string Output() const { return Read(folder_ / "output"); }

    // Waits until `text` is in the steps file or the output, or the run has ended; true
    // in the first case. Checked every millisecond: the signal that follows is meant for
    // that very moment.
    bool Reach(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Read(steps()).find(text) != std::string::npos ||
                Output().find(text) != std::string::npos)
                return true;
            if (Ended(pid_)) return false;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // SIGINT to the group, as Ctrl-C; any other signal to the script alone.
    void Send(int signal) const { ::kill(signal == SIGINT ? -pid_ : pid_, signal); }

    // The wait status, kTimedOut when the run had not ended within the patience (it is
    // then killed with its group).
    int Wait() {
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            return status_ = kTimedOut;
        }
        return status_ = status;
    }

    // What the run left as it ended, "" when nothing: processes of its group, hosts of
    // its scratch folder, the scratch folder.
    std::string LeftAtItsEnd() const {
        std::string left;
        // A process that has let its memory go is ending: it holds nothing.
        for (const pid_t pid : ProcessGroupMembers(pid_))
            if (const std::string line = CommandLine(pid); !line.empty()) left += "[" + line + "] ";
        for (const pid_t pid : ProcessesWith(temp().string())) {
            const std::string line = CommandLine(pid);
            if (line.find("--user-data-dir") == std::string::npos) left += "[" + line + "] ";
        }
        if (!fs::is_empty(temp())) left += "the scratch folder";
        return left;
    }

    // Waits for the processes that an end it waited for took along (its host's browser, a
    // step's own program) to go; what mentions the run's folder after the patience, ""
    // when nothing.
    std::string LeftOnceAllWent() const {
        const std::string folder = folder_.string();
        if (NoProcessesMentioning(folder)) return "";
        std::string left;
        for (const pid_t pid : ProcessesWith(folder)) left += "[" + CommandLine(pid) + "] ";
        return left;
    }

    // A fault's remains go with the test's folder.
    void KillWhatIsLeft() const {
        for (const pid_t pid : ProcessesWith(folder_.string())) ::kill(pid, SIGKILL);
        ::kill(-pid_, SIGKILL);
    }

    // The main process of the runtime host's browser, once there is one: the host's child
    // with a profile in the scratch folder.
    pid_t Browser() const {
        pid_t browser = 0;
        WaitUntil([&] {
            for (const pid_t host : ProcessesWith(temp().string())) {
                if (CommandLine(host).find("Marlo5/ZORRuntime") == std::string::npos) continue;
                for (const pid_t pid : ProcessesWith(temp().string()))
                    if (StatusOf(pid).parent == host &&
                        CommandLine(pid).find("--user-data-dir") != std::string::npos)
                        browser = pid;
            }
            return browser != 0;
        });
        return browser;
    }

private:
    static constexpr int kNotEnded = -3;

    fs::path folder_;
    pid_t pid_ = -1;
    int status_ = kNotEnded;
};

// A moment of the start: the text whose appearance starts it (nothing: the run's start)
// and the longest random delay after it.
struct Moment {
    const char* after;
    int jitterMs;
};

// Each step of the start, and its length after the step's first sign.
constexpr Moment kStart[] = {
    {"", 15},                 // before and as the script sets itself up
    {"samplehost", 5},        // as the sample host starts
    {"regsvr", 200},          // while the shop is installed
    {"launcher", 0},          // as the launcher starts
    {"launcher", 40},         // while it runs
    {"host", 0},              // right after it: as the runtime host's process appears
    {"host", 300},            // before the run says it serves
    {"Serving the shop", 0},  // once it serves
};

class SampleScriptTest : public ::testing::Test {
protected:
    // A run of scripts/sample over the stand-in build, in a folder of its own.
    std::unique_ptr<ScriptRun> StartSample(const std::string& name) {
        return std::make_unique<ScriptRun>(
            environment_ / "runs" / name,
            std::vector<std::string>{SAMPLE_SCRIPT, build_.folder().string()});
    }

    // Waits for `moment` of the run and a delay (from `random`), then sends `signal`; what
    // was wrong, "" when the run ended as it should: by itself, with the status the signal
    // gives it (`ended`) or killed by the signal before it was ready for it, and nothing
    // left. `meanwhile`, when given, runs just before the signal.
    std::string EndAt(std::unique_ptr<ScriptRun> run, const Moment& moment, int signal,
                      std::mt19937& random,
                      const std::function<void(const ScriptRun&)>& meanwhile = {}, int ended = 0) {
        if (*moment.after != '\0' && !run->Reach(moment.after)) {
            run->Wait();
            run->KillWhatIsLeft();
            return "the run ended before " + std::string(moment.after) + ":\n" + run->Output();
        }
        const int delay = std::uniform_int_distribution<int>(0, moment.jitterMs)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (meanwhile) meanwhile(*run);
        run->Send(signal);
        const int status = run->Wait();
        const std::string at = std::string(moment.after) + " +" + std::to_string(delay) + " ms, " +
                               (signal == SIGINT ? "SIGINT to the group" : "SIGTERM") + ": ";
        if (status == kTimedOut) {
            run->KillWhatIsLeft();
            return at + "the run did not end\n" + run->Output();
        }
        std::string left = run->LeftAtItsEnd();
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == ended) &&
            !(WIFSIGNALED(status) && WTERMSIG(status) == signal))
            left += "ended with status " + std::to_string(status) + " ";
        left += run->LeftOnceAllWent();
        run->KillWhatIsLeft();
        return left.empty() ? "" : at + left + "\n" + run->Output();
    }

    BrowserTestEnvironment environment_;
    StandInBuild build_{environment_ / "build"};
};

// The output file of the sample host was made by its background job, so the first read of
// the wait for its port could come first and end the start ("sed: can't read ...").
// Starts on a busy machine (a busy loop on every processor, sixteen starts at once), each
// ended by a Ctrl-C once it has read the port, when the shop is being installed.
TEST_F(SampleScriptTest, TheStartNeverFailsOnTheSampleHostsOutputNotThereYet) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        busy.emplace_back([&] {
            while (!stop) {
            }
        });
    constexpr int kLanes = 16, kStarts = 20;
    std::atomic<int> failed{0};
    std::vector<std::string> failures(kLanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&, lane] {
            for (int i = 0; i < kStarts; ++i) {
                std::unique_ptr<ScriptRun> run =
                    StartSample(std::to_string(lane) + "-" + std::to_string(i));
                const bool reached = run->Reach("regsvr");
                run->Send(SIGINT);
                const int status = run->Wait();
                run->KillWhatIsLeft();
                if (reached && WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
                ++failed;
                failures[lane] = "status " + std::to_string(status) + ":\n" + run->Output();
            }
        });
    for (std::thread& lane : lanes) lane.join();
    stop = true;
    for (std::thread& loop : busy) loop.join();
    std::string said;
    for (const std::string& failure : failures) said += failure;
    EXPECT_EQ(failed, 0) << "of " << kLanes * kStarts << " starts; the last of each lane:\n"
                         << said;
}

// A Ctrl-C or SIGTERM at every step of the start, seven times each way (112 signals), four
// runs at a time: before, the launcher started the host detached in a session of its own
// and the script searched for it afterwards by its program path, so a signal as the host
// appeared left it and its browser running over a deleted scratch folder, or was lost.
TEST_F(SampleScriptTest, ASignalAtAnyStepOfTheStartEndsEveryProcessAndTheScratchFolder) {
    StandInBrowser browser(environment_ / "browser", "");
    constexpr int kLanes = 4, kRounds = 7;
    std::vector<std::string> faults(kLanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&, lane] {
            std::mt19937 random(90 + lane);
            int n = 0;
            for (int round = lane; round < kRounds * 2; round += kLanes)
                for (const Moment& moment : kStart) {
                    const int signal = round % 2 == 0 ? SIGINT : SIGTERM;
                    const std::string fault =
                        EndAt(StartSample(std::to_string(lane) + "-" + std::to_string(n++)), moment,
                              signal, random);
                    if (!fault.empty()) faults[lane] += fault + "\n";
                }
        });
    for (std::thread& lane : lanes) lane.join();
    for (const std::string& fault : faults) EXPECT_EQ(fault, "");
}

// The same with the runtime host's real headless browser, and with that browser stopped
// (SIGSTOP, as one that does not answer) once the run serves: a call to it waits up to two
// minutes for an answer, and nothing of the end may wait that out.
TEST_F(SampleScriptTest, ASignalEndsEverythingWithTheRealBrowserStoppedOrNot) {
    std::mt19937 random(90);
    int n = 0;
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const Moment& moment : {kStart[5], kStart[6], kStart[7]})
            EXPECT_EQ(EndAt(StartSample(std::to_string(n++)), moment, signal, random), "");
        EXPECT_EQ(EndAt(StartSample(std::to_string(n++)), kStart[7], signal, random,
                        [](const ScriptRun& run) {
                            const pid_t browser = run.Browser();
                            ASSERT_NE(browser, 0) << "no browser\n" << run.Output();
                            ASSERT_EQ(::kill(browser, SIGSTOP), 0);
                        }),
                  "")
            << "with the browser stopped";
    }
}

// scripts/run over stand-ins of its set-up and build (each notes its step and runs a
// program of its own for a moment), then the sample over the stand-in build; as root also
// as the user who called sudo (SUDO_USER: uid 65534), with an end that takes more than two
// seconds (SAMPLE_HOST_END_DELAY). Before, a SIGTERM ended the script alone while the
// set-up or build went on, and as that user runuser killed the sample's shell two seconds
// after a SIGTERM, before everything had ended.
TEST_F(SampleScriptTest, ASignalAtAnyStepOfScriptsRunEndsEverything) {
    const fs::path tree = environment_ / "tree";
    fs::create_directories(tree / "scripts");
    fs::copy_file(RUN_SCRIPT, tree / "scripts/run");
    fs::create_symlink(SAMPLE_SCRIPT, tree / "scripts/sample");
    fs::create_symlink(fs::path(SAMPLE_SCRIPT).parent_path().parent_path() / "sample",
                       tree / "sample");
    for (const char* step : {"setup", "build"})
        std::ofstream(tree / "scripts" / step)
            << "echo " << step << " >>\"$SAMPLE_STEPS\"\n(exec -a \"$SAMPLE_STEPS." << step
            << "\" sleep 0.3)\n";
    StandInBrowser browser(environment_ / "browser", "");
    const bool root = ::geteuid() == 0;
    if (root) {
        // What the other user runs or passes through.
        for (const fs::path& path : {environment_.dir().path(), environment_ / "browser"})
            fs::permissions(path,
                            fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec,
                            fs::perm_options::add);
    }
    const Moment moments[] = {{"", 15},  {"setup", 200}, {"build", 200},
                              kStart[1], kStart[5],      kStart[7]};
    std::mt19937 random(90);
    int n = 0;
    for (const bool sudo : {false, true}) {
        if (sudo && !root) continue;
        for (const int signal : {SIGINT, SIGTERM})
            for (const Moment& moment : moments) {
                const fs::path folder = environment_ / "runs" / ("run-" + std::to_string(n++));
                std::vector<std::string> environment = {"BUILD_DIR=" + build_.folder().string()};
                if (sudo) {
                    environment.push_back("SUDO_USER=nobody");
                    // An end longer than runuser's two seconds.
                    if (signal == SIGTERM) environment.push_back("SAMPLE_HOST_END_DELAY=3");
                    fs::create_directories(folder / "tmp");
                    std::ofstream(folder / "steps");
                    for (const fs::path& path : {folder, folder / "tmp", folder / "steps"})
                        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                }
                // Ended in a step of its own, the run exits as the signal says; ended as the
                // sample, which it has become, with 0.
                const std::string after = moment.after;
                const int ended =
                    after.empty() || after == "setup" || after == "build" ? 128 + signal : 0;
                EXPECT_EQ(
                    EndAt(std::make_unique<ScriptRun>(
                              folder, std::vector<std::string>{(tree / "scripts/run").string()},
                              environment),
                          moment, signal, random, {}, ended),
                    "")
                    << (sudo ? "as the user who called sudo" : "");
            }
    }
}

}  // namespace
}  // namespace Brenmoor::Testing
