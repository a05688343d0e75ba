// The sample shop's pages through the host's web server: wrk on the catalogue (the home
// page), a search and a signed-in customer's basket, served by CWebServer over a scratch
// copy of the shop's table files (the business objects, the data access server, the
// table store and the grocery rules registered in a scratch registry), against the same
// HTML (each page's output, saved once) served static by nginx, all in the same run.
// Each page and its peer take turns: wrk with 8 connections for the rate, then with one
// for a request's own latency (with 8, a server that answers one request at a time only
// shows its rate again). Prints both and their ratios (target: the catalogue page within
// 50x of nginx's rate).
//
// Usage: bench_sample [seconds] [port]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/testdata/ShopStackKeys.h"
#include "ZORRuntime/CWebServer.h"
#include "bench/HostServer.h"
#include "bench/WebPeers.h"

namespace fs = std::filesystem;
using Brenmoor::Bench::FirstVisit;
using Brenmoor::Bench::Wrk;
using Brenmoor::Bench::WrkResult;

namespace {

constexpr int kConnections = 8;
constexpr int kLatencySeconds = 2;  // of the runs with one connection

struct Page {
    const char* name;
    std::string path;                     // below /shop/
    std::string file;                     // its saved output, served by nginx
    const char* expected;                 // a text the page shows when it worked
    bool signedIn;                        // visited in the session of a customer who signed in
    std::string cookie{};                 // the session's, sent by wrk
    WrkResult host{}, nginx{};            // kConnections connections: the rates
    WrkResult hostAlone{}, nginxAlone{};  // one connection: a request's own latency
};

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The form token of the session a saved page was shown in ("" when it has no form).
std::string FormTokenOf(const fs::path& page) {
    static const std::string kField = "name=\"FormToken\" value=\"";
    const std::string text = Contents(page);
    const std::size_t at = text.find(kField);
    return at == std::string::npos ? "" : text.substr(at + kField.size(), 32);
}

bool RegisterServers() {
    for (const char* library :
         {WEBSERVER_LIBRARY, STRATA_LIBRARY, LATTICE_LIBRARY, PELLAMY_GROCERY_LIBRARY}) {
        std::string detail;
        if (Brenmoor::Platform::CallServerRegistration(library, false, &detail) != S_OK) {
            std::fprintf(stderr, "%s did not register: %s\n", library, detail.c_str());
            return false;
        }
    }
    return true;
}

void PrintRow(const char* side, const WrkResult& rate, const WrkResult& alone) {
    std::printf("  %-6s %8.0f requests/s   alone: mean %7.3f ms, p99 %7.3f ms\n", side,
                rate.requestsPerSecond, alone.meanMs, alone.p99Ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int port = argc > 2 ? std::atoi(argv[2]) : 43100;
    Brenmoor::Testing::TestEnvironment env;
    const fs::path data = env / "data", pages = env / "shop", saved = env / "static";
    fs::copy(fs::path(SHOP_DATA) / "shop", data, fs::copy_options::recursive);
    fs::copy(SHOP_PAGES, pages, fs::copy_options::recursive);
    fs::create_directories(saved);
    Brenmoor::Platform::ImportRegistryText(Brenmoor::Lattice::Testing::ShopStackKeys(data));

    std::vector<Page> shop = {
        {"catalogue", "default.asp", "catalogue.html", "Semi-skimmed milk 2 pints", false},
        {"search \"milk\"", "search.asp?q=milk", "search.html", "Semi-skimmed milk", false},
        {"basket (signed in)", "basket.asp", "basket.html", "Total:", true},
    };
    CoInitialize(nullptr);
    if (!RegisterServers()) return 1;
    bool shown = true;
    {
        Brenmoor::ZORRuntime::CWebServer server;
        if (!Brenmoor::Bench::StartShop(server, env.dir().path(), pages, port)) return 1;
        Brenmoor::Bench::WhileServing([&] {
            const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/shop/";
            // wrk keeps the session of a first visit: a guest's, and nell's after she signs in
            // with the sign-in page's form.
            const std::string guest = FirstVisit(base + "default.asp", env / "visit.html");
            const std::string nell = FirstVisit(base + "login.asp", env / "login.html");
            FirstVisit(base + "login.asp", env / "signed-in.html", nell,
                       "user=nell&password=Sorrel&FormToken=" + FormTokenOf(env / "login.html"));
            for (Page& page : shop) {
                page.cookie = page.signedIn ? nell : guest;
                FirstVisit(base + page.path, saved / page.file, page.cookie);
                if (Contents(saved / page.file).find(page.expected) == std::string::npos) {
                    std::fprintf(stderr, "%s did not show \"%s\":\n%s\n", page.path.c_str(),
                                 page.expected, Contents(saved / page.file).c_str());
                    shown = false;
                    return;
                }
            }
            // Each page and its peer take turns, so that a change in the machine's load
            // between them weighs on both.
            const Brenmoor::Bench::Nginx peer(saved, port + 1, env / "nginx");
            const std::string nginx = "http://127.0.0.1:" + std::to_string(port + 1) + "/";
            for (Page& page : shop) {
                page.host = Wrk(base + page.path, kConnections, seconds, page.cookie);
                page.nginx = Wrk(nginx + page.file, kConnections, seconds);
                page.hostAlone = Wrk(base + page.path, 1, kLatencySeconds, page.cookie);
                page.nginxAlone = Wrk(nginx + page.file, 1, kLatencySeconds);
            }
        });
        server.Uninit();
    }
    CoUninitialize();
    if (!shown) return 1;

    std::printf(
        "wrk, %d connections %d s and 1 connection %d s each: the shop's pages through "
        "the host against their output served static by nginx, taking turns\n",
        kConnections, seconds, kLatencySeconds);
    bool measured = true;
    for (const Page& page : shop) {
        std::printf("%s (%s, %zu bytes)\n", page.name, page.path.c_str(),
                    static_cast<std::size_t>(fs::file_size(saved / page.file)));
        PrintRow("host", page.host, page.hostAlone);
        PrintRow("nginx", page.nginx, page.nginxAlone);
        if (page.host.requestsPerSecond <= 0 || page.nginx.requestsPerSecond <= 0 ||
            page.hostAlone.meanMs <= 0 || page.nginxAlone.meanMs <= 0) {
            measured = false;
            continue;
        }
        std::printf("  nginx / page: %.1fx requests/s%s; page / nginx: %.1fx latency alone\n",
                    page.nginx.requestsPerSecond / page.host.requestsPerSecond,
                    &page == &shop.front() ? " (target <= 50x)" : "",
                    page.hostAlone.meanMs / page.nginxAlone.meanMs);
    }
    return measured ? 0 : 1;
}
