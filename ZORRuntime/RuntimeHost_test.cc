// The runtime host program, run as it runs for the customer: real processes, a scratch
// registry and drive folder, the built web server component; this test process talks to
// the host's window as the launcher and the control do.

#include "ZORRuntime/RuntimeHost.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "EventLog/EventLogTestSupport.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "ZORRuntime/RuntimeHostTesting.h"

namespace Brenmoor::ZORRuntime {
namespace {

namespace fs = std::filesystem;
namespace Web = Testing::WebServer;
using namespace std::chrono_literals;

class RuntimeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, nullptr), S_OK);
        port_ = Web::FreePort();
        fs::create_directories(environment_ / "drives/c/Shop");
        std::ofstream(environment_ / "drives/c/Shop/default.htm") << "<p>shop</p>";
    }

    void Applications(const std::string& more) {
        Testing::ImportShopSettings(environment_ / "drives", port_,
                                    "\"HTTPServer_Start_Url\"=\"default.htm\"\n",
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\"
                                    "Applications\\plain]\n"
                                    "\"HTTPServer_Virtual_Directory\"=\"C:\\\\Shop\"\n" +
                                        more);
    }

    // Starts the host with its standard error going to a file. With `users`, the host has
    // a mount namespace of its own where that file stands over /etc/passwd (root only:
    // the child ends with 125 when it cannot), so the machine never has those accounts.
    pid_t Start(const std::string& argument, const std::string& users = "") {
        const std::string errors = (environment_ / "stderr").string();
        const pid_t child = ::fork();
        if (child == 0) {
            if (!users.empty() && !OwnUserDatabase(users.c_str())) ::_exit(125);
            if (std::freopen(errors.c_str(), "a", stderr) == nullptr) ::_exit(126);
            ::execl(ZORRUNTIME_PROGRAM, ZORRUNTIME_PROGRAM, argument.c_str(), nullptr);
            ::_exit(127);
        }
        return child;
    }

    // In a child: a mount namespace of its own, where `users` stands over /etc/passwd.
    static bool OwnUserDatabase(const char* users) {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(users, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
    }

    static int Wait(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
    }

    // The host's window once it serves, and its port from its tray line (a test running
    // beside this one may have taken the port asked for).
    HWND Window() {
        const std::string tray = "Brenmoor Runtime: http://localhost:";
        std::size_t at = std::string::npos;
        std::string errors;
        if (!Brenmoor::Testing::WaitUntil(
                [&] { return (at = (errors = Errors()).find(tray)) != std::string::npos; }))
            return nullptr;
        port_ = static_cast<std::uint16_t>(std::stoi(errors.substr(at + tray.size())));
        return FindWindowW(u"ZORRuntime", nullptr);
    }

    std::string Errors() {
        std::ostringstream text;
        text << std::ifstream(environment_ / "stderr").rdbuf();
        return text.str();
    }

    std::future<std::string> GetLater(const std::string& path) {
        return std::async(std::launch::async, [this, path] { return Web::Get(port_, path); });
    }

    Testing::TestEnvironment environment_;
    std::uint16_t port_ = 0;
};

TEST_F(RuntimeHostTest, StartUpFailuresEndWithMinusOneAndTheirMessage) {
    // A runtime folder others may write (made first by another user, say).
    const fs::path runtime = environment_ / "run" / "brenmoor";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::all);
    EXPECT_EQ(Wait(Start("/vdir:shop")), -1);
    EXPECT_NE(Errors().find("Error: ZORRuntime cannot start: The runtime folder " +
                            runtime.string() + " is open to other users (mode 0777)"),
              std::string::npos)
        << Errors();
    fs::remove(runtime);
    EXPECT_EQ(Wait(Start("/vdir:shop")), -1);
    EXPECT_NE(Errors().find("Error: Failed to open registry"), std::string::npos) << Errors();
    Applications(
        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\"
        "broken]\n\"HTTPServer_Start_Url\"=\"x.htm\"\n");
    EXPECT_EQ(Wait(Start("/vdir:shop")), -1);
    EXPECT_NE(
        Errors().find("Error: Missing Virtual Directory Registry Key for Application 'broken'"),
        std::string::npos)
        << Errors();
    EXPECT_EQ(FindWindowW(u"ZORRuntime", nullptr), nullptr);
}

// The registry says which folders are served, where sign-ins go and what the data sources
// are: a host whose registry another user could change does not start, and says why on
// standard error (the event log, whose settings are in that registry, is not written).
TEST_F(RuntimeHostTest, AHostWhoseRegistryAnotherUserCouldChangeDoesNotStart) {
    Applications("");
    const fs::path registry = environment_ / "registry";
    fs::permissions(registry, fs::perms(0777));
    EXPECT_EQ(Wait(Start("/vdir:shop")), -1);
    const std::string why = registry.string() + " is writable by every user (mode 0777)";
    EXPECT_NE(Errors().find("Error: ZORRuntime cannot start: its registry could be changed by "
                            "another user: " +
                            why),
              std::string::npos)
        << Errors();
    EXPECT_EQ(FindWindowW(u"ZORRuntime", nullptr), nullptr);
    fs::permissions(registry, fs::perms(0755));
    if (::geteuid() != 0 ||
        !Brenmoor::Testing::AddAccessEntries(registry / "machine.reg", "u:65534:rw"))
        return;
    EXPECT_EQ(Wait(Start("/vdir:shop")), -1);
    EXPECT_NE(Errors().find("its registry could be changed by another user: " +
                            (registry / "machine.reg").string() +
                            " lets user 65534 write it (access control list)"),
              std::string::npos)
        << Errors();
}

// An application whose folder would serve far more than its own files is left out, with
// a message naming it; the others start.
TEST_F(RuntimeHostTest, AnApplicationFolderTooWideIsRefusedAndTheOthersServed) {
    Applications(
        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\"
        "wide]\n\"HTTPServer_Virtual_Directory\"=\"C:\\\\\"\n");
    const pid_t host = Start("");
    ASSERT_NE(Window(), nullptr);
    EXPECT_NE(Errors().find("ZORRuntime: Application 'wide' is not served: its folder 'C:\\' is "
                            "the root of a drive"),
              std::string::npos)
        << Errors();
    EXPECT_EQ(Web::BodyOf(Web::Get(port_, "/shop/default.htm")), "<p>shop</p>");
    EXPECT_EQ(Web::StatusOf(Web::Get(port_, "/wide/Shop/default.htm")), 404);
    ::kill(host, SIGTERM);
    EXPECT_EQ(Wait(host), 0);
}

// A group is the host's user's own only while no other account has it, as a listed
// member or as its primary group (which the group database does not list): once another
// account has the user's primary group as its own, what that group may write is refused.
TEST_F(RuntimeHostTest, AGroupThatIsAnotherAccountsPrimaryGroupIsNotPrivate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the host gets a user database of its own";
    const gid_t group = ::getegid();
    uid_t peer = 4000000;
    while (::getpwuid(peer) != nullptr) ++peer;
    std::ostringstream users;
    users << std::ifstream("/etc/passwd").rdbuf() << "brenmoor-peer:x:" << peer << ":" << group
          << "::/nonexistent:/usr/sbin/nologin\n";
    const fs::path passwd = environment_ / "passwd";
    std::ofstream(passwd) << users.str();
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(OwnUserDatabase(passwd.c_str()) ? 0 : 1);
    if (Wait(probe) != 0) GTEST_SKIP() << "no mount namespace can be made here";
    fs::create_directories(environment_ / "log");
    EventLog::Testing::SetSettings(EventLog::Testing::FileLogging(environment_ / "log"));
    EventLog::Testing::RegisterComponent();
    Applications("");
    const fs::path shop = environment_ / "drives/c/Shop";
    const auto own = [&](const fs::path& path, fs::perms mode) {
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), group), 0);
        fs::permissions(path, mode);
    };
    std::ofstream(shop / "grouped.htm") << "grouped";
    own(shop / "grouped.htm", fs::perms(0664));
    fs::create_directories(shop / "team");
    std::ofstream(shop / "team/page.htm") << "team";
    own(shop / "team", fs::perms(0775));
    std::ofstream(shop / "listed.htm") << "listed";
    const bool lists = Brenmoor::Testing::AddAccessEntries(shop / "listed.htm",
                                                           "g:" + std::to_string(group) + ":rw");
    const std::string gid = "gid " + std::to_string(group);
    const struct {
        const char* path;
        std::string logged;
    } cases[] = {
        {"/shop/grouped.htm", "/grouped.htm is writable by its group (" + gid + ", mode 0664)"},
        {"/shop/team/page.htm", "/team is writable by its group (" + gid + ", mode 0775)"},
        {"/shop/listed.htm",
         "/listed.htm lets group " + std::to_string(group) + " write it (access control list)"},
    };
    const pid_t host = Start("", passwd.string());
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Web::BodyOf(Web::Get(port_, "/shop/default.htm")), "<p>shop</p>");
    for (const auto& c : cases) {
        if (!lists && std::string(c.path) == "/shop/listed.htm") continue;
        EXPECT_EQ(Web::StatusOf(Web::Get(port_, c.path)), 500) << c.path;
        bool logged = false;
        for (const std::string& line : EventLog::Testing::LogLines(environment_ / "log"))
            logged = logged || line.find(c.logged) != std::string::npos;
        EXPECT_TRUE(logged) << c.logged;
    }
    ::kill(host, SIGTERM);
    EXPECT_EQ(Wait(host), 0);
}

TEST_F(RuntimeHostTest, ServesHandsOverAndEndsInOrderOnTheDestroyMessage) {
    Applications("");
    const pid_t host = Start("/vdir:shop");
    HWND hwnd = Window();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(Web::BodyOf(Web::Get(port_, "/shop/default.htm")), "<p>shop</p>");
    // Only applications with a start page get an item; then the separator.
    EXPECT_NE(Errors().find("Brenmoor Runtime: http://localhost:" + std::to_string(port_) +
                            "/shop/default.htm [shop | - | E&xit | &About...]"),
              std::string::npos)
        << Errors();

    // Second starts hand over (or, without a name, send nothing) and end with 0.
    for (const char* argument : {"/vdir:other", "/x",
                                 "/vdir:"
                                 "\"quoted\" name"})
        EXPECT_EQ(Wait(Start(argument)), 0) << argument;

    const auto temp = environment_ / "drives/c/Temp";
    EXPECT_FALSE(fs::is_empty(temp));  // the server's private tree
    ASSERT_TRUE(PostMessageW(hwnd, WM_DESTROY, 0, 0));
    EXPECT_EQ(Wait(host), 0);
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(Errors().find("ZORRuntime Error"), std::string::npos);
}

TEST_F(RuntimeHostTest, APauseHoldsRequestsUntilItsSenderResumesOrGoes) {
    Applications("");
    const pid_t host = Start("");
    HWND hwnd = Window();
    ASSERT_NE(hwnd, nullptr);

    // Pause, pause, resume from one sender: resumed.
    EXPECT_EQ(SendMessageW(hwnd, kPauseMessage, 0, 0), 1);
    EXPECT_EQ(SendMessageW(hwnd, kPauseMessage, 0, 0), 1);
    auto held = GetLater("/shop/default.htm");
    EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(SendMessageW(hwnd, kResumeMessage, 0, 0), 0);
    EXPECT_EQ(Web::StatusOf(held.get()), 200);

    // Another sender's pause outlives our resume, and goes with its connection.
    const pid_t other = ::fork();
    if (other == 0) {
        HWND found = FindWindowW(u"ZORRUNTIME", nullptr);
        ::_exit(found != nullptr && SendMessageW(found, kPauseMessage, 0, 0) == 1 ? 0 : 1);
    }
    ASSERT_EQ(Wait(other), 0);
    // Its connection closed as it ended; the resume runs in its order behind the pause.
    EXPECT_EQ(Web::StatusOf(Web::Get(port_, "/shop/default.htm")), 200);

    EXPECT_EQ(SendMessageW(hwnd, kPauseMessage, 0, 0), 1);
    auto second = GetLater("/shop/default.htm");
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    ::kill(host, SIGTERM);  // the confirmed Exit: the held request ends, the host too
    second.wait();
    EXPECT_EQ(Wait(host), 0);
}

TEST_F(RuntimeHostTest, SigtermEndsTheHostWhileAClientKeepsItsConnection) {
    Applications("");
    const fs::path shop = environment_ / "drives/c/Shop";
    std::ofstream(shop / "page.asp") << "page <%= 1 + 1 %>";
    const pid_t host = Start("");
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Web::BodyOf(Web::Get(port_, "/shop/page.asp")), "page 2");
    // A kept-alive connection, its reply read, then left open.
    const int kept = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(kept, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /shop/page.asp HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n";
    ASSERT_EQ(::send(kept, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    while (reply.find("page 2") == std::string::npos) {
        const ssize_t n = ::recv(kept, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << reply;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(Web::StatusOf(reply), 200) << reply;

    // The request waits for the termination thread, whatever the other threads wait in.
    EXPECT_EQ(Testing::TerminationSignalsNotHeld(host), "");
    ::kill(host, SIGTERM);
    EXPECT_EQ(Wait(host), 0);
    EXPECT_EQ(::recv(kept, buffer, sizeof buffer, 0), 0) << "the host closed the connection";
    ::close(kept);
    EXPECT_TRUE(fs::is_empty(environment_ / "drives/c/Temp")) << "the copies went";
    std::ostringstream page;
    page << std::ifstream(shop / "page.asp").rdbuf();
    EXPECT_EQ(page.str(), "page <%= 1 + 1 %>");
    EXPECT_EQ(Errors().find("ZORRuntime Error"), std::string::npos) << Errors();
}

// The running program has the library of its heap loaded (none in a sanitizer build),
// which, named before the C library, takes every malloc of the process: a link that lost
// it would leave the pages on the C library's malloc, a tenth slower (bench/README.md).
TEST_F(RuntimeHostTest, TheProgramRunsOnTheHeapItIsLinkedWith) {
    if (std::string(ZORRUNTIME_HEAP).empty()) GTEST_SKIP() << "the sanitizer's allocator";
    Applications("");
    std::ofstream(environment_ / "drives/c/Shop/page.asp") << "page <%= 1 + 1 %>";
    const pid_t host = Start("");
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Web::BodyOf(Web::Get(port_, "/shop/page.asp")), "page 2");
    std::ostringstream maps;
    maps << std::ifstream("/proc/" + std::to_string(host) + "/maps").rdbuf();
    EXPECT_NE(maps.str().find("/lib" ZORRUNTIME_HEAP ".so"), std::string::npos) << maps.str();
    ::kill(host, SIGTERM);
    EXPECT_EQ(Wait(host), 0);
}

TEST_F(RuntimeHostTest, TheTrayMenuDrivenOverTheChannel) {
    Applications("");
    const pid_t host = Start("");
    HWND hwnd = Window();
    ASSERT_NE(hwnd, nullptr);
    PostMessageW(hwnd, kTrayMessage, 130, WM_LBUTTONUP);  // the About box
    PostMessageW(hwnd, kOpenApplicationMessage, 0, 0);    // no atom: ignored
    PostMessageW(hwnd, WM_COMMAND, kAboutCommand, 0);
    EXPECT_EQ(SendMessageW(hwnd, kPauseMessage, 0, 0), 1);  // all of the above handled
    EXPECT_EQ(SendMessageW(hwnd, kResumeMessage, 0, 0), 0);
    // A double-click sends the first item's command: "shop" here, which the command
    // handler leaves alone; the host still runs.
    PostMessageW(hwnd, kTrayMessage, 130, WM_LBUTTONDBLCLK);
    EXPECT_EQ(Web::StatusOf(Web::Get(port_, "/shop/default.htm")), 200);
    PostMessageW(hwnd, WM_COMMAND, kExitCommand, 0);  // Exit without asking
    EXPECT_EQ(Wait(host), 0);
    const std::string errors = Errors();
    EXPECT_NE(errors.find("About Brenmoor Runtime: Brenmoor Runtime"), std::string::npos) << errors;
}

}  // namespace
}  // namespace Brenmoor::ZORRuntime
