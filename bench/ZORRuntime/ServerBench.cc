// Static files from the host's web server: wrk (one connection, then eight; bounded
// runs) on a 4 KB and a 100 KB file of an application folder through CWebServer (the
// request's checks, the application resolved and the file sent by the connection
// thread), against plain civetweb serving the same folder itself and nginx,
// all in the same run. Prints requests per second, mean and 99th-percentile latency,
// and the ratios to plain civetweb (targets: requests/s >= 0.8x plain civetweb at 8
// connections; the small reply's mean latency at one connection < 1 ms).
#include <civetweb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Kernel/Message.h"
#include "ZORRuntime/CWebServer.h"
#include "bench/HostServer.h"
#include "bench/WebPeers.h"

namespace fs = std::filesystem;
using Brenmoor::Bench::Wrk;
using Brenmoor::Bench::WrkResult;

namespace {

// Plain civetweb serving `root` on 127.0.0.1:port, as the host's server is set up
// (threads, keep-alive, no delay), for the object's life.
class PlainCivetweb {
public:
    PlainCivetweb(const fs::path& root, int port) {
        const std::string listening = "127.0.0.1:" + std::to_string(port);
        const std::string folder = root.string();
        const char* options[] = {"listening_ports",
                                 listening.c_str(),
                                 "document_root",
                                 folder.c_str(),
                                 "num_threads",
                                 "32",
                                 "tcp_nodelay",
                                 "1",
                                 "enable_keep_alive",
                                 "yes",
                                 nullptr};
        mg_callbacks callbacks{};
        context_ = mg_start(&callbacks, nullptr, options);
    }
    ~PlainCivetweb() {
        if (context_ != nullptr) mg_stop(context_);
    }
    PlainCivetweb(const PlainCivetweb&) = delete;
    PlainCivetweb& operator=(const PlainCivetweb&) = delete;
    bool Running() const { return context_ != nullptr; }

private:
    mg_context* context_;
};

// One row; `target` follows the ratios.
void Print(const char* what, const WrkResult& ours, const WrkResult& civetweb,
           const WrkResult& nginx, const char* target) {
    std::printf(
        "%-22s %10.0f %8.3f %8.3f | %10.0f %8.3f | %10.0f %8.3f | %5.2fx %5.2fx%s\n", what,
        ours.requestsPerSecond, ours.meanMs, ours.p99Ms, civetweb.requestsPerSecond, civetweb.p99Ms,
        nginx.requestsPerSecond, nginx.p99Ms,
        civetweb.requestsPerSecond > 0 ? ours.requestsPerSecond / civetweb.requestsPerSecond : 0,
        civetweb.p99Ms > 0 ? ours.p99Ms / civetweb.p99Ms : 0, target);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int port = argc > 2 ? std::atoi(argv[2]) : 42800;
    Brenmoor::Testing::TestEnvironment env;
    const fs::path folder = env / "shop";
    fs::create_directories(folder);
    std::ofstream(folder / "small.htm") << std::string(4096, 's');
    std::ofstream(folder / "large.htm") << std::string(100 * 1024, 'l');

    CoInitialize(nullptr);
    std::string detail;
    if (Brenmoor::Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, &detail) != S_OK) {
        std::fprintf(stderr, "the web server component did not register: %s\n", detail.c_str());
        return 1;
    }
    bool ok = true;
    {
        Brenmoor::ZORRuntime::CWebServer server;
        if (!Brenmoor::Bench::StartShop(server, env.dir().path(), folder, port)) return 1;
        const PlainCivetweb civetweb(folder, port + 1);
        const Brenmoor::Bench::Nginx nginx(folder, port + 2, env / "nginx");
        std::printf("%-22s %10s %8s %8s | %10s %8s | %10s %8s | %6s %6s\n", "file, connections",
                    "host r/s", "mean ms", "p99 ms", "civet r/s", "p99 ms", "nginx r/s", "p99 ms",
                    "r/s", "p99");
        // wrk runs on a thread of its own while this (main) thread serves the host's requests.
        Brenmoor::Bench::WhileServing([&] {
            for (const char* file : {"small.htm", "large.htm"}) {
                for (int connections : {1, 8}) {
                    const std::string path = std::string("/") + file;
                    const WrkResult ours =
                        Wrk("http://127.0.0.1:" + std::to_string(port) + "/shop" + path,
                            connections, seconds);
                    const WrkResult plain =
                        Wrk("http://127.0.0.1:" + std::to_string(port + 1) + path, connections,
                            seconds);
                    const WrkResult peer =
                        Wrk("http://127.0.0.1:" + std::to_string(port + 2) + path, connections,
                            seconds);
                    const std::string what = std::string(file) + ", " + std::to_string(connections);
                    Print(what.c_str(), ours, plain, peer,
                          connections == 8 ? "  (target r/s >= 0.8x)" : "");
                    ok = ok && ours.requestsPerSecond > 0 && plain.requestsPerSecond > 0;
                    if (connections == 1 && std::string(file) == "small.htm")
                        std::printf("  small reply mean latency %.3f ms (target < 1 ms)\n",
                                    ours.meanMs);
                }
            }
        });
        std::printf("ratios: the host's server to plain civetweb\n");
        server.Uninit();
    }
    CoUninitialize();
    return ok ? 0 : 1;
}
