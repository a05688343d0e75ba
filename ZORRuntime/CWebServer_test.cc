#include "ZORRuntime/CWebServer.h"

#include <gtest/gtest.h>

#include <string>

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
                  {"/shop", 404, ""},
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
          });
}

}  // namespace
