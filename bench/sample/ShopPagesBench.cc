// The sample shop's pages through the runtime host program at a real shop's scale, the
// host as a user runs it: wrk on the catalogue (the home page), a search, a product and a
// signed-in customer's basket, served by the host program over the shop installed as a
// customer's machine has it (sample/shop/prepare) with the benchmark data in place of the
// sample data (2,000 products, then ten times that), against the same HTML (each page's
// output, saved once) served static by nginx, all in the same run.
// Each page and its peer take turns: wrk with 8 connections for the rate, then with one
// for a request's own latency (with 8, a server that answers one request at a time only
// shows its rate again). Every figure is the median of the rounds. Prints, for each page,
// the time per request against nginx's at 8 connections (target <= 10x; the basket
// <= 15x), the median latency at one connection (target < 5 ms at 2,000 products) and its
// growth from 2,000 to 20,000 products (target <= 3x).
//
// Usage: bench_sample [seconds] [port] [rounds] [page] [host...]
// With `page`, only the pages whose name holds it run (to profile one alone: the hosts'
// process ids are on standard error). Each `host` is "NAME [VARIABLE=VALUE]...": a host
// program started with those variables added to its environment (an allocator preloaded,
// malloc tunables); the hosts run side by side and take turns on each page. Without one,
// the host runs as installed. nginx listens on `port`; the hosts on the next free ports.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "bench/WebPeers.h"
#include "bench/sample/ShopHost.h"

namespace fs = std::filesystem;
using Brenmoor::Bench::FileContents;
using Brenmoor::Bench::FirstVisit;
using Brenmoor::Bench::ShopHost;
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

// A way to run the host program: its name and the variables added to its environment.
struct HostKind {
    std::string name;
    std::vector<std::string> environment;
};

// One server's runs of a page: wrk's rate with kConnections, and one connection's latency.
struct Runs {
    std::vector<WrkResult> rate{}, alone{};
};

struct Page {
    const char* name;
    std::string path;           // below /shop/
    std::string file;           // its saved output, served by nginx
    std::string expected;       // a text the page shows when it worked
    bool signedIn;              // visited in the session of a customer who signed in
    double target;              // of the time per request against nginx's
    std::vector<Runs> hosts{};  // one per host kind, in their order
    Runs nginx{};
};

// A running host and the sessions wrk keeps: a guest's, and a generated customer's.
struct Served {
    std::unique_ptr<ShopHost> host;
    std::string base;  // the shop's address
    std::string guest, shopper;
};

// The form token of the session a saved page was shown in ("" when it has no form).
std::string FormTokenOf(const fs::path& page) {
    static const std::string kField = "name=\"FormToken\" value=\"";
    const std::string text = FileContents(page);
    const std::size_t at = text.find(kField);
    return at == std::string::npos ? "" : text.substr(at + kField.size(), 32);
}

// "NAME [VARIABLE=VALUE]..." split at its blanks.
HostKind ParseHostKind(const std::string& argument) {
    std::istringstream words(argument);
    HostKind kind;
    words >> kind.name;
    for (std::string variable; words >> variable;) kind.environment.push_back(variable);
    return kind;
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

std::vector<Page> ShopPages(const DataSet& data, const std::string& only, std::size_t hosts) {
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
    for (Page& page : pages) page.hosts.resize(hosts);
    return pages;
}

// Starts a host of each kind over a copy of `data`, each in a folder of its own in
// `scratch`, and opens the two sessions in each; empty when one did not start.
std::vector<Served> StartHosts(const DataSet& data, const fs::path& scratch, int port,
                               const std::vector<HostKind>& kinds) {
    std::vector<Served> hosts;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        Served served;
        served.host = std::make_unique<ShopHost>(
            scratch / ("host" + std::to_string(k)), fs::path(data.folder) / "shop",
            static_cast<std::uint16_t>(port + 1), kinds[k].environment);
        if (served.host->port() == 0) return {};
        std::fprintf(stderr, "%s, host %s: process %d, port %d\n", data.name, kinds[k].name.c_str(),
                     static_cast<int>(served.host->pid()), served.host->port());
        served.base = "http://127.0.0.1:" + std::to_string(served.host->port()) + "/shop/";
        const fs::path visits = scratch / ("visits" + std::to_string(k));
        fs::create_directories(visits);
        served.guest = FirstVisit(served.base + "default.asp", visits / "visit.html");
        const std::string signIn = FirstVisit(served.base + "login.asp", visits / "login.html");
        // Signing in renews the session: the customer's is the one the sign-in hands back.
        served.shopper = FirstVisit(
            served.base + "login.asp", visits / "signed-in.html", signIn,
            "user=shopper1&password=Bench-1&FormToken=" + FormTokenOf(visits / "login.html"));
        hosts.push_back(std::move(served));
    }
    return hosts;
}

// Visits each page once on every host into `saved` (the first host's output, which nginx
// serves) or the host's visits folder; false when a page did not show what it should.
bool PagesShown(const DataSet& data, const fs::path& scratch, const fs::path& saved,
                const std::vector<Served>& hosts, const std::vector<Page>& shop) {
    for (const Page& page : shop) {
        for (std::size_t k = 0; k < hosts.size(); ++k) {
            const fs::path out =
                (k == 0 ? saved : scratch / ("visits" + std::to_string(k))) / page.file;
            FirstVisit(hosts[k].base + page.path, out,
                       page.signedIn ? hosts[k].shopper : hosts[k].guest);
            if (FileContents(out).find(page.expected) == std::string::npos) {
                std::fprintf(stderr, "%s at %s did not show \"%s\":\n%s\n", page.path.c_str(),
                             data.name, page.expected.c_str(), FileContents(out).c_str());
                return false;
            }
        }
    }
    return true;
}

// Measures the shop's pages on a host of each kind over copies of `data` in `scratch`;
// false when a host did not start or a page did not show what it should.
bool MeasureShop(const DataSet& data, const fs::path& scratch, int port, int seconds, int rounds,
                 const std::vector<HostKind>& kinds, std::vector<Page>& shop) {
    const fs::path saved = scratch / "static";
    fs::create_directories(saved);
    const std::vector<Served> hosts = StartHosts(data, scratch, port, kinds);
    if (hosts.empty() || !PagesShown(data, scratch, saved, hosts, shop)) return false;
    // Each page, its peer and the hosts take turns, so that a change in the machine's load
    // between them weighs on all of them.
    const Brenmoor::Bench::Nginx peer(saved, port, scratch / "nginx");
    const std::string nginx = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (int round = 0; round < rounds; ++round) {
        for (Page& page : shop) {
            for (std::size_t k = 0; k < hosts.size(); ++k) {
                const std::string url = hosts[k].base + page.path;
                const std::string& cookie = page.signedIn ? hosts[k].shopper : hosts[k].guest;
                // The requests a run left unanswered (a slow page's) are answered first, one
                // at a time: a visit before each run waits for them.
                const auto host = [&](int connections) {
                    FirstVisit(url, scratch / "drain.html", cookie);
                    return Wrk(url, connections, seconds, cookie);
                };
                page.hosts[k].rate.push_back(host(kConnections));
                page.hosts[k].alone.push_back(host(1));
            }
            page.nginx.rate.push_back(Wrk(nginx + page.file, kConnections, seconds));
            page.nginx.alone.push_back(Wrk(nginx + page.file, 1, seconds));
        }
    }
    return true;
}

// Prints one data set's figures; false when a figure could not be measured.
bool Print(const DataSet& data, const std::vector<HostKind>& kinds, const std::vector<Page>& shop,
           bool latencyTarget) {
    std::printf("%s\n", data.name);
    bool measured = true;
    for (const Page& page : shop) {
        const double nginx = Median(page.nginx.rate, &WrkResult::requestsPerSecond);
        const double nginxP50 = Median(page.nginx.alone, &WrkResult::p50Ms);
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const double host = Median(page.hosts[k].rate, &WrkResult::requestsPerSecond);
            const double p50 = Median(page.hosts[k].alone, &WrkResult::p50Ms);
            std::printf(
                "  %-19s %-12s %8.0f requests/s, nginx %8.0f: %6.1fx the time per request "
                "(target <= %.0fx)\n",
                k == 0 ? page.name : "", kinds[k].name.c_str(), host, nginx,
                host > 0 ? nginx / host : 0, page.target);
            std::printf("  %-19s %-12s one connection p50 %8.3f ms (nginx %.3f ms)%s\n", "",
                        kinds[k].name.c_str(), p50, nginxP50,
                        latencyTarget ? " (target < 5 ms)" : "");
            measured = measured && host > 0 && p50 > 0;
        }
        measured = measured && nginx > 0 && nginxP50 > 0;
    }
    return measured;
}

void PrintGrowth(const std::vector<HostKind>& kinds, const std::vector<std::vector<Page>>& shops) {
    std::printf("growth of the one-connection p50 from %s to %s (target <= 3x)\n",
                kDataSets[0].name, kDataSets[1].name);
    for (std::size_t p = 0; p < shops[0].size(); ++p) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const double small = Median(shops[0][p].hosts[k].alone, &WrkResult::p50Ms);
            const double large = Median(shops[1][p].hosts[k].alone, &WrkResult::p50Ms);
            std::printf("  %-19s %-12s %6.1fx\n", k == 0 ? shops[0][p].name : "",
                        kinds[k].name.c_str(), small > 0 ? large / small : 0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int port = argc > 2 ? std::atoi(argv[2]) : 43100;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string only = argc > 4 ? argv[4] : "";
    std::vector<HostKind> kinds;
    for (int i = 5; i < argc; ++i) kinds.push_back(ParseHostKind(argv[i]));
    if (kinds.empty()) kinds.push_back({"host", {}});
    const Brenmoor::Testing::TestEnvironment env;
    std::vector<std::vector<Page>> shops;
    for (const DataSet& data : kDataSets) {
        shops.push_back(ShopPages(data, only, kinds.size()));
        const fs::path scratch = env / ("shop" + std::to_string(data.products));
        if (!MeasureShop(data, scratch, port, seconds, rounds, kinds, shops.back())) return 1;
    }

    std::printf(
        "wrk, %d connections and 1 connection, %d s each, median of %d rounds: the shop's "
        "pages through the host program against their output served static by nginx, "
        "taking turns\n",
        kConnections, seconds, rounds);
    bool measured = true;
    for (std::size_t d = 0; d < shops.size(); ++d)
        measured = Print(kDataSets[d], kinds, shops[d], d == 0) && measured;
    PrintGrowth(kinds, shops);
    return measured ? 0 : 1;
}
