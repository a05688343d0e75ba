// A synchronisation a page drives, end to end, against its peers in the same run.
//
// Download: a catalogue of 10,000 products (Store/Products, replaced) from the loopback
// test host, started by a page in headless Chromium through the host program's bridge
// and the control (the copy of the data folder, the transfer, the save into the copy,
// the swap, the browser clean, the Done event back to the page), timed in the page from
// StartSyncronisation to Done. Peer: the component (ISynchronise) replacing the same
// catalogue directly in this process, polled for its end. Target: <= 1.1x.
//
// Static pages: requests/s of a 4 KB static page of the host (new connection each, two
// client threads) during such synchronisations, against the same clients on the idle
// host for as long, the two taking turns. Target: >= 0.8x.
//
// Usage: bench_SyncControl_PageSync [runs [products]]   (default best of 5, 10000)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/Com/ComCall.h"
#include "SyncControl/PageRunTesting.h"
#include "Tidewell/CSynchronise.h"
#include "Tidewell/testdata/FlowsSetup.h"

namespace {

namespace fs = std::filesystem;
using namespace Brenmoor;
using namespace Brenmoor::SyncControl::Testing;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);  // the host and the browser go with this process
}

// The component replacing the catalogue in this process; ms, or fails the run.
double Direct(Tidewell::CSynchronise& sync, const std::u16string& model) {
    Platform::OwnedBstr client(u"Client"), server(model), object(u"Store/Products"), xpath;
    const auto start = Clock::now();
    if (FAILED(sync.ReplaceFromServer(client.Get(), server.Get(), object.Get(), VARIANT_TRUE,
                                      xpath.Get(), VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE)))
        Fail("the direct replacement did not start");
    // The worker hands some of its work to this thread: its queue is kept moving.
    LONG busy = 1;
    for (sync.get_IsBusy(&busy); busy != 0; sync.get_IsBusy(&busy)) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
    const double took = Ms(Clock::now() - start);
    LONG code = 0;
    sync.get_ErrorCode(&code);
    sync.ProgressReset();
    if (code != 0) Fail("the direct replacement failed: " + std::to_string(code));
    return took;
}

// One run the page starts and times (ms); fails the run unless it ended with Done.
double ThroughPage(PageBrowser& browser) {
    browser.Evaluate(
        "events = []; ctl.ClearActions();"
        "ctl.AddAction('catalogue', 1, 'Store/Products', '', false, false, true, '');"
        "window.took = undefined; window.began = performance.now();"
        "ctl_Done = function () { window.took = performance.now() - began; };"
        "ctl.StartSyncronisation();");
    if (!browser.WaitFor("window.took !== undefined || events.some(function (e) {"
                         " return /^(Fail|Error|Cancel)/.test(e); })",
                         std::chrono::minutes(2)))
        Fail("the page's run did not end");
    const json took = browser.Evaluate("window.took === undefined ? events : window.took");
    if (!took.is_number()) Fail("the page's run failed: " + took.dump());
    return took.get<double>();
}

// Clients fetching a static page as fast as the host answers.
class StaticClients {
public:
    StaticClients(std::uint16_t port, int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, port] {
                while (!stop_) {
                    const std::string reply = Testing::WebServer::Get(port, "/shop/static.htm");
                    if (Testing::WebServer::StatusOf(reply) == 200) ++served_;
                }
            });
    }
    ~StaticClients() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    long Served() const { return served_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> served_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int products = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const std::string model = "Catalogue" + std::to_string(products);

    Testing::TestEnvironment env;
    const fs::path root = env.dir().path();
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    fs::copy(fs::path(SHOP_DATA) / "shop", root / "shop", fs::copy_options::recursive);
    Tidewell::Testing::WriteCatalogueReply(root / "fixtures", model, 1, products, "5");
    Testing::TestHostProcess testHost(false, (root / "fixtures").string());
    if (testHost.port() == 0) Fail("the test host did not start");
    if (!WriteSyncCopyModel(root)) Fail("the sync model was not written");
    Platform::ImportRegistryText(SyncCopyRegistryText(root, testHost.port(), model));
    for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY})
        if (Testing::RunProgram(REGSVR, {"-s", library}) != 0)
            Fail(std::string("cannot register ") + library);
    std::string detail;
    if (!RegisterControlComponents(detail)) Fail(detail);
    const fs::path pages = InstallHost(root);
    if (pages.empty()) Fail("the host's servers were not registered");
    std::ofstream(pages / "sync.htm") << ControlPage();
    std::ofstream(pages / "static.htm")
        << "<html><body><p>" << std::string(4000, 'x') << "</p></body></html>";

    HostProgram host(root / "host-errors.txt");
    if (host.port() == 0) Fail("the host did not start: " + host.Errors());
    PageBrowser browser;
    if (!browser.Navigate(host.Url("shop/sync.htm"))) Fail("the page did not load");
    browser.Evaluate("ctl.Init('shop')");

    CoInitialize(nullptr);
    double page = 1e300, direct = 1e300;
    {
        Platform::ComPtr<Tidewell::CSynchronise> sync(new Tidewell::CSynchronise());
        Platform::OwnedBstr server(u"127.0.0.1"), application(u"sync/server.asp");
        sync->put_HostServer(server.Get());
        sync->put_HostApplication(application.Get());
        sync->put_HostPort(testHost.port());
        const std::u16string wide = Platform::Utf8ToWide(model);
        Direct(*sync, wide);  // both sides now replace N products with N
        for (int i = 0; i < runs; ++i) {
            page = std::min(page, ThroughPage(browser));
            direct = std::min(direct, Direct(*sync, wide));
        }
    }
    CoUninitialize();
    std::printf("download of %d products (replace), best of %d:\n", products, runs);
    std::printf("  page, bridge, control   %9.1f ms\n", page);
    std::printf("  ISynchronise directly   %9.1f ms\n", direct);
    std::printf("  ratio                   %9.2fx   (target <= 1.1x)\n", page / direct);
    std::fflush(stdout);

    // Static pages: a synchronisation, then the idle host for as long, taking turns so that
    // a change in the machine's load falls on both.
    double idle = 0, busy = 0;
    {
        StaticClients clients(host.port(), 2);
        long servedBusy = 0, servedIdle = 0;
        double spentBusy = 0, spentIdle = 0;
        for (int i = 0; i < runs; ++i) {
            long first = clients.Served();
            auto began = Clock::now();
            ThroughPage(browser);
            const auto took = Clock::now() - began;
            servedBusy += clients.Served() - first;
            spentBusy += Ms(took);
            first = clients.Served();
            began = Clock::now();
            std::this_thread::sleep_for(took);
            servedIdle += clients.Served() - first;
            spentIdle += Ms(Clock::now() - began);
        }
        busy = servedBusy / (spentBusy / 1000);
        idle = servedIdle / (spentIdle / 1000);
    }
    std::printf("static 4 KB page, 2 clients, new connection each:\n");
    std::printf("  idle host               %9.0f pages/s\n", idle);
    std::printf("  during synchronisations %9.0f pages/s\n", busy);
    std::printf("  ratio                   %9.2fx   (target >= 0.8x)\n", busy / idle);
    return 0;
}
