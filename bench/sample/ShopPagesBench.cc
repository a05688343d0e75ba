// The sample shop's pages through the host's web server at a real shop's scale: wrk on the
// catalogue (the home page), a search, a product and a signed-in customer's basket, served
// by CWebServer over a scratch copy of the shop's benchmark data (2,000 products, then ten
// times that; the business objects, the data access server, the table store and the
// grocery rules registered in a scratch registry), against the same HTML (each page's
// output, saved once) served static by nginx, all in the same run.
// Each page and its peer take turns: wrk with 8 connections for the rate, then with one
// for a request's own latency (with 8, a server that answers one request at a time only
// shows its rate again). Every figure is the median of the rounds. Prints, for each page,
// the time per request against nginx's at 8 connections (target <= 10x; the basket
// <= 15x), the median latency at one connection (target < 5 ms at 2,000 products) and its
// growth from 2,000 to 20,000 products (target <= 3x).
//
// Usage: bench_sample [seconds] [port] [rounds] [page]
// (with `page`, only the pages whose name holds it run: to profile one alone)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

// The benchmark data: a real shop's products numbered from 1001, and ten times that.
struct DataSet {
    const char* name;
    const char* folder;
    int products;
};
constexpr DataSet kDataSets[] = {{"2,000 products", SHOP_BENCH_DATA, 2000},
                                 {"20,000 products", SHOP_BENCH_DATA_10, 20000}};

struct Page {
    const char* name;
    std::string path;                        // below /shop/
    std::string file;                        // its saved output, served by nginx
    std::string expected;                    // a text the page shows when it worked
    bool signedIn;                           // visited in the session of a customer who signed in
    double target;                           // of the time per request against nginx's
    std::string cookie{};                    // the session's, sent by wrk
    std::vector<WrkResult> host{}, nginx{};  // the rounds' rates
    std::vector<WrkResult> hostAlone{}, nginxAlone{};  // one connection: a request's own latency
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

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Median(const std::vector<WrkResult>& runs, double WrkResult::*figure) {
    std::vector<double> values;
    for (const WrkResult& run : runs) values.push_back(run.*figure);
    return Median(values);
}

std::vector<Page> ShopPages(const DataSet& data, const std::string& only) {
    const std::string last = std::to_string(1000 + data.products);
    std::vector<Page> pages = {
        {"catalogue", "default.asp", "catalogue.html", "Semi-skimmed milk 2 pints", false, 10},
        {"search \"milk\"", "search.asp?q=milk", "search.html", "Semi-skimmed milk", false, 10},
        {"product", "product.asp?id=" + last, "product.html", "(" + last + ")", false, 10},
        {"basket (signed in)", "basket.asp", "basket.html", "Total:", true, 15},
    };
    std::erase_if(pages, [&](const Page& page) {
        return std::string(page.name).find(only) == std::string::npos;
    });
    return pages;
}

// Measures the shop's pages over a copy of `data` in `scratch`; false when a page did not
// show what it should.
bool MeasureShop(const DataSet& data, const fs::path& scratch, int port, int seconds, int rounds,
                 std::vector<Page>& shop) {
    const fs::path copy = scratch / "data", pages = scratch / "shop", saved = scratch / "static";
    fs::create_directories(scratch);
    fs::copy(fs::path(data.folder) / "shop", copy, fs::copy_options::recursive);
    fs::copy(SHOP_PAGES, pages, fs::copy_options::recursive);
    fs::create_directories(saved);
    Brenmoor::Platform::ImportRegistryText(Brenmoor::Lattice::Testing::ShopStackKeys(copy));
    bool shown = true;
    Brenmoor::ZORRuntime::CWebServer server;
    if (!Brenmoor::Bench::StartShop(server, scratch, pages, port)) return false;
    Brenmoor::Bench::WhileServing([&] {
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/shop/";
        // wrk keeps the session of a first visit: a guest's, and a generated customer's
        // after signing in with the sign-in page's form.
        const std::string guest = FirstVisit(base + "default.asp", scratch / "visit.html");
        const std::string shopper = FirstVisit(base + "login.asp", scratch / "login.html");
        FirstVisit(
            base + "login.asp", scratch / "signed-in.html", shopper,
            "user=shopper1&password=Bench-1&FormToken=" + FormTokenOf(scratch / "login.html"));
        for (Page& page : shop) {
            page.cookie = page.signedIn ? shopper : guest;
            FirstVisit(base + page.path, saved / page.file, page.cookie);
            if (Contents(saved / page.file).find(page.expected) == std::string::npos) {
                std::fprintf(stderr, "%s at %s did not show \"%s\":\n%s\n", page.path.c_str(),
                             data.name, page.expected.c_str(), Contents(saved / page.file).c_str());
                shown = false;
                return;
            }
        }
        // Each page and its peer take turns, so that a change in the machine's load
        // between them weighs on both.
        const Brenmoor::Bench::Nginx peer(saved, port + 1, scratch / "nginx");
        const std::string nginx = "http://127.0.0.1:" + std::to_string(port + 1) + "/";
        for (int round = 0; round < rounds; ++round) {
            for (Page& page : shop) {
                // The requests a run left unanswered (a slow page's) are answered first, one
                // at a time: a visit before each run waits for them.
                const auto host = [&](int connections, int duration) {
                    FirstVisit(base + page.path, scratch / "drain.html", page.cookie);
                    return Wrk(base + page.path, connections, duration, page.cookie);
                };
                page.host.push_back(host(kConnections, seconds));
                page.nginx.push_back(Wrk(nginx + page.file, kConnections, seconds));
                page.hostAlone.push_back(host(1, seconds));
                page.nginxAlone.push_back(Wrk(nginx + page.file, 1, seconds));
            }
        }
    });
    server.Uninit();
    return shown;
}

// Prints one data set's figures; false when a figure could not be measured.
bool Print(const DataSet& data, const std::vector<Page>& shop, bool latencyTarget) {
    std::printf("%s\n", data.name);
    bool measured = true;
    for (const Page& page : shop) {
        const double host = Median(page.host, &WrkResult::requestsPerSecond);
        const double nginx = Median(page.nginx, &WrkResult::requestsPerSecond);
        const double p50 = Median(page.hostAlone, &WrkResult::p50Ms);
        const double nginxP50 = Median(page.nginxAlone, &WrkResult::p50Ms);
        std::printf(
            "  %-19s host %8.0f requests/s, nginx %8.0f: %6.1fx the time per request "
            "(target <= %.0fx)\n",
            page.name, host, nginx, host > 0 ? nginx / host : 0, page.target);
        std::printf("  %-19s one connection p50 %8.3f ms (nginx %.3f ms)%s\n", "", p50, nginxP50,
                    latencyTarget ? " (target < 5 ms)" : "");
        measured = measured && host > 0 && nginx > 0 && p50 > 0 && nginxP50 > 0;
    }
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int port = argc > 2 ? std::atoi(argv[2]) : 43100;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string only = argc > 4 ? argv[4] : "";
    Brenmoor::Testing::TestEnvironment env;
    CoInitialize(nullptr);
    if (!RegisterServers()) return 1;
    std::vector<std::vector<Page>> shops;
    bool shown = true;
    for (const DataSet& data : kDataSets) {
        shops.push_back(ShopPages(data, only));
        const fs::path scratch = env / ("shop" + std::to_string(data.products));
        const int at = port + 2 * static_cast<int>(shops.size() - 1);
        // A thread's message loop ends for good at its quit: each server gets a thread.
        std::thread serving([&] {
            CoInitialize(nullptr);
            shown = MeasureShop(data, scratch, at, seconds, rounds, shops.back()) && shown;
            CoUninitialize();
        });
        serving.join();
    }
    CoUninitialize();
    if (!shown) return 1;

    std::printf(
        "wrk, %d connections and 1 connection, %d s each, median of %d rounds: the shop's "
        "pages through the host against their output served static by nginx, taking turns\n",
        kConnections, seconds, rounds);
    bool measured = true;
    for (std::size_t d = 0; d < shops.size(); ++d)
        measured = Print(kDataSets[d], shops[d], d == 0) && measured;
    std::printf("growth of the one-connection p50 from %s to %s (target <= 3x)\n",
                kDataSets[0].name, kDataSets[1].name);
    for (std::size_t p = 0; p < shops[0].size(); ++p) {
        const double small = Median(shops[0][p].hostAlone, &WrkResult::p50Ms);
        const double large = Median(shops[1][p].hostAlone, &WrkResult::p50Ms);
        std::printf("  %-19s %6.1fx\n", shops[0][p].name, small > 0 ? large / small : 0);
    }
    return measured ? 0 : 1;
}
