// Which folders and files the host's web server uses: the applications' folders it
// refuses as they are registered, the files it refuses because another user could change
// them or because a link leads out of the application, and the copies a page needs before
// it first runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ZORRuntime/CWebServerTesting.h"

namespace {

using namespace Brenmoor::ZORRuntime::Testing;
using Brenmoor::ZORRuntime::CWebServer;

TEST_F(WebServerTest, FoldersTooWideToServeAreRefusedAsTheyAreRegistered) {
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const fs::path home = env_ / "users" / "me";
    fs::create_directories(home / "shop");
    std::ofstream(home / "shop" / "page.htm") << "in the home folder";
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directory_symlink("/", env_ / "to-root");
    Put("shop/page.htm", "shop");
    const struct {
        const char16_t* name;
        std::string folder;
        std::string refusal;
    } refused[] = {
        {u"whole", "/", "Application 'whole' is not served: its folder '/' is the root folder"},
        {u"linked", (env_ / "to-root").string(), "' is the root folder"},
        {u"drive", "C:\\",
         "Application 'drive' is not served: its folder 'C:\\' is the root of a drive"},
        {u"home", home.string(), "' is the home folder or above it"},
        {u"users", (env_ / "users").string(), "' is the home folder or above it"},
        {u"settings", "/etc",
         "Application 'settings' is not served: its folder '/etc' is a system folder"},
    };
    Serve(
        [&](CWebServer& server) {
            ASSERT_TRUE(server.Init(B((env_ / "temp").string()), u"/", u"", true));
            for (const auto& c : refused)
                EXPECT_FALSE(server.AddVirtualDirectory(c.name, B(c.folder), u"", false))
                    << c.folder;
            EXPECT_TRUE(server.AddVirtualDirectory(u"shop", B(folder_.string()), u"", false));
            EXPECT_TRUE(
                server.AddVirtualDirectory(u"mine", B((home / "shop").string()), u"", false));
        },
        [&](std::uint16_t port) {
            EXPECT_EQ(BodyOf(Get(port, "/shop/page.htm")), "shop");
            EXPECT_EQ(BodyOf(Get(port, "/mine/page.htm")), "in the home folder");
            for (const char* path : {"/etc/hostname", "/whole/etc/hostname", "/settings/hostname",
                                     "/linked/etc/hostname", "/home/shop/page.htm"})
                EXPECT_EQ(StatusOf(Get(port, path)), 404) << path;
        });
    ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_TRUE(LogHas("The root application is not served: its folder '/' is the root folder"));
    for (const auto& c : refused) EXPECT_TRUE(LogHas(c.refusal)) << c.refusal;
}

// Another user must not choose what the host runs or sends as this user: a file of an
// application that another user can change, or that lies in a folder where another user
// can add or replace files, is refused with a 500 and its path in the event log, and so is
// whatever a link leads to outside the application's folder.
TEST_F(WebServerTest, OnlyFilesNoOtherUserCanChangeAreServed) {
    const bool root = ::geteuid() == 0;  // only root can give a file to another user
    const auto give = [&](const std::string& path, uid_t user, gid_t group, mode_t mode) {
        const fs::path file = folder_ / path;
        EXPECT_EQ(::chmod(file.c_str(), mode), 0) << path;
        if (root) {
            EXPECT_EQ(::lchown(file.c_str(), user, group), 0) << path;
        }
    };
    std::ofstream(env_ / "secret.txt") << "SECRET";
    std::ofstream(env_ / "secret.asp") << "SECRET <%= 1 %>";
    fs::create_directories(env_ / "elsewhere");
    std::ofstream(env_ / "elsewhere" / "page.htm") << "SECRET";
    Put("shop/page.asp", "page <%= 1 %>");
    Put("shop/logo.gif", "GIF89a");
    Put("shop/sub/inner.htm", "inner");
    fs::create_symlink("sub/inner.htm", folder_ / "alias.htm");
    fs::create_symlink(env_ / "secret.txt", folder_ / "passwd.txt");
    fs::create_symlink(env_ / "secret.asp", folder_ / "secret.asp");
    fs::create_symlink("../../../secret.txt", folder_ / "sub" / "climb.txt");
    fs::create_directory_symlink(env_ / "elsewhere", folder_ / "elsewhere");
    fs::create_symlink(env_ / "secret.txt", folder_ / "leak.inc");
    Put("shop/leaks.asp", "<!-- #include file=\"leak.inc\" -->");
    Put("shop/open/page.asp", "open");
    fs::create_symlink("../page.asp", folder_ / "open" / "alias.asp");
    give("open", 0, 0, 0777);
    Put("shop/sticky/page.htm", "sticky");
    give("sticky", 0, 0, 01777);
    Put("shop/foreign.asp", "foreign <%= 1 %>");
    give("foreign.asp", 65534, 0, 0644);
    Put("shop/foreign.gif", "GIF89a");
    give("foreign.gif", 65534, 0, 0644);
    Put("shop/grouped.asp", "grouped");
    give("grouped.asp", 0, 65534, 0664);
    Put("shop/own-group.asp", "own group");
    give("own-group.asp", ::geteuid(), ::getegid(), 0664);
    Put("shop/parts/g.inc", "included");
    give("parts/g.inc", 0, 65534, 0664);
    Put("shop/includes.asp", "<!-- #include file=\"parts/g.inc\" -->");
    Put("comp/page.asp", "compound");
    if (root) {
        EXPECT_EQ(::chown(compound_.c_str(), 65534, 65534), 0);
    }
    const struct {
        const char* path;
        int status;
        std::string body;  // of a 200
        bool needsRoot;
        const char* logged;  // what the event log says of the refusal
    } cases[] = {
        {"/shop/page.asp", 200, "page 1", false, nullptr},
        {"/shop/logo.gif", 200, "GIF89a", false, nullptr},
        {"/shop/alias.htm", 200, "inner", false, nullptr},
        {"/shop/passwd.txt", 500, "", false, "passwd.txt leads outside"},
        {"/shop/secret.asp", 500, "", false, "secret.asp leads outside"},
        {"/shop/sub/climb.txt", 500, "", false, "climb.txt leads outside"},
        {"/shop/elsewhere/page.htm", 500, "", false, "page.htm leads outside"},
        {"/shop/leaks.asp", 500, "", false, "leak.inc leads outside"},
        {"/shop/open/page.asp", 500, "", false, "/open is writable by every user (mode 0777)"},
        {"/shop/open/alias.asp", 500, "", false, "/open is writable by every user (mode 0777)"},
        {"/shop/sticky/page.htm", 500, "", false, "/sticky is writable by every user (mode 1777)"},
        {"/shop/foreign.asp", 500, "", true, "foreign.asp belongs to another user (uid 65534)"},
        {"/shop/foreign.gif", 500, "", true, "foreign.gif belongs to another user (uid 65534)"},
        {"/shop/grouped.asp", 500, "", true, "is writable by its group (gid 65534, mode 0664)"},
        {"/shop/includes.asp", 500, "", true, "g.inc is writable by its group (gid 65534"},
        {"/comp/page.asp", 500, "", true, "comp.stg belongs to another user (uid 65534)"},
        {"/shop/own-group.asp", 200, "own group", true, nullptr},
    };
    Serve(
        [&](CWebServer& server) { Register(server); },
        [&](std::uint16_t port) {
            for (const auto& c : cases) {
                if (c.needsRoot && !root) continue;
                const std::string reply = Get(port, c.path);
                EXPECT_EQ(StatusOf(reply), c.status) << c.path << "\n" << reply;
                EXPECT_EQ(reply.find("SECRET"), std::string::npos) << c.path;
                if (c.status == 200) {
                    EXPECT_EQ(BodyOf(reply), c.body) << c.path;
                } else {
                    EXPECT_NE(BodyOf(reply).find("<title>Not available</title>"), std::string::npos)
                        << reply;
                    EXPECT_EQ(reply.find(folder_.string()), std::string::npos) << c.path;
                }
                if (c.logged != nullptr) {
                    EXPECT_TRUE(LogHas(c.logged)) << c.path;
                }
            }
            // A page kept from an earlier request is refused too once its folder opens to
            // every user, and served again when it closes.
            fs::permissions(folder_, fs::perms::others_write, fs::perm_options::add);
            EXPECT_EQ(StatusOf(Get(port, "/shop/page.asp")), 500);
            EXPECT_EQ(StatusOf(Get(port, "/shop/logo.gif")), 500);
            fs::permissions(folder_, fs::perms::others_write, fs::perm_options::remove);
            EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "page 1");
        });
}

TEST_F(WebServerTest, GlobalAsaFindsItsIncludesOnTheFirstPage) {
    Put("shop/global.asa",
        "<!-- #include file=\"parts/greeting.inc\" -->\n<script runat=\"server\">\n"
        "function Session_OnStart() { Session.greeting = Greeting(); }\n</script>\n");
    Put("shop/parts/greeting.inc",
        "<script runat=\"server\">function Greeting() { return 'hello'; }</script>");
    Put("shop/page.asp", "<%= Session.greeting %>");
    Put("global.asa", "<script runat=\"server\"></script>");
    Put("other/page.asp", "other");
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              const std::string reply = Get(port, "/shop/page.asp");
              EXPECT_EQ(StatusOf(reply), 200) << reply;
              EXPECT_EQ(BodyOf(reply), "hello");
              EXPECT_EQ(StatusOf(Get(port, "/shop/parts/greeting.inc")), 404);
              // A global.asa another user can change has none of its application's pages run.
              if (::geteuid() == 0) {
                  ASSERT_EQ(::chown((root_ / "global.asa").c_str(), 65534, 65534), 0);
                  EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "hello");
                  EXPECT_EQ(StatusOf(Get(port, "/other/page.asp")), 500);
                  EXPECT_TRUE(LogHas("global.asa belongs to another user (uid 65534)"));
              }
          });
}

}  // namespace
