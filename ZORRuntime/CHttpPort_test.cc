#include "ZORRuntime/CHttpPort.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Web/Port.h"

namespace {

using Brenmoor::Platform::PortProbe;
using Brenmoor::ZORRuntime::CHttpPort;

// Ports held listening on the loopback address for the life of the object.
class Occupied {
public:
    // Takes `count` consecutive free ports at or above `from`; the first of them.
    unsigned short Block(unsigned from, unsigned count) {
        for (unsigned base = from; base + count <= 65536; base += count) {
            holders_.clear();
            for (unsigned p = base; p < base + count; ++p) {
                auto probe = std::make_unique<PortProbe>();
                if (!probe->Create() || !probe->Bind(static_cast<std::uint16_t>(p)) ||
                    !probe->Listen())
                    break;
                holders_.push_back(std::move(probe));
            }
            if (holders_.size() == count) return static_cast<unsigned short>(base);
        }
        ADD_FAILURE() << "no block of " << count << " free ports";
        return 0;
    }

private:
    std::vector<std::unique_ptr<PortProbe>> holders_;
};

TEST(CHttpPort, TakenPortsMoveTheSearchOnAndNothingWraps) {
    Occupied taken;
    unsigned short first = taken.Block(41000, 4);
    CHttpPort search;
    unsigned short port = first;
    ASSERT_TRUE(search.FindAvailable(port, 100)) << search.GetErrorText();
    EXPECT_GE(port, first + 4);

    // Every port of the range taken.
    port = first;
    EXPECT_FALSE(search.FindAvailable(port, 3));
    EXPECT_EQ(search.GetErrorText(), "Failed to find free socket");
    EXPECT_EQ(port, first) << "the port is left as given";

    // Near the top the search stops at 65535 instead of wrapping to 0 and beyond.
    Occupied top;
    if (top.Block(65534, 2) == 65534) {
        port = 65534;
        EXPECT_FALSE(search.FindAvailable(port, 100));
        EXPECT_EQ(search.GetErrorText(), "Failed to find free socket");
    }
}

TEST(CHttpPort, APrivilegedPortWithoutThePrivilegeSearchesFrom8080) {
    Brenmoor::Testing::TestEnvironment env;
    // Run as an unprivileged user (CI runs as root, which may bind any port).
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        CHttpPort search;
        unsigned short port = 80;
        bool found = search.FindAvailable(port, 100);
        ::_exit(found && port >= 8080 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CHttpPort, ErrorDescriptions) {
    EXPECT_STREQ(CHttpPort::ErrorDescription(10024), "No more socket descriptors are available.");
    EXPECT_STREQ(CHttpPort::ErrorDescription(10055),
                 "No buffer space is available. The socket cannot be created.");
    EXPECT_STREQ(CHttpPort::ErrorDescription(10048), "Unknown error");
    EXPECT_EQ(Brenmoor::Platform::SocketErrorFromErrno(EMFILE), 10024);
    EXPECT_EQ(Brenmoor::Platform::SocketErrorFromErrno(EAFNOSUPPORT), 10047);
}

}  // namespace
