// What the shopper's session looks like from the browser: a page seen before signing out
// is not shown again by Back, a session cookie that a page on another port adds does not
// sign the shopper in as anyone, and the host's own refusals say what happened and lead
// back to the shop.
#include <gtest/gtest.h>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

class SessionsTest : public ShopRun {
protected:
    // The id of a session of the shop signed in as `user`, made by another program.
    std::string SignedInElsewhere(const std::string& user, const std::string& password) {
        const std::string host = "Host: 127.0.0.1:" + std::to_string(webPort_) + "\r\n";
        const std::string first = WebServer::Fetch(
            webPort_, "GET /shop/login.asp HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
        std::string id = SessionIdSet(first);
        const std::string body = WebServer::BodyOf(first);
        static const std::string kToken = "name=\"FormToken\" value=\"";
        const std::string token = body.substr(body.find(kToken) + kToken.size(), 32);
        const std::string form = "user=" + user + "&password=" + password + "&FormToken=" + token;
        const std::string signedIn =
            WebServer::Fetch(webPort_, "POST /shop/login.asp HTTP/1.1\r\n" + host +
                                           "Connection: close\r\nCookie: ZORSESSION_shop=" + id +
                                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                           "Content-Length: " +
                                           std::to_string(form.size()) + "\r\n\r\n" + form);
        EXPECT_EQ(WebServer::StatusOf(signedIn), 303) << signedIn;
        if (const std::string renewed = SessionIdSet(signedIn); !renewed.empty()) id = renewed;
        const std::string welcome = WebServer::Fetch(
            webPort_, "GET /shop/login.asp HTTP/1.1\r\n" + host +
                          "Connection: close\r\nCookie: ZORSESSION_shop=" + id + "\r\n\r\n");
        EXPECT_NE(WebServer::BodyOf(welcome).find("Welcome, " + user), std::string::npos)
            << welcome;
        return id;
    }

    // Sets a cookie from a page of the sample host, another port of this machine.
    void SetCookieFromAnotherPort(const std::string& cookie) {
        Open("http://127.0.0.1:" + std::to_string(sampleHost_.port()) + "/");
        Evaluate("document.cookie = " + json(cookie).dump());
    }

    // The style the host's own pages have: the shop's font, and a link to its home page.
    void ExpectTheHostsStyleAndAWayHome() {
        EXPECT_EQ(Evaluate("document.documentElement.lang"), "en");
        EXPECT_EQ(Evaluate("getComputedStyle(document.body).fontFamily.includes('sans-serif')"),
                  true);
        EXPECT_EQ(Evaluate("shopField('a').getAttribute('href')"), "/shop/");
    }

private:
    static std::string SessionIdSet(const std::string& reply) {
        static const std::string kSet = "\r\nSet-Cookie: ZORSESSION_shop=";
        const std::size_t at = reply.find(kSet);
        if (at == std::string::npos) return "";
        const std::size_t start = at + kSet.size();
        return reply.substr(start, reply.find(';', start) - start);
    }
};

// After signing out, Back shows the basket page as it is now, a guest's, not the basket
// the customer had: the shop's pages are not kept by the browser.
TEST_F(SessionsTest, BackAfterSigningOutShowsNoCustomersPage) {
    SignIn("nell", "Sorrel");
    Open("basket.asp");
    ASSERT_TRUE(Shows("Signed in as nell")) << Text();
    ASSERT_FALSE(Rows().empty());
    Shot("basket");
    Click("Sign out");
    ASSERT_TRUE(Shows("You are signed out.")) << Text();
    Back();
    EXPECT_TRUE(Shows("Please sign in to use your basket.")) << Text();
    EXPECT_FALSE(Shows("Signed in as nell")) << Text();
    EXPECT_TRUE(Rows().empty()) << Text();
    Shot("back-after-sign-out");
}

// A page on another port of this machine adds a session cookie of the shop for /shop/,
// naming a session signed in as bob: the browser sends it before the shopper's own. The
// shopper is then served as a guest, neither as bob nor as nell; that answer removes the
// shop's session cookies, the added one among them, so the shopper can sign in again.
TEST_F(SessionsTest, ASecondSessionCookieFromAnotherPortMakesAGuest) {
    SignIn("nell", "Sorrel");
    const std::string bob = SignedInElsewhere("bob", "Pa55word");
    SetCookieFromAnotherPort("ZORSESSION_shop=" + bob + "; path=/shop/; max-age=3600");
    Open("basket.asp");
    EXPECT_TRUE(Shows("Please sign in to use your basket.")) << Text();
    EXPECT_FALSE(Shows("Signed in as")) << Text();
    EXPECT_EQ(Evaluate("document.cookie.includes('ZORSESSION_shop')"), false)
        << "the added cookie is gone";
    Shot("served-as-a-guest");

    SignIn("nell", "Sorrel");
    Open("basket.asp");
    EXPECT_TRUE(Shows("Signed in as nell")) << Text();
    Shot("nell-again");
}

// A page that is not there, and a form sent from a page that went out of date when the
// customer signed out in another tab: each says so in a sentence, in the host's own
// style, and leads back to the shop.
TEST_F(SessionsTest, TheHostsRefusalsSayWhatHappenedAndLeadHome) {
    Open("no-such-page.asp");
    EXPECT_TRUE(Shows("There is no such page here.")) << Text();
    ExpectTheHostsStyleAndAWayHome();
    Shot("not-found");
    Click("Back to the shop");
    EXPECT_TRUE(Shows("Our products")) << Text();

    SignIn("nell", "Sorrel");
    Open("basket.asp");
    const std::string stale = SessionId();
    UseTab(NewTab());
    Open("basket.asp");
    Click("Sign out");
    ASSERT_TRUE(Shows("You are signed out.")) << Text();
    UseTab(stale);
    Click("Sign out");
    EXPECT_TRUE(
        Shows("This form was not sent: it came from a page that is out of date or "
              "from another site, so nothing was changed."))
        << Text();
    ExpectTheHostsStyleAndAWayHome();
    Shot("form-not-sent");
    Click("Back to the shop");
    EXPECT_TRUE(Shows("Our products")) << Text();
    EXPECT_FALSE(Shows("Signed in as")) << Text();
}

}  // namespace
}  // namespace Brenmoor::Testing
