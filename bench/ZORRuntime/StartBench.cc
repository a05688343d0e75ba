// bench_ZORRuntimeStart: how long the runtime host takes from its start to the first
// page served (its own start-up: instance lock, window, registry, port search, web
// server, applications), against nginx from its start to the first byte of the same
// file, both measured in the same run. Prints the medians and the ratio (target <= 5x).
// Then how long the host takes to end after SIGTERM while a client holds a kept-alive
// connection (target < 1 s). A program that serves no page, or does not end, within
// 60 s fails the run (exit status 1).
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "ZORRuntime/RuntimeHostTesting.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace Web = Brenmoor::Testing::WebServer;

constexpr int kRuns = 15;
// Generous: a start or an end takes well under a second.
constexpr std::chrono::seconds kDeadline{60};

pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::freopen("/dev/null", "w", stderr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends `child` SIGTERM and reaps it; false when it did not end within kDeadline (it is
// then killed).
bool Terminate(pid_t child) {
    // Readable once the child has ended (glibc's wrapper lacks C linkage in C++).
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) std::perror("pidfd_open");
    ::kill(child, SIGTERM);
    pollfd ended{pidfd, POLLIN, 0};
    const bool inTime =
        pidfd >= 0 &&
        ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1;
    if (!inTime) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (pidfd >= 0) ::close(pidfd);
    return inTime;
}

// Milliseconds from the start of `args` to the first complete reply for `path`; `end`
// (when given) receives those from SIGTERM to the program's end, a kept-alive connection
// held meanwhile. Empty, the reason printed, when the program ended before it served the
// page, served none within kDeadline, or did not end within kDeadline of SIGTERM.
std::optional<double> TimeToFirstPage(const std::vector<std::string>& args, std::uint16_t port,
                                      const std::string& path, double* end = nullptr) {
    const auto start = Clock::now();
    const pid_t child = Spawn(args);
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    for (bool served = false; !served;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(start + kDeadline - Clock::now());
        if (Brenmoor::Testing::Ended(child)) {
            ::waitpid(child, nullptr, 0);
            std::printf("%s ended before it served the page\n", args[0].c_str());
            return std::nullopt;
        }
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            std::printf("%s served no page within %lld s\n", args[0].c_str(),
                        static_cast<long long>(kDeadline.count()));
            return std::nullopt;
        }
        Web::StreamedReply reply(port, request);
        served = reply.ReadToEnd(left) && Web::StatusOf(reply.Text()) == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double elapsed = Since(start);
    std::thread held;
    if (end != nullptr) {
        // Its reply read, the connection stays open until the server closes it.
        held = std::thread([&] {
            Web::Fetch(port, "GET " + path + " HTTP/1.1\r\nHost: localhost:" +
                                 std::to_string(port) + "\r\n\r\n");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto stop = Clock::now();
    const bool ended = Terminate(child);
    if (end != nullptr) *end = Since(stop);
    if (held.joinable()) held.join();
    if (!ended) {
        std::printf("%s did not end within %lld s of SIGTERM (killed)\n", args[0].c_str(),
                    static_cast<long long>(kDeadline.count()));
        return std::nullopt;
    }
    return elapsed;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    Brenmoor::Testing::TestEnvironment environment;
    std::string detail;
    if (FAILED(Brenmoor::Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, &detail))) {
        std::fprintf(stderr, "cannot register the web server: %s\n", detail.c_str());
        return 1;
    }
    const std::uint16_t port = Web::FreePort();
    const fs::path site = Brenmoor::Testing::ImportShopSettings(environment / "drives", port);
    std::ofstream(site / "default.htm") << "<html><body><p>The shop.</p></body></html>\n";
    const fs::path conf = environment / "nginx.conf";
    // As root, nginx's workers would run as another user, and nginx would hand them its
    // temp folder, here the environment's folder, above the host's application: the host
    // refuses an application below a folder another user owns.
    std::ofstream(conf) << (::geteuid() == 0 ? "user root;\n" : "") << "pid "
                        << (environment / "nginx.pid").string()
                        << ";\ndaemon off;\nerror_log stderr;\nevents {}\nhttp { access_log off; "
                           "client_body_temp_path "
                        << environment.dir().str() << ";\n server { listen 127.0.0.1:" << port
                        << "; root " << site.string() << "; } }\n";

    std::vector<double> host, nginx, ends;
    for (int i = 0; i < kRuns; ++i) {
        double end = 0;
        const std::optional<double> hostMs =
            TimeToFirstPage({ZORRUNTIME_PROGRAM}, port, "/shop/default.htm", &end);
        if (!hostMs) return 1;
        const std::optional<double> nginxMs = TimeToFirstPage(
            {"nginx", "-e", "stderr", "-p", environment.dir().str(), "-c", conf.string()}, port,
            "/default.htm");
        if (!nginxMs) return 1;
        host.push_back(*hostMs);
        ends.push_back(end);
        nginx.push_back(*nginxMs);
    }
    const double hostMs = Median(host), nginxMs = Median(nginx);
    std::printf("start to first page, ZORRuntime  %8.2f ms (median of %d)\n", hostMs, kRuns);
    std::printf("start to first byte, nginx       %8.2f ms (median of %d)\n", nginxMs, kRuns);
    std::printf("ZORRuntime / nginx: %.2fx (target <= 5x)\n", hostMs / nginxMs);
    std::printf(
        "SIGTERM to end, a connection kept alive: median %.0f ms, worst %.0f ms "
        "(target < 1000 ms)\n",
        Median(ends), *std::max_element(ends.begin(), ends.end()));
    return 0;
}
