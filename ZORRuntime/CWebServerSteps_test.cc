// Which folders and files the host's web server uses: the applications' folders it
// refuses as they are registered, the files it refuses because another user could change
// them or because a link leads out of the application, and the copies a page needs before
// it first runs.
#include "ZORRuntime/CWebServerSteps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "Platform/Files/GateTesting.h"
#include "Platform/Files/TrustedFiles.h"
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

// An access control list can let another user write what the mode bits keep closed (the
// group's bits then show the list's mask): a page, include or plain file, a folder on
// the way, the application's folder, or a folder whose default list opens what is made
// in it, is refused as one writable by that user is.
TEST_F(WebServerTest, WhatAnAccessListLetsAnotherUserWriteIsRefused) {
    Put("shop/page.asp", "page <%= 1 %>");
    if (!Brenmoor::Testing::AddAccessEntries(folder_ / "page.asp", "u:65534:r"))
        GTEST_SKIP() << "this file system keeps no access control lists";
    const std::string self = std::to_string(::geteuid());
    const struct {
        const char* file;  // written, then given the entries
        const char* listed;
        const char* entries;
        bool defaults;
        const char* path;  // asked for
        int status;
        const char* logged;  // of a 500; the body of a 200
    } cases[] = {
        {"page.htm", "page.htm", "u:65534:rw", false, "/shop/page.htm", 500,
         "/page.htm lets user 65534 write it (access control list)"},
        {"paged.asp", "paged.asp", "u:65534:rw", false, "/shop/paged.asp", 500,
         "/paged.asp lets user 65534 write it (access control list)"},
        {"parts/a.inc", "parts/a.inc", "u:65534:rw", false, "/shop/includes.asp", 500,
         "/a.inc lets user 65534 write it (access control list)"},
        {"logo.gif", "logo.gif", "g:65534:rw", false, "/shop/logo.gif", 500,
         "/logo.gif lets group 65534 write it (access control list)"},
        {"sub/page.htm", "sub", "u:65534:rwx", false, "/shop/sub/page.htm", 500,
         "/sub lets user 65534 write it (access control list)"},
        {"made/page.htm", "made", "u:65534:rwx", true, "/shop/made/page.htm", 500,
         "/made lets user 65534 write what is made in it (default access control list)"},
        {"masked.htm", "masked.htm", "u:65534:rw,m::r", false, "/shop/masked.htm", 200, "masked"},
        {"read.htm", "read.htm", "u:65534:r", false, "/shop/read.htm", 200, "read"},
        {"mine.htm", "mine.htm", nullptr, false, "/shop/mine.htm", 200, "mine"},
    };
    Put("shop/includes.asp", "<!-- #include file=\"parts/a.inc\" -->");
    Put("comp/page.asp", "compound");
    for (const auto& c : cases) {
        Put(std::string("shop/") + c.file, c.status == 200 ? c.logged : "attack");
        const std::string entries = c.entries != nullptr ? c.entries : "u:" + self + ":rw";
        ASSERT_TRUE(Brenmoor::Testing::AddAccessEntries(folder_ / c.listed, entries, c.defaults))
            << c.listed;
    }
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              for (const auto& c : cases) {
                  const std::string reply = Get(port, c.path);
                  EXPECT_EQ(StatusOf(reply), c.status) << c.path << "\n" << reply;
                  if (c.status == 200) {
                      EXPECT_EQ(BodyOf(reply), c.logged) << c.path;
                  } else {
                      EXPECT_TRUE(LogHas(c.logged)) << c.logged;
                  }
              }
              // The application's folder itself, and a compound file, judged by its file.
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "page 1");
              ASSERT_TRUE(Brenmoor::Testing::AddAccessEntries(folder_, "u:65534:rwx"));
              EXPECT_EQ(StatusOf(Get(port, "/shop/page.asp")), 500);
              EXPECT_TRUE(LogHas("/shop lets user 65534 write it (access control list)"));
              EXPECT_EQ(BodyOf(Get(port, "/comp/page.asp")), "compound");
              ASSERT_TRUE(Brenmoor::Testing::AddAccessEntries(compound_, "u:65534:rw"));
              EXPECT_EQ(StatusOf(Get(port, "/comp/page.asp")), 500);
              EXPECT_TRUE(LogHas("/comp.stg lets user 65534 write it (access control list)"));
          });
}

// Every folder above an application's folder must be one no other user can change, or
// the application is refused as it is registered; and once registered, it is read only
// through the folder found then, whatever is renamed over a folder above it later.
TEST_F(WebServerTest, AnApplicationBelowAFolderAnotherUserCanChangeIsRefused) {
    const bool root = ::geteuid() == 0;  // only root can give a folder to another user
    const bool lists = [&] {
        fs::create_directories(env_ / "probe");
        return Brenmoor::Testing::AddAccessEntries(env_ / "probe", "u:65534:rx");
    }();
    const struct {
        const char16_t* name;
        const char* changed;  // below env_/above, the application's folder "shop" below it
        std::function<void(const fs::path&)> open;
        bool needsRoot;
        bool needsLists;
        const char* refusal;  // empty: served
    } cases[] = {
        {u"owned", "owned",
         [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, true, false,
         "/above/owned belongs to another user (uid 65534)"},
        {u"open", "open", [](const fs::path& f) { fs::permissions(f, fs::perms::all); }, false,
         false, "/above/open is writable by every user (mode 0777)"},
        {u"listed", "listed",
         [](const fs::path& f) {
             ASSERT_TRUE(Brenmoor::Testing::AddAccessEntries(f, "u:65534:rwx"));
         },
         false, true, "/above/listed lets user 65534 write it (access control list)"},
        {u"high", "high/middle",
         [](const fs::path& f) { fs::permissions(f.parent_path(), fs::perms::all); }, false, false,
         "/above/high is writable by every user (mode 0777)"},
        // Others may add names to a sticky folder, but not rename or replace this user's.
        {u"sticky", "sticky",
         [](const fs::path& f) { fs::permissions(f, fs::perms::all | fs::perms::sticky_bit); },
         false, false, ""},
    };
    for (const auto& c : cases) {
        const fs::path shop = env_ / "above" / c.changed / "shop";
        fs::create_directories(shop);
        std::ofstream(shop / "page.htm") << "served";
    }
    Serve(
        [&](CWebServer& server) {
            ASSERT_TRUE(server.Init(B((env_ / "temp").string()), u"", u"", true));
            for (const auto& c : cases) {
                if ((c.needsRoot && !root) || (c.needsLists && !lists)) continue;
                const fs::path changed = env_ / "above" / c.changed;
                c.open(changed);
                const bool refused = *c.refusal != '\0';
                EXPECT_EQ(
                    server.AddVirtualDirectory(c.name, B((changed / "shop").string()), u"", false),
                    !refused)
                    << c.changed;
                if (refused) {
                    EXPECT_TRUE(LogHas(
                        "Application '" + Brenmoor::Platform::WideToUtf8(c.name) +
                        "' is not served: its folder '" + (changed / "shop").string() +
                        "' lies below a folder another user could change: " + env_.dir().str() +
                        c.refusal))
                        << c.refusal;
                }
            }
            // A compound file is judged by the folders above it too.
            fs::permissions(compound_.parent_path(), fs::perms::all);
            EXPECT_FALSE(server.AddVirtualDirectory(u"comp", B(compound_.string()), u"", false));
            EXPECT_TRUE(LogHas("/apps is writable by every user (mode 0777)"));
        },
        [&](std::uint16_t port) {
            for (const auto& c : cases) {
                if ((c.needsRoot && !root) || (c.needsLists && !lists)) continue;
                const std::string path = "/" + Brenmoor::Platform::WideToUtf8(c.name) + "/page.htm";
                EXPECT_EQ(StatusOf(Get(port, path)), *c.refusal == '\0' ? 200 : 404) << path;
            }
        });
}

// The folder found as the application is registered is the one read from: a folder above
// it renamed away, with a link to "/" in its place, leaves the application as it was;
// a link put in the place of the application's folder itself is refused.
TEST_F(WebServerTest, AFolderAboveSwappedAfterRegistrationChangesNothing) {
    const fs::path above = env_ / "swap";
    fs::create_directories(above / "apps" / "shop");
    std::ofstream(above / "apps" / "shop" / "page.htm") << "original";
    fs::create_directories(env_ / "decoy" / "apps");
    fs::create_directory_symlink("/", env_ / "decoy" / "apps" / "shop");
    Serve(
        [&](CWebServer& server) {
            ASSERT_TRUE(server.Init(B((env_ / "temp").string()), u"", u"", true));
            ASSERT_TRUE(server.AddVirtualDirectory(u"shop", B((above / "apps" / "shop").string()),
                                                   u"", false));
        },
        [&](std::uint16_t port) {
            EXPECT_EQ(BodyOf(Get(port, "/shop/page.htm")), "original");
            fs::rename(above, env_ / "away");
            fs::create_directory_symlink(env_ / "decoy", above);
            EXPECT_EQ(BodyOf(Get(port, "/shop/page.htm")), "original");
            EXPECT_EQ(StatusOf(Get(port, "/shop/etc/hostname")), 404);
            // The application's own folder is looked at by every request.
            fs::rename(env_ / "away" / "apps" / "shop", env_ / "away" / "apps" / "moved");
            fs::create_directory_symlink("/", env_ / "away" / "apps" / "shop");
            const std::string reply = Get(port, "/shop/etc/hostname");
            EXPECT_EQ(StatusOf(reply), 500) << reply;
            EXPECT_TRUE(LogHas("/away/apps/shop is a symbolic link"));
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

namespace Gate = Brenmoor::Testing::Gate;

// A row of the file gate's table (GateTesting.h): a page of an application, read as the
// server reads it (through the application's folder held open) before it runs or sends
// it.
TEST(WebServerGate, EveryWayAnotherUserCouldChangeAPageIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::Kind kind;
    kind.make = [](const std::string& root) {
        fs::create_directories(root + "/www/shop");
        std::ofstream(root + "/www/shop/default.htm") << "the shop";
        return root + "/www/shop/default.htm";
    };
    kind.use = [](const std::string& root) {
        Brenmoor::Platform::TrustedLocation location;
        std::string refusal;
        if (location.Open(root + "/www/shop", &refusal) != ERROR_SUCCESS) return false;
        Brenmoor::CoreLibrary::CMemCache buffer;
        const Brenmoor::CoreLibrary::CBstr folder(
            Brenmoor::Platform::Utf8ToWide(location.Path()).c_str());
        return Brenmoor::ZORRuntime::ReadWhole(folder, u"default.htm", buffer, &refusal) &&
               std::string(static_cast<const char*>(buffer.VoidPtr()), buffer.getUsed()) ==
                   "the shop";
    };
    kind.planted = "DEFAULT.HTM";
    Gate::CheckRow(kind);
}

}  // namespace
