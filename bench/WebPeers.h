// Support of the HTTP benchmarks: wrk runs and an nginx peer on loopback. Both are
// Debian packages of the benchmark set-up (wrk, nginx-light); each run is bounded in
// time. Used by one thread at a time, beside the server thread of WhileServing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"

namespace Brenmoor::Bench {

// The standard output of a shell command.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Milliseconds of a wrk duration such as "812.00us", "1.20ms" or "2.01s".
inline double Milliseconds(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == nullptr) return 0;
    if (end[0] == 'u') return value / 1000;
    if (end[0] == 'm' && end[1] == 's') return value;
    if (end[0] == 's') return value * 1000;
    if (end[0] == 'm') return value * 60000;
    return 0;
}

struct WrkResult {
    double requestsPerSecond = 0;  // 0 when the run failed or answered with errors
    double meanMs = 0;
    double p50Ms = 0;
    double p99Ms = 0;
};

// wrk on `url` with `connections` connections (threads: at most two) for `seconds`; a
// request may take up to a minute (wrk's own limit, 2 s, would count a slow page's
// requests as errors).
inline WrkResult Wrk(const std::string& url, int connections, int seconds,
                     const std::string& header = "") {
    const int threads = connections < 2 ? 1 : 2;
    const std::string out =
        RunCommand("wrk --latency --timeout 60s -t" + std::to_string(threads) + " -c" +
                   std::to_string(connections) + " -d" + std::to_string(seconds) + "s " +
                   (header.empty() ? "" : "-H '" + header + "' ") + url);
    WrkResult result;
    if (out.find("Non-2xx") != std::string::npos ||
        out.find("Socket errors") != std::string::npos) {
        std::fprintf(stderr, "%s answered with errors:\n%s\n", url.c_str(), out.c_str());
        return result;
    }
    const std::size_t rate = out.find("Requests/sec:");
    const std::size_t mean = out.find("Latency ");
    const std::size_t p50 = out.find(" 50%");
    const std::size_t p99 = out.find(" 99%");
    if (rate == std::string::npos || mean == std::string::npos || p50 == std::string::npos ||
        p99 == std::string::npos)
        return result;
    result.requestsPerSecond = std::atof(out.c_str() + rate + 13);
    result.meanMs = Milliseconds(out.c_str() + out.find_first_not_of(' ', mean + 8));
    result.p50Ms = Milliseconds(out.c_str() + out.find_first_not_of(' ', p50 + 4));
    result.p99Ms = Milliseconds(out.c_str() + out.find_first_not_of(' ', p99 + 4));
    return result;
}

// A file's bytes ("" when it cannot be read), such as a body that FirstVisit saved.
inline std::string FileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gets `url` once (curl, sending `header` when given; posting `form`, URL-encoded, when
// given) with its body into the file `body`; the Cookie header that keeps the session of
// that visit for wrk: the cookie it set, else `header` itself.
inline std::string FirstVisit(const std::string& url, const std::filesystem::path& body,
                              const std::string& header = "", const std::string& form = "") {
    const std::string headers = body.string() + ".headers";
    RunCommand("curl -s -D " + headers + " -o " + body.string() + " " +
               (header.empty() ? "" : "-H '" + header + "' ") +
               (form.empty() ? "" : "--data '" + form + "' ") + "'" + url + "'");
    std::ifstream in(headers);
    std::string line, cookie = header;
    while (std::getline(in, line)) {
        if (line.rfind("Set-Cookie: ", 0) == 0)
            cookie = "Cookie: " + line.substr(12, line.find(';') - 12);
    }
    std::filesystem::remove(headers);
    return cookie;
}

// Runs `work` on a thread of its own while this thread runs the message loop that a
// server of this thread answers its requests in.
template <typename Work>
void WhileServing(Work work) {
    const DWORD self = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before the quit is posted
    std::thread worker([&] {
        work();
        PostThreadMessage(self, WM_QUIT, 0, 0);
    });
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    worker.join();
}

// nginx serving the folder `root` on 127.0.0.1:port while the object lives; its
// configuration, pid and temp files go into `scratch`.
class Nginx {
public:
    Nginx(const std::filesystem::path& root, int port, const std::filesystem::path& scratch)
        : scratch_(scratch), conf_(scratch / "nginx.conf") {
        std::filesystem::create_directories(scratch);
        // As root, nginx's workers would run as a user who cannot read a private folder.
        std::ofstream(conf_) << (::geteuid() == 0 ? "user root;\n" : "") << "pid "
                             << (scratch / "nginx.pid").string()
                             << ";\nerror_log stderr;\nevents {}\nhttp { access_log off; "
                                "client_body_temp_path "
                             << scratch.string() << ";\n server { listen 127.0.0.1:" << port
                             << "; root " << root.string() << "; } }\n";
        RunCommand("nginx -e stderr -p " + scratch_.string() + " -c " + conf_.string());
    }
    ~Nginx() {
        RunCommand("nginx -e stderr -p " + scratch_.string() + " -c " + conf_.string() +
                   " -s stop");
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

private:
    std::filesystem::path scratch_;
    std::filesystem::path conf_;
};

}  // namespace Brenmoor::Bench
