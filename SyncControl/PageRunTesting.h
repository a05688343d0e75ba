// Tests and benchmarks only: synchronisations driven from a page in a real browser, as
// the customer's PC runs them (header only).
//
// HostProgram: the built runtime host program in a process of its own, its standard
// error (tray line, message boxes) in a file; it serves once its tray line names the
// port. Stop ends it as the launcher does; the fixture kills it, which is quicker.
// PageBrowser (the browser tests' own, Platform/Browser/BrowserTesting.h): headless
// Chromium on one page.
// ControlPage: a page of the application with the control's shim and an <object> "ctl",
// each of its events recorded in the page's array `events` as "Name(arg, arg...)".
//
// SyncCopyTest: the flows' fixture (a scratch copy of the sample shop's table files as
// the master "shop", the local model Client, the data access server, the business
// objects and the table store registered, the suite's loopback test host) with the sync
// copy "shop_Sync" and its model ClientSync, the control's components registered, and
// the application "shop" pointed at the test host, downloads coming from its model
// Catalogue. PageRunTest adds the host program serving the application's pages from
// C:\Shop (pages_) and a browser. Both leave the control's log in env_/logs. Benchmarks
// put the same together from the set-up functions.
//
// The test target defines the paths and libraries (SyncControl/CMakeLists.txt: the real
// runs).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "Platform/Windows/Window.h"
#include "SyncControl/ControlTesting.h"
#include "Tidewell/testdata/FlowsTesting.h"
#include "ZORRuntime/RuntimeHostTesting.h"

namespace Brenmoor::SyncControl::Testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// ---- The host program ----------------------------------------------------------------

class HostProgram {
public:
    // Starts the program with `argument` (such as "/vdir:shop") and waits (bounded) for
    // it to serve; port() is 0 when it did not.
    explicit HostProgram(fs::path errors, const std::string& argument = "")
        : errors_(std::move(errors)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its host along
            if (std::freopen(errors_.c_str(), "a", stderr) == nullptr) ::_exit(126);
            ::execl(ZORRUNTIME_PROGRAM, ZORRUNTIME_PROGRAM, argument.c_str(), nullptr);
            ::_exit(127);
        }
        // A test beside this one may hold the port asked for: the tray line tells.
        const std::string tray = "Brenmoor Runtime: http://localhost:";
        Brenmoor::Testing::WaitUntil([&] {
            const std::string errors = Errors();
            const std::size_t at = errors.find(tray);
            if (at != std::string::npos)
                port_ = static_cast<std::uint16_t>(std::stoi(errors.substr(at + tray.size())));
            return port_ != 0;
        });
    }
    ~HostProgram() { Kill(); }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    std::uint16_t port() const { return port_; }
    // The address of `path` ("shop/page.htm") on the host.
    std::string Url(const std::string& path) const {
        return "http://localhost:" + std::to_string(port_) + "/" + path;
    }
    std::string Errors() const {
        std::ifstream in(errors_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Ends the host as the launcher does (its web server takes a few seconds to stop);
    // killed when it did not end within the patience. Its exit code (-1000 when it was
    // killed or had ended already).
    int Stop() {
        if (pid_ <= 0) return -1000;
        if (HWND window = FindWindowW(u"ZORRuntime", nullptr))
            PostMessageW(window, WM_DESTROY, 0, 0);
        int status = 0;
        pid_t ended = 0;
        Brenmoor::Testing::WaitUntil(
            [&] { return (ended = ::waitpid(pid_, &status, WNOHANG)) != 0; });
        if (ended == 0) Kill();
        pid_ = -1;
        return ended > 0 && WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status))
                                              : -1000;
    }
    // Ends the host at once (the host's own tests check its orderly end).
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    fs::path errors_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// ---- The browser ---------------------------------------------------------------------

using Brenmoor::Testing::PageBrowser;

// A page with the control as "ctl" and `body` after it (HTML). Its events are recorded
// in `events`; call the control from evaluated expressions once the page loaded.
inline std::string ControlPage(const std::string& body = "") {
    return R"page(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/.control/control.js"></script></head><body>
<object id="ctl" classid="clsid:A19DBF95-DC79-478A-80D2-9CE08BCB3361"></object>
<script>
var events = [];
["DblClick", "Click", "Message", "Error", "Done", "Cancel", "FirstRun", "Checksum", "Fail"]
  .forEach(function (name) {
    window["ctl_" + name] = function () {
      var args = Array.prototype.slice.call(arguments);
      events.push(name + (args.length ? "(" + args.join(", ") + ")" : ""));
    };
  });
</script>
)page" + body +
           "\n</body></html>";
}

// ---- The set-up ---------------------------------------------------------------------

// The flows' registry over `env` (its shop and revisions), the sync copy "shop_Sync"
// with its model ClientSync (WriteSyncCopyModel), the control's log in env/logs and
// the application "shop" pointed at the test host on `hostPort`, downloading from the
// server model `serverModel`.
inline std::string SyncCopyRegistryText(const fs::path& env, int hostPort,
                                        const std::string& serverModel = "Catalogue") {
    const auto text = [](const fs::path& p) { return RegText(p.string()); };
    return Tidewell::Testing::FlowRegistryText(env / "shop", env / "revisions") +
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
           "\"EventLogPath\"=\"" +
           text(env / "logs") +
           "\"\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\ClientSync]\n"
           "\"RepositoryPath\"=\"" +
           text(env / "models") +
           "\"\n\"RepositoryFile\"=\"synccopy.xml\"\n"
           "\"StreamRepository\"=\"" +
           text(env / "revisions") +
           "\"\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
           "\"shop_Sync\"=\"" +
           text(env / "shop_Sync") +
           "\"\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\shop]\n"
           "\"HostServer\"=\"127.0.0.1\"\n"
           "\"HostPort\"=\"" +
           std::to_string(hostPort) +
           "\"\n"
           "\"HostApplication\"=\"sync/server.asp\"\n"
           "\"Client_Revision_Schema\"=\"ClientSync\"\n"
           "\"Server_Revision_Schema\"=\"" +
           serverModel +
           "\"\n"
           "\"Update_Poll_Interval\"=\"20\"\n";
}

// The flows' model Client again as ClientSync, on the sync copy's container, in
// env/models; false when the model's text is not as expected.
inline bool WriteSyncCopyModel(const fs::path& env) {
    std::ifstream in(fs::path(TIDEWELL_TESTDATA) / "sync.xml", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"<model name=\"Client\">",
                                              "<model name=\"ClientSync\">"},
          {"connectionstring=\"shop\"", "connectionstring=\"shop_Sync\""}}) {
        const size_t at = text.find(from);
        if (at == std::string::npos) return false;
        text.replace(at, from.size(), to);
    }
    fs::create_directories(env / "models");
    fs::create_directories(env / "logs");
    std::ofstream(env / "models" / "synccopy.xml", std::ios::binary) << text;
    return true;
}

// Registers the control's components and the request class it creates; false (with
// the reason in `detail`) when one fails.
inline bool RegisterControlComponents(std::string& detail) {
    for (const std::string& library : ControlLibraries())
        if (Platform::CallServerRegistration(library, false, &detail) != S_OK) return false;
    return Platform::RegisterXmlHttpClass() == S_OK;
}

// Registers the host program's web server and event log and the application "shop"
// on C:\Shop with the start page default.htm; the native folder of C:\Shop, or an
// empty path when a registration failed.
inline fs::path InstallHost(const fs::path& env) {
    if (Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, nullptr) != S_OK ||
        Platform::CallServerRegistration(ZOREVENTLOG_LIBRARY, false, nullptr) != S_OK)
        return {};
    return Brenmoor::Testing::ImportShopSettings(env / "drives",
                                                 Brenmoor::Testing::WebServer::FreePort(),
                                                 "\"HTTPServer_Start_Url\"=\"default.htm\"\n");
}

// Value lines replacing settings of the application "shop" (as "\"Name\"=\"text\"").
inline void SetApplicationValues(const std::string& lines) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\"
        "Applications\\shop]\n" +
        lines + "\n");
}

// ---- The fixtures --------------------------------------------------------------------

class SyncCopyTest : public Tidewell::Testing::FlowTest {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (env_ / "cache").c_str(), 1);  // browser profiles
        ASSERT_TRUE(WriteSyncCopyModel(env_.dir().path()));
        FlowTest::SetUp();
        std::string detail;
        ASSERT_TRUE(RegisterControlComponents(detail)) << detail;
    }
    // Derived fixtures add their keys.
    std::string RegistryText() const override {
        return SyncCopyRegistryText(env_.dir().path(), host_->port());
    }

    std::string LogText() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(env_ / "logs")) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    // The event log's warnings of settings a page was refused writing, in order (its daily
    // file lies beside the sync logs).
    std::vector<std::string> RefusalWarnings() const {
        std::vector<std::string> logged;
        for (const auto& entry : fs::directory_iterator(env_ / "logs")) {
            if (entry.path().filename().string().starts_with("Sync")) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("was refused writing") != std::string::npos) logged.push_back(line);
        }
        return logged;
    }

    // A run of a control of the application "shop", made on a thread of its own: `drive`
    // queues and starts the run there and names the event that ends it ("" when it started
    // none). Returns the events up to that one; the control is gone when it returns.
    std::vector<std::string> RunControl(
        const std::function<std::string(SyncControl::Control&)>& drive) {
        ComPtr<EventRecorder> recorder(new EventRecorder());
        LoopThread loop;
        ComPtr<CTidewellControl> control;
        std::string last;
        loop.Run([&] {
            control = NewControl(recorder.Get());
            SyncControl::Control& c = control->Behaviour();
            c.Init(u"shop");
            c.ClearActions();
            last = drive(c);
        });
        if (!last.empty()) {
            EXPECT_TRUE(recorder->WaitFor(last))
                << ::testing::PrintToString(recorder->Events()) << LogText();
        }
        loop.Run([&] { control = nullptr; });
        return recorder->Events();
    }
};

class PageRunTest : public SyncCopyTest {
protected:
    void SetUp() override {
        ::unsetenv("DISPLAY");  // headless
        ::unsetenv("WAYLAND_DISPLAY");
        SyncCopyTest::SetUp();
        if (HasFatalFailure()) return;
        pages_ = InstallHost(env_.dir().path());
        ASSERT_FALSE(pages_.empty());
        program_ = std::make_unique<HostProgram>(env_ / "host-errors.txt");
        ASSERT_NE(program_->port(), 0) << program_->Errors();
        browser_ = std::make_unique<PageBrowser>();
    }
    void TearDown() override {
        browser_.reset();
        program_.reset();
        SyncCopyTest::TearDown();
        EXPECT_TRUE(Brenmoor::Testing::NoProcessesMentioning(Platform::BrowserProfileRoot()))
            << "a browser outlived its test";
    }

    // Writes a page of the application ("name" relative to C:\Shop).
    void WritePage(const std::string& name, const std::string& text) const {
        fs::create_directories((pages_ / name).parent_path());
        std::ofstream(pages_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    // Opens a page of the application in the browser; the test fails when it did not load.
    void Open(const std::string& name) {
        ASSERT_TRUE(browser_->Navigate(program_->Url("shop/" + name))) << name;
    }
    json Evaluate(const std::string& expression) { return browser_->Evaluate(expression); }
    bool WaitFor(const std::string& condition,
                 std::chrono::milliseconds timeout = Brenmoor::Testing::kPatience) {
        return browser_->WaitFor(condition, timeout);
    }
    // The page's recorded events.
    std::vector<std::string> Events() { return Evaluate("events").get<std::vector<std::string>>(); }

    fs::path pages_;
    std::unique_ptr<HostProgram> program_;
    std::unique_ptr<PageBrowser> browser_;
};

}  // namespace Brenmoor::SyncControl::Testing
