// The shop ended as scripts/run ends it at Ctrl-C: SIGTERM to the installed runtime host
// with its browser, at the moments that used to keep it for the length of a call to the
// browser (a page load that never ends, a browser still starting) and idle. Each time the
// host and every process of its browser end. The bound is generous, not a speed check:
// the benchmark bench_sample_start times the end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

// A loopback port whose connections are taken and left unanswered, unless answered.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        for (const int connection : connections_) ::close(connection);
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Waits for a connection and keeps it open; false when none came.
    bool WaitForConnection() {
        return WaitUntil([&] {
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return false;
            connections_.push_back(connection);
            return true;
        });
    }
    void AnswerLast() {
        static const std::string kEmpty =
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(::write(connections_.back(), kEmpty.data(), kEmpty.size()),
                  static_cast<ssize_t>(kEmpty.size()));
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> connections_;
};

class ShutdownTest : public ShopRun {
protected:
    // Each test launches the host itself, after changing what its browser meets.
    void SetUp() override { Install(); }

    // The shop's start page, as the host's browser opens it first.
    void SetStartPage(const std::string& text) {
        std::ofstream(Pages() / "default.asp", std::ios::trunc) << text;
    }
};

TEST_F(ShutdownTest, SigtermEndsTheHostAndEveryBrowserProcess) {
    {
        SCOPED_TRACE("during a page load");
        Listener never;
        SetStartPage("<% Response.Redirect('" + never.Url("/never") + "'); %>");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(never.WaitForConnection());
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
    {
        SCOPED_TRACE("while its browser starts");
        StandInBrowser program(environment_ / "browser", R"(
    *) touch "$profile/asked";;)");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(WaitUntil(
            [] { return std::filesystem::exists(Platform::ProfileSlotDir(0) + "/asked"); }));
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
    {
        SCOPED_TRACE("idle");
        Listener loaded;
        SetStartPage("<html><body onload=\"new Image().src = '" + loaded.Url("/loaded") +
                     "'\">Shop</body></html>");
        ASSERT_NO_FATAL_FAILURE(Launch());
        ASSERT_TRUE(loaded.WaitForConnection());
        loaded.AnswerLast();
        ASSERT_NO_FATAL_FAILURE(TerminateTheHost());
    }
}

}  // namespace
}  // namespace Brenmoor::Testing
