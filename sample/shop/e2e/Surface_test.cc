// What the running shop lets in from outside: only its own pages drive the
// synchronisation control, and only requests for its own host name are served.
#include <gtest/gtest.h>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

using SurfaceTest = ShopRun;

// Asks the host's bridge for a new control, once as the shim asks and once as a plain
// form post would; each try gives the reply's status, or "refused" when the browser
// kept the reply from the page. A control that was made is released again.
std::string ReachTheControl(std::uint16_t port) {
    return R"((async () => {
  const root = 'http://127.0.0.1:)" +
           std::to_string(port) + R"(/.control/';
  const tries = [];
  for (const headers of [{'X-Control-Call': '1', 'Content-Type': 'application/json'}, {}]) {
    try {
      const reply = await fetch(root + 'new', {method: 'POST', headers, credentials: 'include',
                                               body: '{}'});
      tries.push(String(reply.status));
      if (reply.ok) {
        const id = (await reply.json()).id;
        await fetch(root + id + '/release', {method: 'POST', headers, credentials: 'include'});
      }
    } catch (e) {
      tries.push('refused');
    }
  }
  return tries;
})())";
}

// The sample host is another origin on the same machine (and the same site, so the
// browser sends it the shop's cookies): its page gets no control, where the shop's own
// page does.
TEST_F(SurfaceTest, APageFromAnotherOriginCannotReachTheControl) {
    Open("about:blank");
    EXPECT_TRUE(ReadPng(Capture()).oneColour) << "a blank page must read as blank";

    Open("default.asp");
    EXPECT_EQ(Evaluate(ReachTheControl(webPort_)), json({"200", "403"}));
    Shot("shop-page");

    Open("http://127.0.0.1:" + std::to_string(sampleHost_.port()) + "/");
    EXPECT_EQ(Evaluate(ReachTheControl(webPort_)), json({"refused", "refused"}));
    Shot("foreign-page");
}

// A page that another name resolves to this machine (DNS rebinding) is refused.
TEST_F(SurfaceTest, AForeignHostHeaderGets403) {
    const std::string port = std::to_string(webPort_);
    for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
             {"localhost:" + port, 200},
             {"127.0.0.1:" + port, 200},
             {"shop.example:" + port, 403},
             {"127.0.0.1.shop.example:" + port, 403},
             {"localhost:1", 403},
         }) {
        const std::string reply =
            WebServer::Fetch(webPort_, "GET /shop/default.asp HTTP/1.1\r\nHost: " + host +
                                           "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(WebServer::StatusOf(reply), status) << host << "\n" << reply.substr(0, 200);
    }
    Open("default.asp");
    Shot("still-serving");
}

}  // namespace
}  // namespace Brenmoor::Testing
