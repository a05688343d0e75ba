// What the running shop lets in from outside: only its own pages drive the
// synchronisation control and post its forms, and only requests for its own host name
// are served.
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

// A page on another port of this host is the same site as the shop: the browser would
// send it the shop's cookies. Its forms, posted to the shop while a customer is signed in,
// change nothing and leave the customer's session as it was.
TEST_F(SurfaceTest, FormsPostedFromAnotherPortChangeNothing) {
    Open("login.asp");
    Fill("input[name=user]", "nell");
    Fill("input[name=password]", "Sorrel");
    Click("Sign in");
    ASSERT_TRUE(Shows("Welcome, nell")) << Text();
    Open("checkout.asp");
    Check("input[name=slot][value='1']");
    Click("Place order");
    ASSERT_TRUE(Shows("your order 26 is placed")) << Text();
    Open("orders.asp");
    const std::vector<std::string> orders = Rows();
    ASSERT_FALSE(orders.empty());

    const std::string foreign = "http://127.0.0.1:" + std::to_string(sampleHost_.port()) + "/";
    for (const auto& [page, fields] : std::vector<std::pair<std::string, json>>{
             {"basket.asp", {{"add", "2"}, {"qty", "3"}}},
             {"checkout.asp", {{"go", "1"}, {"slot", "1"}}},
             {"orders.asp", {{"cancel", "26"}}},
             {"login.asp", {{"user", "bob"}, {"password", "Pa55word"}}},
         }) {
        Open(foreign);
        const std::uint64_t mark = Client().EventMark();
        Evaluate(R"((() => {
  const form = document.createElement('form');
  form.method = 'post';
  form.action = )" +
                 json(ShopUrl(page)).dump() +
                 R"(;
  for (const [name, value] of Object.entries()" +
                 fields.dump() + R"()) {
    const field = document.createElement('input');
    field.type = 'hidden';
    field.name = name;
    field.value = value;
    form.appendChild(field);
  }
  document.documentElement.appendChild(form);
  form.submit();
})())");
        WaitForLoad(mark, "the form posted to " + page);
        EXPECT_FALSE(Shows("Signed in as")) << page << ": " << Text();
    }
    Shot("forged-post-refused");

    Open("orders.asp");
    EXPECT_TRUE(Shows("Signed in as nell")) << Text();
    EXPECT_EQ(Rows(), orders) << "no order placed or cancelled";
    Open("basket.asp");
    EXPECT_TRUE(Shows("Total: 0.00")) << Text();
    Shot("session-kept");
}

// A page on another port set a control token cookie of its own for the bridge's path,
// which the browser sends before the host's: the shop's pages still reach the control.
TEST_F(SurfaceTest, ATokenCookieTossedFromAnotherPortDoesNotStopTheControl) {
    Open("default.asp");  // the host's token cookie
    Open("http://127.0.0.1:" + std::to_string(sampleHost_.port()) + "/");
    Evaluate("document.cookie = 'control_token=junk; path=/.control/; max-age=31536000'");
    Open("default.asp");
    EXPECT_EQ(Evaluate(ReachTheControl(webPort_)), json({"200", "403"}));
    Open("sync.asp");
    // The page lets a run start once the control has answered its first calls.
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("shopField('#start').disabled") == false; }))
        << Text();
    Shot("control-started");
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
