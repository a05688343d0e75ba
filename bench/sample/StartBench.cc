// bench_sample_start: the sample shop started as a user starts it (ZORLauncher /vdir:shop:
// the runtime host, which opens its browser on the shop's start page) and ended as
// scripts/run ends it at Ctrl-C (SIGTERM to the host), against the browser alone (the same
// program, flags and app window) opening the same page, served by the host without a
// browser, and ended by SIGTERM; all in one run. The page's load event is seen by a request
// it makes to a loopback port of this program's (both sides load the same page).
//
// Prints medians (bench/Timing.h): start to page loaded, and SIGTERM to every process ended
// (the host and every process of its browser, found by their command lines), idle, during
// a page load (the start page redirected to a loopback port that never answers) and while
// its browser starts (a browser program that never answers). Each against the browser
// alone's; target: every end within 1 s of SIGTERM. A run that does not load or end within
// a minute fails the benchmark (exit status 1).
//
// Usage: bench_sample_start [runs]   (timed runs after the cold one; default 5)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/ListenerTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/StandInBrowser.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "bench/Timing.h"
#include "bench/WebPeers.h"
#include "bench/sample/ShopHost.h"

namespace {

namespace fs = std::filesystem;
using Brenmoor::Bench::FileContents;
using Brenmoor::Bench::MedianOfRuns;
using Brenmoor::Testing::LoopbackListener;
using Brenmoor::Testing::ProcessesMentioning;
using Brenmoor::Testing::ProcessesWith;
using Brenmoor::Testing::WaitUntil;

constexpr std::chrono::minutes kDeadline{1};

// The shop installed into the scratch folder as a customer's machine has it.
class Shop {
public:
    explicit Shop(const fs::path& scratch)
        : scratch_(scratch), pages_(scratch / "drives/c/Brenmoor/Shop/www") {
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The chain's host: the discard port (the start page never synchronises).
        installed_ =
            Brenmoor::Testing::RunProgram(
                "/bin/bash", {SHOP_PREPARE, BUILD_DIR, scratch.string(), "9",
                              std::to_string(Brenmoor::Testing::WebServer::FreePort())}) == 0;
        startPage_ = FileContents(pages_ / "default.asp");
    }
    bool Installed() const { return installed_; }
    std::string Program() const {
        return (scratch_ / "drives/c/Brenmoor/Shop/Marlo5/ZORRuntime").string();
    }
    std::string Profiles() const { return Brenmoor::Platform::BrowserProfileRoot(); }

    // The start page: the shop's own, followed by `tail`.
    void SetStartPage(const std::string& tail, bool keepTheShops = true) const {
        std::ofstream(pages_ / "default.asp", std::ios::trunc)
            << (keepTheShops ? startPage_ : "") << tail;
    }

    // As a user starts it; the host then opens its browser.
    bool Launch() const { return std::system(ZORLAUNCHER_PROGRAM " /vdir:shop 2>/dev/null") == 0; }
    // The host without an application: it opens no browser. Its address, or "" when it
    // named none in time.
    std::string Serve() const {
        const fs::path said = scratch_ / "host.err";
        fs::remove(said);
        const std::string command = "cd '" + (scratch_ / "drives/c/Brenmoor/Shop").string() +
                                    "' && '" + Program() + "' 2>'" + said.string() + "' &";
        if (std::system(command.c_str()) != 0) return "";
        std::uint16_t port = 0;
        WaitUntil([&] { return (port = Brenmoor::Bench::AnnouncedPort(said)) != 0; }, kDeadline);
        return port == 0 ? "" : "http://localhost:" + std::to_string(port) + "/shop/default.asp";
    }

    // SIGTERM to the host; true once it and every process of its browser ended.
    bool End() const {
        const std::vector<pid_t> hosts = ProcessesWith(Program());
        if (hosts.size() != 1) return false;
        ::kill(hosts[0], SIGTERM);
        return WaitUntil(
            [&] {
                return ProcessesMentioning(Program()) == 0 && ProcessesMentioning(Profiles()) == 0;
            },
            kDeadline);
    }

private:
    fs::path scratch_;
    fs::path pages_;
    std::string startPage_;
    bool installed_ = false;
};

// The browser alone, started as the host starts its own, on `url`.
class LoneBrowser {
public:
    explicit LoneBrowser(const fs::path& profile) : profile_(profile) {}

    bool Start(const std::string& url) {
        Brenmoor::Platform::ChromiumOptions options(profile_.string());
        options.startUrl = url;
        options.app = true;
        try {
            browser_ = std::make_unique<Brenmoor::Platform::ChromiumProcess>(options);
            return true;
        } catch (const std::exception& e) {
            std::printf("the browser did not start: %s\n", e.what());
            return false;
        }
    }
    // SIGTERM to the browser; true once every process of it ended.
    bool End() {
        ::kill(browser_->Pid(), SIGTERM);
        const bool ended =
            WaitUntil([&] { return ProcessesMentioning(profile_.string()) == 0; }, kDeadline);
        browser_.reset();  // reaps it
        return ended;
    }

private:
    fs::path profile_;
    std::unique_ptr<Brenmoor::Platform::ChromiumProcess> browser_;
};

void Print(const char* what, const std::optional<double>& ours, const std::optional<double>& peer) {
    if (!ours || !peer) return;
    std::printf("%-44s %8.0f ms  browser alone %6.0f ms  %5.2fx\n", what, *ours, *peer,
                *ours / *peer);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) {
        std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
        return 2;
    }
    Brenmoor::Testing::TestEnvironment environment;
    const Shop shop(environment.dir().path());
    if (!shop.Installed()) {
        std::printf("the shop could not be installed\n");
        return 1;
    }
    LoopbackListener beacon;
    const std::string onLoad = "<script>addEventListener('load', () => { new Image().src = '" +
                               beacon.Url("/loaded") + "'; });</script>";
    const auto launch = [&] {
        beacon.Clear();
        return shop.Launch() && beacon.Wait(true, kDeadline);
    };
    const auto end = [&] { return shop.End(); };

    shop.SetStartPage(onLoad);
    const std::optional<double> start = MedianOfRuns(runs, launch, {}, end);
    const std::optional<double> idle = MedianOfRuns(runs, end, launch);

    // The start page sends the browser on to a page that never comes.
    LoopbackListener never;
    shop.SetStartPage("<% Response.Redirect('" + never.Url("/never") + "'); %>", false);
    const std::optional<double> loading = MedianOfRuns(runs, end, [&] {
        never.Clear();
        return shop.Launch() && never.Wait(false, kDeadline);
    });

    const std::optional<double> starting = [&] {
        // A browser program that takes the protocol's commands and answers none.
        const Brenmoor::Testing::StandInBrowser mute(environment / "mute-browser", R"(
    *) touch "$profile/asked";;)");
        const fs::path asked = Brenmoor::Platform::ProfileSlotDir(0) + "/asked";
        return MedianOfRuns(runs, end, [&] {
            fs::remove(asked);
            return shop.Launch() && WaitUntil([&] { return fs::exists(asked); }, kDeadline);
        });
    }();

    // The peer: the same page from the host without a browser, in the browser alone.
    shop.SetStartPage(onLoad);
    const std::string url = shop.Serve();
    if (url.empty()) {
        std::printf("the host without a browser did not start\n");
        return 1;
    }
    LoneBrowser alone(environment / "alone");
    const auto open = [&] {
        beacon.Clear();
        return alone.Start(url) && beacon.Wait(true, kDeadline);
    };
    const std::optional<double> aloneStart =
        MedianOfRuns(runs, open, {}, [&] { return alone.End(); });
    const std::optional<double> aloneEnd = MedianOfRuns(
        runs, [&] { return alone.End(); }, open);
    const bool served = shop.End();

    if (!start || !idle || !loading || !starting || !aloneStart || !aloneEnd || !served) {
        std::printf("a run did not load or end within a minute\n");
        return 1;
    }
    std::printf("medians of %d runs\n", runs);
    Print("start to page loaded", start, aloneStart);
    Print("SIGTERM to every process ended: idle", idle, aloneEnd);
    Print("SIGTERM to every process ended: page load", loading, aloneEnd);
    Print("SIGTERM to every process ended: browser start", starting, aloneEnd);
    std::printf("target: every end within 1000 ms\n");
    return 0;
}
