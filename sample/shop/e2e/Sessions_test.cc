// What the shopper's session looks like from the browser: the host's own refusals say what
// happened and lead back to the shop.
#include <gtest/gtest.h>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

class SessionsTest : public ShopRun {
protected:
    // The style the host's own pages have: the shop's font, and a link to its home page.
    void ExpectTheHostsStyleAndAWayHome() {
        EXPECT_EQ(Evaluate("document.documentElement.lang"), "en");
        EXPECT_EQ(Evaluate("getComputedStyle(document.body).fontFamily.includes('sans-serif')"),
                  true);
        EXPECT_EQ(Evaluate("shopField('a').getAttribute('href')"), "/shop/");
    }
};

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
