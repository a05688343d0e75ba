// Open-to-load: ZORBrowser.BrowserWindow's open until the page's load event, against a
// bare headless browser started with the same flags on the same page, in one run.
//
// The page reports its own load (its onload handler requests /loaded), so both sides
// are timed by the same server clock: from just before open (or the bare start) to
// that request. Each run starts on an empty profile and the page is not cacheable, so
// neither side reuses the other's state. The first run of each side is cold (the
// browser's files are read from disk) and printed apart, not counted (bench/Timing.h).
// Usage: bench_ZORBrowser [runs] (default 5).

#include <civetweb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/OwnerQueue.h"
#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Text/Text.h"
#include "ZORBrowser/IBrowserWindow.h"
#include "bench/Timing.h"

using namespace Brenmoor::Platform;
using Brenmoor::Bench::Clock;
using Brenmoor::Bench::Median;

namespace {

// Serves the page and notes when its load was reported.
class Server {
public:
    Server() {
        mg_init_library(0);
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
        context_ = mg_start(nullptr, this, options);
        mg_set_request_handler(context_, "/", &Server::Handle, this);
        mg_server_port ports[1];
        mg_get_server_ports(context_, 1, ports);
        port_ = ports[0].port;
    }
    ~Server() { mg_stop(context_); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        loaded_ = false;
    }
    // The moment the load was reported; false after 60 s.
    bool WaitLoaded(Clock::time_point* at) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return loaded_; }))
            return false;
        *at = loadedAt_;
        return true;
    }

private:
    static int Handle(mg_connection* connection, void* self) {
        auto* server = static_cast<Server*>(self);
        const std::string path = mg_get_request_info(connection)->local_uri;
        if (path == "/loaded") {
            std::lock_guard<std::mutex> lock(server->mutex_);
            server->loaded_ = true;
            server->loadedAt_ = Clock::now();
            server->changed_.notify_all();
        }
        const std::string body =
            "<html><body onload=\"fetch('/loaded')\"><h1>Shop</h1><p>A start "
            "page.</p></body></html>";
        mg_printf(connection,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                  "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                  body.size(), body.c_str());
        return 200;
    }

    mg_context* context_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool loaded_ = false;
    Clock::time_point loadedAt_;
};

double OpenThroughWindow(Server& server) {
    std::filesystem::remove_all(BrowserProfileRoot());
    CLSID clsid;
    CLSIDFromProgID(kBrowserWindowProgId, &clsid);
    ComPtr<IBrowserWindow> window;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBrowserWindow,
                                window.ReleaseAndGetVoidAddress()))) {
        std::fprintf(stderr, "cannot create the window component\n");
        std::exit(1);
    }
    server.Arm();
    BSTR url = SysAllocString(Utf8ToWide(server.Url()).c_str());
    const auto start = Clock::now();
    HRESULT hr = window->open(url, VARIANT_FALSE);
    SysFreeString(url);
    Clock::time_point loaded;
    if (FAILED(hr) || !server.WaitLoaded(&loaded)) {
        std::fprintf(stderr, "the window did not load its page\n");
        std::exit(1);
    }
    window->close();
    return std::chrono::duration<double, std::milli>(loaded - start).count();
}

double OpenBare(Server& server, const std::string& profile) {
    std::filesystem::remove_all(profile);
    ChromiumOptions options(profile);
    options.startUrl = server.Url();
    server.Arm();
    const auto start = Clock::now();
    ChromiumProcess browser(options);
    Clock::time_point loaded;
    if (!server.WaitLoaded(&loaded)) {
        std::fprintf(stderr, "the bare browser did not load its page\n");
        std::exit(1);
    }
    browser.Quit();
    return std::chrono::duration<double, std::milli>(loaded - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char scratch[] = "/tmp/bench_ZORBrowser-XXXXXX";
    if (!::mkdtemp(scratch)) return 1;
    const std::string root = scratch;
    ::setenv("BRENMOOR_REGISTRY", (root + "/registry").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const char* folder : {"/registry", "/cache", "/run"}) {
        std::filesystem::create_directories(root + folder);
    }
    CoInitialize(nullptr);
    std::string detail;
    if (FAILED(CallServerRegistration(ZORBROWSER_LIBRARY, false, &detail)) ||
        FAILED(RegisterWebBrowserClass())) {
        std::fprintf(stderr, "registration failed: %s\n", detail.c_str());
        return 1;
    }
    Server server;
    std::vector<double> ours, bare;
    for (int i = 0; i <= runs; ++i) {
        const double window = OpenThroughWindow(server), alone = OpenBare(server, root + "/bare");
        if (i == 0) {
            std::printf(
                "cold run (not counted): window open %.0f ms, bare chromium --headless "
                "%.0f ms\n",
                window, alone);
            continue;
        }
        ours.push_back(window);
        bare.push_back(alone);
        std::printf("run %d: window open %.0f ms, bare chromium --headless %.0f ms\n", i, window,
                    alone);
    }
    const double a = Median(ours), b = Median(bare);
    std::printf(
        "open to load (median of %d): ZORBrowser %.0f ms, bare chromium --headless %.0f ms, "
        "ratio %.2fx (target <= 1.2x)\n",
        runs, a, b, a / b);
    CoUninitialize();
    std::filesystem::remove_all(root);
    return 0;
}
