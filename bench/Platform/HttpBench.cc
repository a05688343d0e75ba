// The internet functions against the curl command-line tool, in the same run: both
// download the same 50 MB body from the loopback test host and throw it away (curl
// writes it to /dev/null, ours reads it in 64 KB pieces). The two sides take turns;
// each figure is the side's best of five runs. Prints both figures and the ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Net/Internet.h"
#include "Platform/TestHost/TestHostProcess.h"

extern char** environ;

namespace {

constexpr size_t kBody = 50u << 20;

double Seconds(const std::function<bool()>& run, bool& ok) {
    auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Ours(const std::string& url) {
    HINTERNET session = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
    static std::vector<char> buffer(1 << 16);
    size_t total = 0;
    DWORD n = 0;
    while (request &&
           InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &n) && n > 0)
        total += n;
    InternetCloseHandle(session);
    return total == kBody;
}

bool Curl(const std::string& url) {
    const char* argv[] = {"curl", "-s", "-f", "-o", "/dev/null", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    Brenmoor::Testing::TestHostProcess host;
    if (host.port() == 0) {
        std::fprintf(stderr, "the test host did not start\n");
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(host.port()) +
                      "/_host/bytes?n=" + std::to_string(kBody);
    double ours = 1e30, curl = 1e30;
    bool ok = true;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, Seconds([&] { return Ours(url); }, ok));
        curl = std::min(curl, Seconds([&] { return Curl(url); }, ok));
    }
    if (!ok) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }
    std::printf("50 MB download over loopback (best of 5)\n");
    std::printf("  internet functions  %.3f s  %.0f MB/s\n", ours, 50 / ours);
    std::printf("  curl tool           %.3f s  %.0f MB/s\n", curl, 50 / curl);
    std::printf("  ratio (ours / curl) %.2f\n", ours / curl);
    return 0;
}
