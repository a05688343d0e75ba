// Tests only: the sample shop run the way scripts/run runs it, and a headless browser of
// the test's own that shops in it.
//
// Each test gets a scratch folder (BrowserTestEnvironment: registry, drives, runtime and
// browser-profile folders of its own), the sample host on a free loopback port, the shop
// installed by sample/shop/prepare, and the runtime host started by ZORLauncher
// /vdir:shop on a free port; the host opens its own start window too, as it would for a
// customer. The test's browser is a 1280x800 page driven over the protocol client.
// Waits are long (kPatience): on a machine busy with other tests, a browser may take tens
// of seconds to start or answer, and a wait that ends early only makes a false failure.
// Shot() saves a PNG of the page in the build folder and checks that it is not blank.
// A test may instead take the steps itself (Install, then Launch after changing the
// installed pages) and end the host as Ctrl-C in scripts/run does (TerminateTheHost).
// TearDown ends the browser and the host (its destroy message) unless the test has (host_
// null), and the environment then checks that no browser outlived them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "Platform/Windows/Window.h"
#include "Plugins/Folio/Base64.h"
#include "sample/shop/e2e/PngCheck.h"

namespace Brenmoor::Testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The page size of every tab and picture.
inline const json kScreen = {
    {"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}};

// A file's bytes ("" when it cannot be read).
inline std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ShopRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Install());
        ASSERT_NO_FATAL_FAILURE(Launch());
        browser_ = std::make_unique<PageBrowser>(kPatience);
        tab_ = browser_->Session();
        Call("Emulation.setDeviceMetricsOverride", kScreen);
    }

    // The sample host started and the shop installed, its pages in Pages().
    void Install() {
        // The folder shows the last run of each test: its earlier shots go.
        fs::create_directories(ShotsFolder());
        for (const auto& entry : fs::directory_iterator(ShotsFolder()))
            if (entry.path().filename().string().rfind(ShotPrefix(), 0) == 0) fs::remove(entry);
        ASSERT_NE(sampleHost_.port(), 0) << "the sample host did not start";
        ASSERT_EQ(RunProgram("/bin/bash", {SHOP_PREPARE, BUILD_DIR, environment_.dir().path(),
                                           std::to_string(sampleHost_.port()),
                                           std::to_string(WebServer::FreePort())}),
                  0);
    }
    fs::path Pages() const { return environment_ / "drives/c/Brenmoor/Shop/www"; }
    // The installed host program, as its processes' command lines name it.
    fs::path HostProgram() const {
        return environment_ / "drives/c/Brenmoor/Shop/Marlo5/ZORRuntime";
    }

    // The runtime host started as the customer's shortcut starts it; it opens its browser.
    void Launch() {
        // The host searches on from the port it was given when that one is taken: the
        // port it serves on is the one its line on standard error names (a file, as the
        // detached host would hold a pipe open for its whole life).
        const fs::path said = environment_ / "host.err";
        const std::string launch =
            std::string("'" ZORLAUNCHER_PROGRAM "' /vdir:shop 2>'") + said.string() + "'";
        ASSERT_EQ(std::system(launch.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return (webPort_ = AnnouncedPort(said)) != 0; }))
            << "the runtime host named no address\n"
            << Logs();
        ASSERT_TRUE(WaitUntil([&] { return (host_ = FindWindowW(u"ZORRuntime", nullptr)); }));
    }

    void TearDown() override {
        browser_.reset();
        if (host_ != nullptr) {
            EXPECT_TRUE(PostMessageW(host_, WM_DESTROY, 0, 0));
            EXPECT_TRUE(WaitUntil([] { return FindWindowW(u"ZORRuntime", nullptr) == nullptr; }))
                << "the runtime host did not end";
        }
        // The host's browser goes with the host, in its own time.
        EXPECT_TRUE(NoProcessesMentioning(Platform::BrowserProfileRoot(), kPatience));
    }

    // Ends the test's browser, sends the host SIGTERM, and waits for the host and every
    // process of its browser to end (found by their command lines: the program, the
    // profile folder), as long as half the allowance of one call to the browser: a call
    // left waiting fails this.
    void TerminateTheHost() {
        browser_.reset();
        const std::vector<pid_t> hosts = ProcessesWith(HostProgram().string());
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_GT(ProcessesMentioning(Platform::BrowserProfileRoot()), 0);
        ASSERT_EQ(::kill(hosts[0], SIGTERM), 0);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ProcessesMentioning(HostProgram().string()) == 0 &&
                       ProcessesMentioning(Platform::BrowserProfileRoot()) == 0;
            },
            Platform::DevToolsClient::kDefaultTimeout / 2))
            << ProcessesMentioning(HostProgram().string()) << " host and "
            << ProcessesMentioning(Platform::BrowserProfileRoot()) << " browser processes left\n"
            << Logs();
        host_ = nullptr;  // nothing left for TearDown to end
    }

    Platform::DevToolsClient& Client() { return browser_->Client(); }
    // The tab the helpers drive (the browser's first unless UseTab chose another).
    const std::string& SessionId() const { return tab_; }
    json Call(std::string_view method, json params = json::object()) {
        return Client().Call(method, std::move(params), tab_, kPatience);
    }

    // A second tab of the same browser (same cookies, so the same shop session), ready
    // for UseTab; the first tab keeps its page.
    std::string NewTab() { return OpenTab({{"url", "about:blank"}}); }
    // A tab of a second browser, as another person at the same computer would open: it
    // shares no cookies with the first, so it has a shop session of its own. Ready for
    // UseTab; the first tab keeps its page.
    std::string NewBrowserTab() {
        const json context =
            Client().Call("Target.createBrowserContext", json::object(), "", kPatience);
        return OpenTab({{"url", "about:blank"}, {"browserContextId", context["browserContextId"]}});
    }
    // Brings the tab to the front (a background tab may paint no picture).
    void UseTab(const std::string& session) {
        tab_ = session;
        Call("Page.bringToFront");
    }
    const std::string& FirstTab() const { return browser_->Session(); }

    std::string ShopUrl(const std::string& page) const {
        return "http://127.0.0.1:" + std::to_string(webPort_) + "/shop/" + page;
    }

    // Loads `url` (a page of the shop when it has no scheme) and waits for it.
    void Open(const std::string& url) {
        const std::uint64_t mark = Client().EventMark();
        Call("Page.navigate", {{"url", url.find(':') == std::string::npos ? ShopUrl(url) : url}});
        WaitForLoad(mark, url);
    }

    // The value of a script expression in the page (a promise is awaited); fails the test
    // on an exception.
    json Evaluate(const std::string& expression) {
        const json reply = Call("Runtime.evaluate", {{"expression", kHelpers + expression},
                                                     {"returnByValue", true},
                                                     {"awaitPromise", true}});
        if (reply.contains("exceptionDetails")) {
            ADD_FAILURE() << expression << ": " << reply["exceptionDetails"].dump();
            return nullptr;
        }
        return reply["result"].value("value", json());
    }

    // Clicks the button (first) or link whose text is `text` and waits for the page it
    // leads to.
    void Click(const std::string& text) {
        const std::uint64_t mark = Client().EventMark();
        Evaluate("shopClick(" + json(text).dump() + ")");
        WaitForLoad(mark, text);
    }
    // Types `value` into the first field that `selector` names.
    void Fill(const std::string& selector, const std::string& value) {
        Evaluate("shopField(" + json(selector).dump() + ").value = " + json(value).dump());
    }
    void Check(const std::string& selector) {
        Evaluate("shopField(" + json(selector).dump() + ").checked = true");
    }
    // Signs in on the sign-in page with the name and password given.
    void SignIn(const std::string& user, const std::string& password) {
        Open("login.asp");
        Fill("input[name=user]", user);
        Fill("input[name=password]", password);
        Click("Sign in");
    }

    // Waits for a page to load after `mark` (an EventMark taken before the cause).
    void WaitForLoad(std::uint64_t mark, const std::string& what) {
        EXPECT_TRUE(Client().WaitForEvent("Page.loadEventFired", SessionId(), mark, kPatience))
            << "no page loaded after " << what;
    }

    // Loads the tab's page again, as the browser's reload does, and waits for it.
    void Reload() {
        const std::uint64_t mark = Client().EventMark();
        Call("Page.reload");
        WaitForLoad(mark, "the reload");
    }
    // Goes back one page in the tab's history and waits for it to load: a page that the
    // browser kept would be shown again without loading.
    void Back() {
        const std::uint64_t mark = Client().EventMark();
        // Run after the evaluation returns: a navigation during it would fail the call.
        Evaluate("setTimeout(() => history.back())");
        WaitForLoad(mark, "Back");
    }

    // The page's text as a reader sees it.
    std::string Text() {
        const json text = Evaluate("document.body ? document.body.innerText : ''");
        return text.is_string() ? text.get<std::string>() : "";
    }
    bool Shows(const std::string& part) { return Text().find(part) != std::string::npos; }
    // The page's table rows, their cells' text joined by '|'.
    std::vector<std::string> Rows() {
        const json rows = Evaluate(
            "[...document.querySelectorAll('tr')].map(r => [...r.cells].map(c => "
            "c.innerText.trim()).join('|'))");
        return rows.is_array() ? rows.get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    // The page as a PNG file.
    std::string Capture() {
        const std::string data = Call("Page.captureScreenshot", {{"format", "png"}})["data"];
        const std::u16string text(data.begin(), data.end());
        std::string png(text.size(), '\0');
        const std::int64_t size =
            Folio::Base64Decode(text.data(), text.size(), reinterpret_cast<BYTE*>(png.data()));
        png.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return png;
    }

    // Saves the page as <build>/screenshots/<test>-<n>-<name>.png; the test fails when
    // it is not a 1280x800 picture of more than one colour.
    void Shot(const std::string& name) {
        const std::string png = Capture();
        ++shots_;
        const fs::path file = ShotsFolder() / (ShotPrefix() + (shots_ < 10 ? "0" : "") +
                                               std::to_string(shots_) + "-" + name + ".png");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << png;
        const PngImage image = ReadPng(png);
        EXPECT_EQ(image.error, "") << file;
        EXPECT_EQ(image.width, 1280u) << file;
        EXPECT_EQ(image.height, 800u) << file;
        EXPECT_FALSE(image.oneColour) << file << " is blank";
    }

    // The event and synchronisation logs, for a failure's message.
    std::string Logs() const {
        std::string all;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(environment_ / "logs", error)) {
            all += "--- " + entry.path().filename().string() + "\n" + Contents(entry.path());
        }
        return all;
    }

    BrowserTestEnvironment environment_;
    // The uploads the sample host received, a file each.
    const fs::path received_ = environment_ / "received";
    TestHostProcess sampleHost_{false, SHOP_HOST_FIXTURES, Received()};
    std::uint16_t webPort_ = 0;
    HWND host_ = nullptr;

private:
    std::string Received() const {
        fs::create_directories(received_);
        return received_.string();
    }

    // A new tab made with `target` (Target.createTarget's parameters), attached and set up
    // as the first one.
    std::string OpenTab(const json& target) {
        const json created = Client().Call("Target.createTarget", target, "", kPatience);
        const std::string session =
            Client().Attach(created["targetId"].get<std::string>(), kPatience);
        Client().Call("Page.enable", json::object(), session, kPatience);
        Client().Call("Runtime.enable", json::object(), session, kPatience);
        Client().Call("Emulation.setDeviceMetricsOverride", kScreen, session, kPatience);
        return session;
    }

    // Page helpers put in front of every evaluated expression: a missing element is an
    // exception, which fails the test with the element's description.
    static constexpr const char* kHelpers = R"(
function shopField(selector) {
  const found = document.querySelector(selector);
  if (!found) throw new Error('no field ' + selector);
  return found;
}
function shopClick(text) {
  const named = e => (e.tagName === 'INPUT' ? e.value : e.textContent).trim() === text;
  const found = [...document.querySelectorAll('button, input[type=submit]')].find(named) ||
                [...document.querySelectorAll('a')].find(named);
  if (!found) throw new Error('nothing to click named ' + text);
  found.click();
}
)";

    // The port of the host's line "Brenmoor Runtime: http://localhost:<port>/shop/...",
    // or 0 before it is written.
    static std::uint16_t AnnouncedPort(const fs::path& said) {
        const std::string text = Contents(said);
        static const std::string kLine = "Brenmoor Runtime: http://localhost:";
        const std::size_t at = text.find(kLine);
        if (at == std::string::npos) return 0;
        const std::size_t end = text.find('/', at + kLine.size());
        if (end == std::string::npos) return 0;
        const std::string digits = text.substr(at + kLine.size(), end - at - kLine.size());
        return digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos
                   ? static_cast<std::uint16_t>(std::stoul("0" + digits))
                   : 0;
    }

    static fs::path ShotsFolder() { return fs::path(BUILD_DIR) / "screenshots"; }
    static std::string ShotPrefix() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(test->test_suite_name()) + "." + test->name() + "-";
    }

    std::unique_ptr<PageBrowser> browser_;
    std::string tab_;
    int shots_ = 0;
};

}  // namespace Brenmoor::Testing
