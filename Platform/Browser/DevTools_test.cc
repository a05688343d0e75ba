// The protocol client against a scripted peer on a socket pair, then against a real
// headless browser.

#include "Platform/Browser/DevTools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/Chromium.h"

namespace Brenmoor::Platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The browser's end of a socket pair: reads our frames, writes what the test says.
class Peer {
public:
    Peer() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = fds[0];
        theirs_ = fds[1];
    }
    ~Peer() {
        if (theirs_ >= 0) ::close(theirs_);
    }
    int ours() const { return ours_; }
    void Write(const std::string& bytes) { Send(bytes); }
    void Frame(const json& message) { Send(message.dump() + std::string(1, '\0')); }
    // The next command the client sent.
    json Command() {
        std::string text;
        char c;
        while (::read(theirs_, &c, 1) == 1 && c != '\0') text.push_back(c);
        return text.empty() ? json() : json::parse(text);
    }
    // Writes until done or the client closed its side.
    void Send(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            size_t chunk = std::min<size_t>(1 << 16, bytes.size() - done);
            ssize_t n = ::send(theirs_, bytes.data() + done, chunk, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    void Hangup() { ::close(std::exchange(theirs_, -1)); }

private:
    int ours_ = -1;
    int theirs_ = -1;
};

TEST(DevToolsClient, RepliesEventsAndErrorsReachTheirCallers) {
    Peer peer;
    std::atomic<int> seen{0};
    DevToolsClient client(peer.ours(), peer.ours(), [&](const DevToolsEvent&) { ++seen; });

    auto call = std::async(std::launch::async, [&] {
        return client.Call("Page.navigate", {{"url", "x"}}, "S1");
    });
    json command = peer.Command();
    EXPECT_EQ(command["method"], "Page.navigate");
    EXPECT_EQ(command["sessionId"], "S1");
    EXPECT_EQ(command["params"]["url"], "x");
    // An event and a reply in one write, the reply split over two writes.
    uint64_t mark = client.EventMark();
    std::string reply = json{{"id", command["id"]}, {"result", {{"frameId", "F"}}}}.dump();
    peer.Write(json{{"method", "Page.frameNavigated"}, {"sessionId", "S1"}}.dump() +
               std::string(1, '\0') + reply.substr(0, 5));
    peer.Write(reply.substr(5) + std::string(1, '\0'));
    EXPECT_EQ(call.get()["frameId"], "F");
    auto event = client.WaitForEvent("Page.frameNavigated", "S1", mark, 1s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->sequence, mark);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_FALSE(client.WaitForEvent("Page.frameNavigated", "S1", mark + 1, 50ms));

    auto failing = std::async(std::launch::async, [&] { return client.Call("Bad.method"); });
    command = peer.Command();
    peer.Frame({{"id", command["id"]}, {"error", {{"code", -32601}, {"message", "not found"}}}});
    try {
        failing.get();
        FAIL() << "a protocol error must throw";
    } catch (const DevToolsError& e) {
        EXPECT_EQ(e.kind(), DevToolsError::Kind::Protocol);
        EXPECT_EQ(e.code(), -32601);
    }

    // No reply: a time-out, and the client stays usable.
    try {
        client.Call("Mute.call", json::object(), {}, 50ms);
        FAIL() << "a call without reply must time out";
    } catch (const DevToolsError& e) {
        EXPECT_EQ(e.kind(), DevToolsError::Kind::Timeout);
    }
    EXPECT_TRUE(client.IsOpen());
}

// Garbage, an oversized frame or the peer's hang-up end the connection: a pending call
// fails as Closed, later calls fail at once, the closed handler runs once.
TEST(DevToolsClient, BadFramesAndHangupCloseTheConnection) {
    const std::string tooLong(DevToolsClient::kMaxFrame + 1, 'x');
    const struct {
        const char* name;
        std::string bytes;
        bool hangup;
    } cases[] = {
        {"not JSON", std::string("{oops") + '\0', false},
        {"not an object", std::string("[1]") + '\0', false},
        {"an id that is no whole number", std::string("{\"id\":1e36}") + '\0', false},
        {"oversized", tooLong, false},
        {"hang-up", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        std::atomic<int> closed{0};
        DevToolsClient client(peer.ours(), peer.ours(), {}, [&] { ++closed; });
        // Waits as long as reading the oversized frame may take on a loaded machine.
        auto call = std::async(std::launch::async, [&] {
            return client.Call("X.y", json::object(), {}, Testing::kPatience);
        });
        peer.Command();
        if (c.hangup) {
            peer.Hangup();
        } else {
            peer.Send(c.bytes);
        }
        try {
            call.get();
            FAIL() << "the pending call must fail";
        } catch (const DevToolsError& e) {
            EXPECT_EQ(e.kind(), DevToolsError::Kind::Closed);
        }
        EXPECT_FALSE(client.IsOpen());
        EXPECT_THROW(client.Call("X.z"), DevToolsError);
        EXPECT_EQ(closed.load(), 1);
    }
}

// A reply of another shape than the protocol's is the browser's error, never the JSON
// library's (which the callers' COM methods do not catch), and a number out of range
// is not converted.
TEST(DevToolsClient, RepliesOfAnotherShapeAreProtocolErrors) {
    const struct {
        const char* name;
        const char* method;
        json reply;  // without the id
        int code;
    } cases[] = {
        {"error not an object", "X.y", {{"error", 5}}, 0},
        {"message not text", "X.y", {{"error", {{"message", 5}, {"code", 7}}}}, 7},
        {"code a float out of range", "X.y", {{"error", {{"code", 1e36}}}}, 0},
        {"code past int", "X.y", {{"error", {{"code", 4294967296}}}}, 0},
        {"result not an object", "X.y", {{"result", 5}}, 0},
        {"session not text", "Target.attachToTarget", {{"result", {{"sessionId", 7}}}}, 0},
        {"no session", "Target.attachToTarget", {{"result", json::object()}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        DevToolsClient client(peer.ours(), peer.ours());
        const bool attach = std::string(c.method) == "Target.attachToTarget";
        auto call = std::async(std::launch::async, [&] {
            if (attach)
                client.Attach("T");
            else
                client.Call(c.method);
        });
        json reply = c.reply;
        reply["id"] = peer.Command()["id"];
        peer.Frame(reply);
        try {
            call.get();
            FAIL() << "a reply of another shape must throw";
        } catch (const DevToolsError& e) {
            EXPECT_EQ(e.kind(), DevToolsError::Kind::Protocol) << e.what();
            EXPECT_EQ(e.code(), c.code);
        } catch (const std::exception& e) {
            FAIL() << "not a DevToolsError: " << e.what();
        }
        EXPECT_TRUE(client.IsOpen());
    }
}

// A real browser: a page target reached on its own channel, its load event seen, and
// nothing of the browser left after the kill.
TEST(DevToolsClient, DrivesAHeadlessBrowser) {
    Testing::BrowserTestEnvironment env;
    ProfileSlot slot = ProfileSlot::AcquireFree();
    ChromiumProcess browser(ChromiumOptions(slot.Dir()));
    DevToolsClient& client = browser.Client();
    // A booting browser on a busy machine takes seconds to answer for its first page.
    const auto patience = Testing::kPatience;
    std::string session = client.Attach(browser.FirstPage(patience), patience);
    client.Call("Page.enable", json::object(), session, patience);
    uint64_t mark = client.EventMark();
    client.Call("Page.navigate", {{"url", "data:text/html,<title>t</title>hello"}}, session,
                patience);
    EXPECT_TRUE(client.WaitForEvent("Page.loadEventFired", session, mark, patience));
    json value =
        client.Call("Runtime.evaluate", {{"expression", "document.title"}}, session, patience);
    EXPECT_EQ(value["result"]["value"], "t");
    EXPECT_GT(Testing::ProcessesMentioning(BrowserProfileRoot()), 0);
    browser.Kill();
    EXPECT_TRUE(browser.WaitExit(patience));
}

TEST(ChromiumProcess, AMissingProgramOrProfileIsAClearFailure) {
    Testing::BrowserTestEnvironment env;
    ::setenv("BRENMOOR_CHROMIUM", (env / "no-such-browser").c_str(), 1);
    try {
        ChromiumProcess browser(ChromiumOptions((env / "profile").string()));
        FAIL() << "a missing program must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    ::unsetenv("BRENMOOR_CHROMIUM");
    std::filesystem::create_directories(env / "locked");
    std::filesystem::permissions(
        env / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_THROW(ChromiumProcess(ChromiumOptions((env / "locked" / "p").string())),
                     std::runtime_error);
    }
}

// A browser that takes the close writes its profile on the way out; a busy machine makes
// it slow to answer the close and slow to write, by seconds. Quit must not kill it.
TEST(ChromiumProcess, QuitLetsABrowserThatTakesTheCloseWriteItsProfile) {
    const struct {
        const char* what;
        const char* arm;  // the stand-in browser's answer to the close
    } cases[] = {
        {"slow to write", R"(
    *Browser.close*) reply '{}'; sleep 4; echo o >"$profile/Cookies"; exit 0;;)"},
        {"slow to answer", R"(
    *Browser.close*) sleep 7; reply '{}'; echo o >"$profile/Cookies"; exit 0;;)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Testing::BrowserTestEnvironment env;
        const std::filesystem::path profile = env / "profile";
        {
            Testing::StandInBrowser program(env / "browser", c.arm);
            ChromiumProcess browser(ChromiumOptions(profile.string()));
            browser.Client().Call("Browser.getVersion", json::object(), {}, Testing::kPatience);
            browser.Quit();
            EXPECT_TRUE(browser.WaitExit(0ms));
        }
        EXPECT_TRUE(std::filesystem::exists(profile / "Cookies"));
    }
}

// A browser that does not answer because it is stopped (SIGSTOP) is ended all the same:
// it goes of itself, writing its profile on the way out, rather than waiting out its grace
// to be killed.
TEST(ChromiumProcess, EndLetsAStoppedBrowserGoOfItselfWritingItsProfile) {
    Testing::BrowserTestEnvironment env;
    const std::filesystem::path program = env / "browser";
    std::ofstream(program) << R"(#!/bin/bash
for arg; do case $arg in --user-data-dir=*) profile=${arg#*=};; esac; done
trap 'echo o >"$profile/Cookies"; exit 0' TERM
touch "$profile/ready"
while :; do sleep 0.05; done
)";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ::setenv("BRENMOOR_CHROMIUM", program.c_str(), 1);
    const std::filesystem::path profile = env / "profile";
    ChromiumProcess browser(ChromiumOptions(profile.string()));
    ::unsetenv("BRENMOOR_CHROMIUM");
    ASSERT_TRUE(Testing::WaitUntil([&] { return std::filesystem::exists(profile / "ready"); }));
    ASSERT_EQ(::kill(browser.Pid(), SIGSTOP), 0);
    browser.End();
    EXPECT_TRUE(browser.WaitExit(Testing::kPatience));
    EXPECT_TRUE(std::filesystem::exists(profile / "Cookies"));
}

}  // namespace
}  // namespace Brenmoor::Platform
