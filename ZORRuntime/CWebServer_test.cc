#include "ZORRuntime/CWebServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "Platform/Registry/Registry.h"
#include "Platform/Web/Port.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/XAbcBase.h"
#include "ZORRuntime/CWebServerTesting.h"

namespace {

using namespace Brenmoor::ZORRuntime::Testing;
using Brenmoor::ZORRuntime::CWebServer;

TEST_F(WebServerTest, RequestsRouteToTheirApplications) {
    Put("shop/default.asp", "shop start <%= 1 + 1 %>");
    Put("shop/page.asp", "shop page <%= Request.QueryString('x') %>");
    Put("shop/x.ASP", "upper <%= 3 %>");
    Put("shop/a.aspx", "aspx <%= 4 %>");
    Put("shop/logo.gif", std::string("GIF89a\0\1\2", 9));
    Put("shop/a b.htm", "blank");
    Put("shop/sub/inner.htm", "inner");
    Put("other/page.asp", "root other <%= 5 %>");
    Put("comp/page.asp", "compound <%= 6 %>");
    Put("comp/sub/c.htm", "compound static");
    Put("vol/page.asp", "container <%= 7 %>");
    Put("vol/logo.gif", "GIF89a-vol");
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              const std::string p = std::to_string(port);
              const std::string listing =
                  "<HTML><HEAD><TITLE>ZORRuntime</TITLE></HEAD><BODY><center><H1>Welcome</H1>"
                  "<br>Please select an application<br>"
                  "<br><A HREF='http://localhost:" +
                  p +
                  "/comp/page.asp'>comp</A>"
                  "<br><A HREF='http://localhost:" +
                  p +
                  "/shop/default.asp'>shop</A>"
                  "<br><A HREF='http://localhost:" +
                  p +
                  "/vol/page.asp'>vol</A>"
                  "</center><BODY></HTML>";
              struct Case {
                  const char* path;
                  int status;
                  std::string body;
              } cases[] = {
                  {"/shop/", 200, "shop start 2"},
                  {"/", 200, listing},
                  {"/SHOP/page.asp?x=1", 200, "shop page 1"},
                  {"/shop/page.asp?x=a/b", 200, "shop page a/b"},
                  {"/other/page.asp", 200, "root other 5"},
                  {"/shop/x.ASP", 200, "upper 3"},
                  {"/shop/a.aspx", 200, "aspx 4"},
                  {"/shop/logo.gif", 200, std::string("GIF89a\0\1\2", 9)},
                  {"/shop/a%20b.htm", 200, "blank"},
                  {"/shop/sub/inner.htm", 200, "inner"},
                  {"/shop/sub/", 404, ""},
                  {"/shop/missing.htm", 404, ""},
                  {"/shop/missing.asp", 404, ""},
                  {"/shop", 301, ""},
                  {"/comp/", 200, "compound 6"},
                  {"/comp/sub/c.htm", 200, "compound static"},
                  {"/vol/page.asp", 200, "container 7"},
                  {"/Vol/logo.gif", 200, "GIF89a-vol"},
              };
              for (const Case& c : cases) {
                  const std::string reply = Get(port, c.path);
                  EXPECT_EQ(StatusOf(reply), c.status) << c.path << "\n" << reply;
                  if (c.status == 200) {
                      EXPECT_EQ(BodyOf(reply), c.body) << c.path;
                  }
              }
              EXPECT_EQ(HeaderOf(Get(port, "/shop/logo.gif"), "Content-Type"), "image/gif");
              // An application's name alone leads to its home, where its relative links work.
              EXPECT_EQ(HeaderOf(Get(port, "/shop"), "Location"), "/shop/");
              EXPECT_EQ(HeaderOf(Get(port, "/SHOP?a=1&b=%2F"), "Location"), "/SHOP/?a=1&b=%2F");
              EXPECT_EQ(StatusOf(Get(port, "/shopping")), 404);
              EXPECT_TRUE(LogHas("File 'missing.htm' not found in '" + folder_.string() +
                                 "', refferer ''"));
          });
}

// A page that is not there gets a short page saying so, whatever kind of file was asked
// for, with a way back to its application's home (its start page, or the root). It names
// nothing of what was asked for or of where the host looked.
TEST_F(WebServerTest, NotFoundSaysSoAndLeadsHome) {
    Put("shop/default.asp", "shop start");
    Serve(
        [&](CWebServer& server) { Register(server); },
        [&](std::uint16_t port) {
            struct Case {
                const char* path;
                const char* home;
            } cases[] = {
                {"/shop/missing.htm", "/shop/"}, {"/shop/missing.gif", "/shop/"},
                {"/SHOP/missing.asp", "/shop/"}, {"/shop/sub/", "/shop/"},
                {"/comp/missing.asp", "/comp/"}, {"/nowhere/missing.htm", "/"},
            };
            for (const Case& c : cases) {
                const std::string reply = Get(port, c.path);
                EXPECT_EQ(StatusOf(reply), 404) << c.path;
                EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html; charset=utf-8") << c.path;
                const std::string body = BodyOf(reply);
                EXPECT_NE(body.find("<title>Not found</title>"), std::string::npos) << body;
                EXPECT_NE(body.find(">There is no such page here.</p>"), std::string::npos) << body;
                EXPECT_NE(body.find(std::string("<a href=\"") + c.home + "\">"), std::string::npos)
                    << c.path << "\n"
                    << body;
                for (const std::string& hidden :
                     {std::string("missing"), std::string("sub"), folder_.string(), root_.string()})
                    EXPECT_EQ(body.find(hidden), std::string::npos) << c.path << ": " << hidden;
            }
            EXPECT_EQ(BodyOf(Get(port, "/shop/")), "shop start");
        });
}

}  // namespace

namespace {

using Brenmoor::ZORRuntime::CTempFile;

TEST_F(WebServerTest, ForeignClientsAndTraversalsTouchNothingOutside) {
    Put("shop/page.asp", "page <%= 1 %>");
    std::ofstream(env_ / "apps" / "secret.asp") << "SECRET <%= 2 %>";
    fs::create_directories(env_ / "temp");
    std::ofstream(env_ / "temp" / "victim.asp") << "keep";
    std::ofstream(env_ / "apps" / "secret.txt") << "SECRET";
    const auto outside = [&] {
        std::set<std::string> files;
        for (const std::string& name : FilesUnder(env_ / "apps")) files.insert(name);
        for (const std::string& name : FilesUnder(env_ / "temp"))
            if (name.find(".ZORRuntime.") == std::string::npos) files.insert(name);
        return files;
    };
    const std::set<std::string> before = outside();
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              const std::string p = std::to_string(port);
              struct Case {
                  std::string request;
                  int status;
              } cases[] = {
                  {"GET /shop/page.asp HTTP/1.1\r\nHost: evil.example:" + p + "\r\n", 403},
                  {"GET /shop/..%2fsecret.txt HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 400},
                  {"GET /shop/..%5c..%5cvictim.asp HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 400},
                  {"GET /shop/%2e%2e/secret.txt HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 404},
                  {"GET /shop/%2e%2e/%2e%2e/temp/victim.asp HTTP/1.1\r\nHost: localhost:" + p +
                       "\r\n",
                   404},
                  {"GET /shop/..\\..\\victim.asp HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 404},
                  {"GET /%2e%2e/secret.asp HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 404},
                  {"GET //etc/passwd HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 404},
                  {"GET /shop/c:/x.asp HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 404},
                  {"GET /x%00.asp HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 400},
                  {"GET /shop/%zz HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 400},
                  {"GET /shop/page.asp HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 200},
              };
              for (const Case& c : cases) {
                  const std::string reply = Fetch(port, c.request + "Connection: close\r\n\r\n");
                  EXPECT_EQ(StatusOf(reply), c.status) << c.request << reply;
                  EXPECT_EQ(reply.find("SECRET"), std::string::npos) << c.request;
              }
              // Another loopback address than 127.0.0.1 and the local IP.
              EXPECT_EQ(StatusOf(Fetch(port,
                                       "GET /shop/page.asp HTTP/1.1\r\nHost: localhost:" + p +
                                           "\r\nConnection: close\r\n\r\n",
                                       "127.0.0.3")),
                        403);
          });
    EXPECT_EQ(outside(), before);
    std::ifstream victim(env_ / "temp" / "victim.asp");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

// Only the applications' folders are served, and not their script sources: without a
// root folder a path outside every application finds nothing (it would read the host's
// own folder), and no global.asa, include file or file a page names as an include is
// sent as a file, however it is spelt.
TEST_F(WebServerTest, NothingButTheApplicationsFilesIsServed) {
    Put("shop/page.asp", "<!-- #include file=\"lib/common.txt\" --><%= Common() %>");
    Put("shop/lib/common.txt", "<% function Common() { return 'page ' + 1; } // SECRET %>");
    Put("shop/shop.inc", "<% // SECRET %>");
    Put("shop/global.asa", "<script runat=\"server\">// SECRET</script>");
    Put("shop/sub/Global.asa", "SECRET");
    Put("shop/logo.gif", "GIF89a");
    Put("comp/lib.inc", "SECRET");
    // A file of the host's current folder.
    const std::string local = "host-file-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(local) << "SECRET";
    Serve(
        [&](CWebServer& server) {
            ASSERT_TRUE(server.Init(B((env_ / "temp").string()), u"", u"", true));
            server.AddVirtualDirectory(u"shop", B(folder_.string()), u"default.asp", true);
            server.AddVirtualDirectory(u"comp", B(compound_.string()), u"page.asp", false);
        },
        [&](std::uint16_t port) {
            EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "page 1");
            struct Case {
                std::string path;
                int status;
            } cases[] = {
                {"/shop/logo.gif", 200},
                {"/", 200},
                {"/" + local, 404},
                {"/shop/../" + local, 404},
                {"/shop/global.asa", 404},
                {"/SHOP/Global.ASA", 404},
                {"/shop/sub/Global.asa", 404},
                {"/shop/shop.inc", 404},
                {"/shop/shop.inc.", 404},
                {"/shop/shop.inc%20", 404},
                {"/comp/lib.inc", 404},
                {"/shop/lib/common.txt", 404},
                {"/shop/LIB/./Common.TXT", 404},
            };
            for (const Case& c : cases) {
                const std::string reply = Get(port, c.path);
                EXPECT_EQ(StatusOf(reply), c.status) << c.path << "\n" << reply;
                EXPECT_EQ(reply.find("SECRET"), std::string::npos) << c.path;
            }
        });
    fs::remove(local);
}

TEST_F(WebServerTest, IncludesAreCopiedOnceIntoTheApplicationsTempFolder) {
    Put("shop/parts/one.inc", "one");
    Put("shop/parts/cyc1.inc", "1<!-- #include file=\"cyc2.inc\" -->");
    Put("shop/parts/cyc2.inc", "2<!-- #include file=\"cyc1.inc\" -->");
    Put("shop/parts/nest.inc", "<!-- #include file=\"deeper/d.inc\" -->");
    Put("shop/parts/deeper/d.inc", "d");
    Put("shop/loop.inc", "<!-- #include file=\"loop.inc\" -->");
    Put("root.inc", "r");
    Put("comp/parts/c.inc", "c");
    Put("secret.txt", "SECRET");
    struct Case {
        const char* name;
        const char* page;
        std::string contents;
        std::set<std::string> copies;  // include map keys
        const char* warning;           // a name that must be warned about, or null
    } cases[] = {
        {"capitals",
         "shop/a.asp",
         "<!-- #INCLUDE FILE=\"Parts/One.inc\" -->",
         {"shop\\parts\\one.inc"},
         nullptr},
        {"two blanks", "shop/a.asp", "<!-- #include  file=\"parts/none.inc\" -->", {}, nullptr},
        {"duplicate",
         "shop/a.asp",
         "<!-- #include file=\"parts/one.inc\" --><!-- #include file=\"PARTS\\one.inc\" -->",
         {"shop\\parts\\one.inc"},
         nullptr},
        {"cycle",
         "shop/a.asp",
         "<!-- #include file=\"parts/cyc1.inc\" -->",
         {"shop\\parts\\cyc1.inc", "shop\\parts\\cyc2.inc"},
         nullptr},
        {"self", "shop/a.asp", "<!-- #include file=\"loop.inc\" -->", {"shop\\loop.inc"}, nullptr},
        {"up from a sub-folder",
         "shop/sub/a.asp",
         "<!-- #include file=\"..\\parts\\one.inc\" -->",
         {"shop\\parts\\one.inc"},
         nullptr},
        {"nested folder",
         "shop/a.asp",
         "<!-- #include file=\"parts/nest.inc\" -->",
         {"shop\\parts\\nest.inc", "shop\\parts\\deeper\\d.inc"},
         nullptr},
        {"out of the application",
         "shop/a.asp",
         "<!-- #include file=\"..\\secret.txt\" -->",
         {},
         "..\\secret.txt"},
        {"missing",
         "shop/a.asp",
         "<!-- #include file=\"parts/none.inc\" -->",
         {},
         "parts/none.inc"},
        {"root application", "a.asp", "<!-- #include file=\"root.inc\" -->", {"root.inc"}, nullptr},
        {"compound file",
         "comp/a.asp",
         "<!-- #include file=\"parts/c.inc\" -->",
         {"comp\\parts\\c.inc"},
         nullptr},
        {"no closing quote", "shop/a.asp", "<!-- #include file=\"parts/one.inc -->", {}, nullptr},
    };
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              for (const Case& c : cases) {
                  std::set<std::string> keys;
                  std::set<std::string> files;
                  OnServer([&] {
                      Brenmoor::CoreLibrary::CMemCache contents;
                      std::memcpy(contents.SetSize(c.contents.size()), c.contents.data(),
                                  c.contents.size());
                      server_->HandleInclude(server_->GetTempDirectory(), B(root_.string()),
                                             B(c.page), contents);
                      for (const auto& key : server_->IncludeCopies())
                          keys.insert(Brenmoor::Platform::WideToUtf8(key.c_str()));
                      for (const std::string& name : FilesUnder(
                               Brenmoor::Platform::WideToUtf8(server_->GetTempDirectory().c_str())))
                          files.insert(name);
                  });
                  EXPECT_EQ(keys, c.copies) << c.name;
                  if (c.warning != nullptr) {
                      EXPECT_TRUE(
                          LogHas(std::string("Failed to load include file '") + c.warning + "'"))
                          << c.name;
                  }
              }
              EXPECT_FALSE(LogHas("parts/none.inc' -->"));  // the two-blank directive
              // Over HTTP: the executed copy finds an include that climbs from a sub-folder.
              Put("shop/sub/page.asp", "[<!-- #include file=\"..\\parts\\one.inc\" -->]");
              EXPECT_EQ(BodyOf(Get(port, "/shop/sub/page.asp")), "[one]");
          });
}

TEST_F(WebServerTest, KeptCopiesServeUntilTheirSourcesChange) {
    Put("shop/page.asp", "[<!-- #include file=\"parts/a.inc\" -->]");
    Put("shop/parts/a.inc", "AAA");
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              fs::path tree;
              OnServer([&] {
                  tree = Brenmoor::Platform::WideToUtf8(server_->GetTempDirectory().c_str());
              });
              const fs::path pageCopy = tree / "shop" / "page.asp";
              const fs::path includeCopy = tree / "shop" / "parts" / "a.inc";
              const auto age = [&](const char* name, int minutes) {
                  fs::last_write_time(folder_ / name, fs::file_time_type::clock::now() -
                                                          std::chrono::minutes(minutes));
              };
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "[AAA]");
              // The same size at once, within a tick of the file system's clock.
              Put("shop/parts/a.inc", "BBB");
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "[BBB]");
              age("page.asp", 60);
              age("parts/a.inc", 60);
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "[BBB]");
              // Unchanged sources: the copies stay as they are, private to the user.
              const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
              for (const fs::path& copy : {pageCopy, includeCopy}) {
                  ASSERT_TRUE(fs::exists(copy)) << copy;
                  fs::last_write_time(copy, old);
                  EXPECT_EQ(fs::status(copy).permissions() &
                                (fs::perms::group_all | fs::perms::others_all),
                            fs::perms::none)
                      << copy;
              }
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "[BBB]");
              EXPECT_EQ(fs::last_write_time(pageCopy), old) << "the page was not copied again";
              EXPECT_EQ(fs::last_write_time(includeCopy), old);
              // A change of time alone, of an include: copied again.
              Put("shop/parts/a.inc", "CCC");
              age("parts/a.inc", 59);
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "[CCC]");
              // Asked for in other letter case, the page is found and copied as asked.
              EXPECT_EQ(BodyOf(Get(port, "/shop/PAGE.asp")), "[CCC]");
              // A missing include is missing, never its stale copy.
              fs::remove(folder_ / "parts" / "a.inc");
              const std::string missing = Get(port, "/shop/page.asp");
              EXPECT_EQ(StatusOf(missing), 500) << missing;
              EXPECT_EQ(BodyOf(missing).find("CCC"), std::string::npos) << missing;
              EXPECT_FALSE(fs::exists(includeCopy));
              Put("shop/parts/a.inc", "DDD");
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "[DDD]");
              // A page that goes loses its copy.
              fs::remove(folder_ / "page.asp");
              EXPECT_EQ(StatusOf(Get(port, "/shop/page.asp")), 404);
              EXPECT_FALSE(fs::exists(pageCopy));
          });
}

TEST_F(WebServerTest, PlainFilesAreSentWhileTheServersThreadIsBusy) {
    Put("shop/logo.gif", "GIF89a-logo");
    Put("shop/page.asp", "page");
    Put("shop/lib.inc", "SOURCE");
    Serve(
        [&](CWebServer& server) { Register(server); },
        [&](std::uint16_t port) {
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            // The server's thread is held in a task of its own, which runs no messages
            // meanwhile: the task says when it has begun.
            std::promise<void> held;
            std::future<void> heldNow = held.get_future();
            auto busy = std::async(std::launch::async, [&] {
                OnServer([&] {
                    held.set_value();
                    released.wait();
                });
            });
            if (heldNow.wait_for(Brenmoor::Testing::kPatience) != std::future_status::ready) {
                release.set_value();
                FAIL() << "the server's thread is never held";
            }
            auto page = std::async(std::launch::async, [&] { return Get(port, "/shop/page.asp"); });
            auto file = std::async(std::launch::async, [&] { return Get(port, "/shop/logo.gif"); });
            EXPECT_EQ(file.wait_for(std::chrono::minutes(1)), std::future_status::ready)
                << "a plain file is sent without the server's thread";
            EXPECT_EQ(page.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
                << "a page waits for the server's thread";
            release.set_value();
            busy.get();
            const std::string reply = file.get();
            EXPECT_EQ(StatusOf(reply), 200) << reply;
            EXPECT_EQ(BodyOf(reply), "GIF89a-logo");
            EXPECT_EQ(HeaderOf(reply, "Content-Type"), "image/gif");
            EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY");
            EXPECT_EQ(HeaderOf(reply, "Set-Cookie").rfind("control_token=", 0), 0u) << reply;
            EXPECT_EQ(BodyOf(page.get()), "page");
            // A script source is never sent as a file, and a page not as its text.
            EXPECT_EQ(StatusOf(Get(port, "/shop/lib.inc")), 404);
            EXPECT_EQ(StatusOf(Get(port, "/shop/missing.gif")), 404);
        });
}

TEST_F(WebServerTest, AShorterPageLeavesNoOldBytes) {
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              Put("shop/page.asp", "long <%= 'page' %> " + std::string(5000, 'x'));
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")).size(), 5010u);
              Put("shop/page.asp", "short");
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "short");
          });
}

TEST_F(WebServerTest, TempCopiesAreTruncatedAndNeverWrittenThroughALink) {
    const fs::path temp = env_ / "temp";
    fs::create_directories(temp / "shop");
    std::ofstream(temp / "shop" / "long.asp") << std::string(100, 'o');
    std::ofstream(env_ / "target.txt") << "target";
    fs::create_symlink(env_ / "target.txt", temp / "shop" / "link.asp");
    std::ofstream(temp / "file") << "not a folder";
    const std::u16string folder = Brenmoor::Platform::Utf8ToWide(temp.string());
    struct Case {
        const char16_t* name;
        bool created;
        const char* error;  // start of the error text
    } cases[] = {
        {u"shop\\long.asp", true, ""},
        {u"shop\\new\\deep\\page.asp", true, ""},
        {u"shop\\link.asp", false, ""},
        {u"file\\sub\\page.asp", false, "Create Directory ('"},
    };
    for (const Case& c : cases) {
        CTempFile copy(folder.c_str(), c.name);
        EXPECT_EQ(copy.CreateForWrite(), c.created) << Brenmoor::Platform::WideToUtf8(c.name);
        DWORD done = 0;
        if (c.created) {
            EXPECT_TRUE(copy.Write("new", 3, &done));
        }
        copy.Close();
        Brenmoor::CoreLibrary::CBstr error;
        copy.GetLastError(error);
        EXPECT_EQ(Brenmoor::Platform::WideToUtf8(error.c_str()).rfind(c.error, 0), 0u);
    }
    std::ifstream copied(temp / "shop" / "long.asp");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "new");
    std::ifstream target(env_ / "target.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "target");
}

TEST_F(WebServerTest, APausedRequestWaitsWithMessagesRunning) {
    Put("shop/page.asp", "served");
    static std::atomic<int> ticks{0};
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              OnServer([&] {
                  server_->Pause();
                  server_->Pause();
                  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
              });
              auto reply =
                  std::async(std::launch::async, [&] { return Get(port, "/shop/page.asp"); });
              ASSERT_TRUE(WaitInsideARequest()) << "the request reached the paused server";
              const int before = ticks;
              EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] { return ticks > before; }))
                  << "the thread's messages run while a request waits";
              EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
              OnServer([&] { server_->Resume(); });
              EXPECT_EQ(BodyOf(reply.get()), "served");
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "served");
              // The thread's quit ends a wait: the request gets 503 and the loop ends too.
              OnServer([&] { server_->Pause(); });
              auto late =
                  std::async(std::launch::async, [&] { return Get(port, "/shop/page.asp"); });
              ASSERT_TRUE(WaitInsideARequest());
              PostThreadMessage(owner_, WM_QUIT, 0, 0);
              const std::string lateReply = late.get();
              EXPECT_EQ(StatusOf(lateReply), 503) << lateReply;
          });
}

DWORD OfflineSetting() {
    DWORD value = 99;
    Brenmoor::CoreLibrary::CRegistryEx::GetDWORDValue(
        HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
        u"GlobalUserOffline", &value, 99);
    return value;
}

TEST_F(WebServerTest, TheLifecycleKeepsTheUsersSettingAndItsOwnFiles) {
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings]\n\"GlobalUserOffline\"=dword:00000001\n");
    Put("shop/global.asa", "<script runat=\"server\"></script>");
    Put("global.asa", "<script runat=\"server\"></script>");
    std::string tree;
    Serve(
        [&](CWebServer& server) {
            Register(server, "home.htm");
            EXPECT_EQ(OfflineSetting(), 0u);
            tree = Brenmoor::Platform::WideToUtf8(server.GetTempDirectory().c_str());
            tree.pop_back();
            EXPECT_EQ(fs::path(tree).parent_path(), env_ / "temp");
            EXPECT_EQ(fs::status(tree).permissions(), fs::perms::owner_all);
            EXPECT_EQ(FilesUnder(tree),
                      (std::set<std::string>{"global.asa", "quiet", "quiet/global.asa", "shop",
                                             "shop/global.asa"}));
            EXPECT_FALSE(server.AddVirtualDirectory(u"shop", u"elsewhere", u"", false));
            EXPECT_FALSE(server.GetHostName().Length() == 0);
        },
        [&](std::uint16_t) {
            OnServer([&] {
                struct Case {
                    const char16_t* name;
                    bool found;
                    const char16_t* page;
                    bool fullScreen;
                } cases[] = {
                    {u"", true, u"home.htm", false},        {u"shop", true, u"default.asp", true},
                    {u"SHOP", true, u"default.asp", false}, {u"quiet", true, u"", false},
                    {u"none", false, u"", false},
                };
                for (const auto& c : cases) {
                    Brenmoor::CoreLibrary::CBstr page;
                    EXPECT_EQ(server_->GetDefaultDocument(c.name, page), c.found);
                    if (c.found) {
                        EXPECT_EQ(std::u16string(page.c_str()), c.page);
                    }
                    EXPECT_EQ(server_->IsFullScreen(c.name), c.fullScreen);
                }
            });
        });
    EXPECT_EQ(OfflineSetting(), 1u);
    EXPECT_FALSE(fs::exists(tree)) << "Uninit removes the temp tree";
}

TEST_F(WebServerTest, StartFailuresAreWarnedAndALostPortSendsTheSearchOn) {
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings]\n\"GlobalUserOffline\"=dword:00000001\n");
    std::ofstream(env_ / "not-a-folder") << "x";
    Serve(
        [&](CWebServer& server) {
            EXPECT_FALSE(
                server.Init(B((env_ / "not-a-folder").string()), B(root_.string()), u"", false));
            EXPECT_TRUE(LogHas("Failed to create the page temp folder in '"));
            // Without the server class; the next Init keeps the user's offline setting.
            std::string detail;
            Brenmoor::Platform::CallServerRegistration(WEBSERVER_LIBRARY, true, &detail);
            EXPECT_FALSE(server.Init(B((env_ / "temp").string()), B(root_.string()), u"", false));
            EXPECT_TRUE(LogHas("Failed to create RorAdiAsp instance HRESULT("));
            Brenmoor::Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, &detail);
            Register(server);
            EXPECT_EQ(FilesUnder(env_ / "temp").size(), 1u) << "one temp tree";
            // A port found free, then taken by another program before the start.
            Brenmoor::ZORRuntime::CHttpPort search;
            WORD port = FreePort();
            ASSERT_TRUE(search.FindAvailable(port, 100));
            Brenmoor::Platform::PortProbe thief;
            ASSERT_TRUE(thief.Create() && thief.Bind(port) && thief.Listen());
            EXPECT_FALSE(server.Start(port));
            EXPECT_TRUE(
                LogHas("Failed to start web server on port(" + std::to_string(port) + ") error("));
            const WORD lost = port;
            ASSERT_TRUE(server.StartOnFreePort(search, port, 100));
            EXPECT_GT(port, lost);
            EXPECT_TRUE(server.Stop());
            // Nothing left to search: the port and every one after it are taken.
            port = lost;
            EXPECT_FALSE(server.StartOnFreePort(search, port, 0));
            EXPECT_EQ(search.GetErrorText(), "Failed to find free socket");
        },
        [&](std::uint16_t port) { EXPECT_EQ(StatusOf(Get(port, "/shop/default.asp")), 404); });
    EXPECT_EQ(OfflineSetting(), 1u) << "a failed Init does not lose the user's setting";
}

TEST_F(WebServerTest, AnUnusableTempTreeGivesAnErrorAndServingGoesOn) {
    Put("shop/page.asp", "page");
    Put("shop/logo.gif", "GIF89a");
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              const fs::path blocker =
                  Brenmoor::Platform::WideToUtf8(server_->GetTempDirectory().c_str()) + "shop";
              std::ofstream(blocker) << "a file where the application's folder goes";
              EXPECT_EQ(StatusOf(Get(port, "/shop/page.asp")), 500);
              EXPECT_TRUE(LogHas("File(page.asp) create failed in("));
              EXPECT_EQ(StatusOf(Get(port, "/shop/logo.gif")), 200);
              fs::remove(blocker);
              EXPECT_EQ(BodyOf(Get(port, "/shop/page.asp")), "page");
          });
}

// The failures of a copy: what the error says, for each kind of copy.
TEST_F(WebServerTest, CopiesThatCannotBeMadeRaiseTheirErrors) {
    Put("shop/global.asa", "asa");
    Put("shop/inc.inc", "inc");
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t) {
              OnServer([&] {
                  const std::string tree =
                      Brenmoor::Platform::WideToUtf8(server_->GetTempDirectory().c_str());
                  fs::remove_all(tree + "shop");
                  std::ofstream(tree + "shop") << "a file where the application's folder goes";
                  const auto error = [](const std::function<void()>& step) {
                      try {
                          step();
                      } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
                          return Brenmoor::Platform::WideToUtf8(
                              e.GetSingleStringDescription().c_str());
                      }
                      return std::string("no error");
                  };
                  bool copied = false;
                  EXPECT_NE(error([&] {
                                server_->CopyGlobalASA(u"shop", B(folder_.string()), copied);
                            }).find(") to create global.asa for (shop)"),
                            std::string::npos);
                  Brenmoor::CoreLibrary::CMemCache page;
                  const std::string text = "<!-- #include file=\"inc.inc\" -->";
                  std::memcpy(page.SetSize(text.size()), text.data(), text.size());
                  EXPECT_NE(error([&] {
                                server_->HandleInclude(server_->GetTempDirectory(),
                                                       B(root_.string()), u"shop/p.asp", page);
                            }).find(") to create include file(shop\\inc.inc)"),
                            std::string::npos);
              });
          });
}

}  // namespace
