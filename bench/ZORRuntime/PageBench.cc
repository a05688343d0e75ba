// Script pages through the host's web server: wrk on a page that builds a 100-row table
// from a script array, served by CWebServer (the request carried to the main thread, the
// page copied into the temp tree, run by the component's page engine; the session cookie
// sent back), against the same output as a static file of the same application served
// by the same server and by nginx, all in the same run. Prints requests per second and
// the ratios (target: the page within 3x of the host's static file), then the engine's
// cache hit against a cold compile of the page (target >= 10x).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"
#include "ZORRuntime/CWebServer.h"
#include "bench/HostServer.h"
#include "bench/Platform/PageFigures.h"
#include "bench/WebPeers.h"

namespace fs = std::filesystem;
using Brenmoor::Bench::Wrk;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int port = argc > 2 ? std::atoi(argv[2]) : 42900;
    Brenmoor::Testing::TestEnvironment env;
    const fs::path folder = env / "shop";
    fs::create_directories(folder);
    std::ofstream(folder / "table.asp") << Brenmoor::Bench::kTablePage;

    CoInitialize(nullptr);
    std::string detail;
    if (Brenmoor::Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, &detail) != S_OK) {
        std::fprintf(stderr, "the web server component did not register: %s\n", detail.c_str());
        return 1;
    }
    double page = 0, host = 0, nginx = 0;
    {
        Brenmoor::ZORRuntime::CWebServer server;
        if (!Brenmoor::Bench::StartShop(server, env.dir().path(), folder, port)) return 1;
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // wrk runs on a thread of its own while this (main) thread serves the requests.
        Brenmoor::Bench::WhileServing([&] {
            // The page's output becomes the static file; wrk keeps the first session.
            const std::string cookie =
                Brenmoor::Bench::FirstVisit(base + "/shop/table.asp", folder / "table.html");
            page = Wrk(base + "/shop/table.asp", 8, seconds, cookie).requestsPerSecond;
            host = Wrk(base + "/shop/table.html", 8, seconds).requestsPerSecond;
            const Brenmoor::Bench::Nginx peer(folder, port + 1, env / "nginx");
            nginx = Wrk("http://127.0.0.1:" + std::to_string(port + 1) + "/table.html", 8, seconds)
                        .requestsPerSecond;
        });
        server.Uninit();
    }
    std::printf("wrk, 8 connections, %d s each\n", seconds);
    std::printf("page (100-row table), host   %10.0f requests/s\n", page);
    std::printf("static file, host            %10.0f requests/s\n", host);
    std::printf("static file, nginx           %10.0f requests/s\n", nginx);
    if (page > 0) {
        std::printf("host static / page: %.2fx (target <= 3x)\n", host / page);
        std::printf("nginx static / page: %.2fx\n", nginx / page);
    }
    const Brenmoor::Bench::CacheFigures figures =
        Brenmoor::Bench::MeasureCache(env / "engine", 2000);
    Brenmoor::Bench::PrintCache(figures);
    CoUninitialize();
    return page > 0 && host > 0 && figures.output > 0 ? 0 : 1;
}
