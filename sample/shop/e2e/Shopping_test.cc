// A customer shops in the sample shop through a real browser, from the home page to a
// cancelled order, over the installed shop that scripts/run serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

class ShoppingTest : public ShopRun {
protected:
    // Installs a page of the test's own beside the shop's (its script includes shop.inc).
    void AddPage(const std::string& name, const std::string& script) {
        std::ofstream(environment_ / "drives/c/Brenmoor/Shop/www" / name)
            << "<!-- #include file=\"shop.inc\" -->\n<% " << script << " %>";
    }
    void AddToBasket(const std::string& product, const std::string& quantity) {
        Click("Home");
        Click(product);
        Fill("input[name=qty]", quantity);
        Click("Add to basket");
    }
    void PlaceOrder() {
        Click("Check out");
        Check("input[name=slot][value='1']");
        Click("Place order");
    }
};

bool HasRow(const std::vector<std::string>& rows, const std::string& prefix) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.rfind(prefix, 0) == 0; });
}

// nell's stored basket holds milk on a 3-for-2 multi-buy: two more milk go onto her first
// milk line (9 on the offer, 3 free), and with three cheddar the basket costs 19.50 after
// 3.75 off, 24.45 with the delivery, shown before the order is placed and after. Her order
// takes a place in the first of the store's two delivery slots, which its cancellation
// gives back; a second checkout of the same basket then works as the first.
TEST_F(ShoppingTest, FromTheHomePageToACancelledOrderAndASecondCheckout) {
    Open("default.asp");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints")) << Text();
    Shot("home");

    Fill("input[name=q]", "milk");
    Click("Search");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints")) << Text();
    EXPECT_FALSE(Shows("Mature cheddar")) << Text();
    EXPECT_EQ(Evaluate("document.querySelector('input[name=q]').value"), "milk");
    EXPECT_TRUE(Shows("Please sign in to add products to your basket.")) << Text();
    Shot("search-as-guest");

    Click("Sign in");
    Fill("input[name=user]", "nell");
    Fill("input[name=password]", "Sorrel");
    Click("Sign in");
    EXPECT_TRUE(Shows("Welcome, nell")) << Text();
    Shot("signed-in");

    for (const auto& [product, quantity] :
         {std::pair<std::string, std::string>{"Semi-skimmed milk 2 pints", "2"},
          {"Mature cheddar", "3"}}) {
        Click("Home");
        Click(product);
        Fill("input[name=qty]", quantity);
        Click("Add to basket");
    }
    // Both milk lines stay: the first holds the two more, under the offer.
    EXPECT_EQ(Evaluate("[...document.querySelectorAll('input[name=qty]')].map(e => e.value)"),
              json({"6", "3", "3"}));
    for (const char* shown : {"1.25 each", "buy 3, get 1 free (3.75 off)", "4.00 per kg", "kg"})
        EXPECT_TRUE(Shows(shown)) << shown << "\n" << Text();
    EXPECT_TRUE(Shows("Discount: 3.75 (already taken off")) << Text();
    EXPECT_TRUE(Shows("Total: 19.50")) << Text();
    Shot("basket");

    Click("Check out");
    EXPECT_TRUE(Shows("8 places left: total 24.45")) << Text();
    EXPECT_TRUE(Shows("5 places left: total 23.00")) << Text();
    Shot("checkout-totals");
    Check("input[name=slot][value='1']");
    Click("Place order");
    EXPECT_TRUE(Shows("your order 26 is placed")) << Text();
    EXPECT_EQ(Evaluate("document.querySelector('.summary .total').textContent"), "24.45");
    Shot("placed");

    Click("Your orders");
    EXPECT_TRUE(HasRow(Rows(), "26|placed|24.45|")) << ::testing::PrintToString(Rows());
    Shot("orders");

    Click("Cancel");
    EXPECT_TRUE(HasRow(Rows(), "26|cancelled|")) << ::testing::PrintToString(Rows());
    Shot("cancelled");

    Click("Basket");
    EXPECT_TRUE(Shows("Total: 0.00")) << Text();
    Click("Check out");
    EXPECT_TRUE(Shows("Your basket is empty.")) << Text();

    // The basket emptied by the checkout takes new items and checks out again, and the
    // slot has its place back.
    Click("Home");
    Click("Red wine");
    Fill("input[name=qty]", "2");
    Click("Add to basket");
    EXPECT_TRUE(Shows("Total: 13.00")) << Text();
    EXPECT_FALSE(Shows("buy 3")) << "the old offer stays with the old items\n" << Text();
    Click("Check out");
    EXPECT_TRUE(Shows("8 places left: total 17.95")) << Text();
    Shot("slot-given-back");
    Check("input[name=slot][value='1']");
    Click("Place order");
    EXPECT_TRUE(Shows("your order 27 is placed")) << Text();
    EXPECT_EQ(Evaluate("document.querySelector('.summary .total').textContent"), "17.95");
    Shot("second-checkout");
}

// A sign-in without a name is asked for one. An apostrophe in a name is only text:
// o'brien signs in, is led to find her store (she has none yet) rather than to sign in,
// and signs out again.
TEST_F(ShoppingTest, SigningInWithNoNameOrAnApostrophe) {
    SignIn("", "Kale");
    EXPECT_TRUE(Shows("Please give your login name.")) << Text();
    Shot("no-name");

    SignIn("o'brien", "Kale");
    EXPECT_TRUE(Shows("Welcome, o'brien")) << Text();
    EXPECT_TRUE(Shows("Signed in as o'brien")) << Text();
    Shot("signed-in");
    Open("product.asp?id=1");
    EXPECT_EQ(Evaluate("[...document.querySelectorAll('a')].map(a => a.textContent)"),
              json({"Home", "Basket", "Orders", "Synchronise", "Find your store"}));
    EXPECT_TRUE(Shows("Please find your store by postcode before you shop.")) << Text();
    Shot("product-without-a-store");

    Click("Sign out");
    EXPECT_TRUE(Shows("You are signed out.")) << Text();
    EXPECT_FALSE(Shows("Signed in as")) << Text();
    Shot("signed-out");
    Open("basket.asp");
    EXPECT_TRUE(Shows("Please sign in to use your basket.")) << Text();
    // A visit to the sign-out page alone signs no one out.
    Open("login.asp");
    Fill("input[name=user]", "nell");
    Fill("input[name=password]", "Sorrel");
    Click("Sign in");
    Open("logout.asp");
    EXPECT_TRUE(Shows("Signed in as nell")) << Text();
}

// fern's coupons take 2.50 off her first order (6.45 with the delivery) and are used up by
// it: her next basket of two milk costs 2.50 in full, the checkout lists what she is buying,
// and her second order is placed at 7.45.
TEST_F(ShoppingTest, ACouponCustomerChecksOutTwice) {
    SignIn("fern", "Fennel");
    Click("Basket");
    EXPECT_TRUE(Shows("Discount: 2.50")) << Text();
    PlaceOrder();
    EXPECT_TRUE(Shows("your order 26 is placed")) << Text();
    EXPECT_EQ(Evaluate("document.querySelector('.summary .total').textContent"), "6.45");

    AddToBasket("Semi-skimmed milk 2 pints", "2");
    EXPECT_TRUE(Shows("Discount: 0.00")) << Text();
    EXPECT_TRUE(Shows("Total: 2.50")) << Text();
    Shot("second-basket");
    Click("Check out");
    EXPECT_TRUE(HasRow(Rows(), "Semi-skimmed milk 2 pints|2 each|2.50"))
        << ::testing::PrintToString(Rows());
    EXPECT_TRUE(Shows("7 places left: total 7.45")) << Text();
    Shot("second-checkout-lists-the-items");
    Check("input[name=slot][value='1']");
    Click("Place order");
    EXPECT_TRUE(Shows("your order 27 is placed")) << Text();
    EXPECT_EQ(Evaluate("document.querySelector('.summary .total').textContent"), "7.45");
    Click("Your orders");
    EXPECT_TRUE(HasRow(Rows(), "27|placed|7.45|")) << ::testing::PrintToString(Rows());
    EXPECT_TRUE(HasRow(Rows(), "26|placed|6.45|")) << ::testing::PrintToString(Rows());
    Shot("both-orders");
}

// bob's red wine is no longer available: two more make a line of their own at 6.50, beside
// the old line, and his order holds them (5.75 + 13.00 + 4.95 delivery). Only the lines
// that will be ordered offer a quantity to change: not the old wine, nor his water priced
// per case (a unit that does not convert).
TEST_F(ShoppingTest, MoreOfAProductNeverJoinsALineNoLongerAvailable) {
    SignIn("bob", "Pa55word");
    AddToBasket("Red wine", "2");
    EXPECT_EQ(Evaluate("[...document.querySelectorAll('input[name=qty]')].map(e => e.value)"),
              json({"3", "500", "2"}));
    EXPECT_TRUE(HasRow(Rows(), "Red wine (no longer available: it will not be ordered)|"))
        << ::testing::PrintToString(Rows());
    EXPECT_TRUE(HasRow(Rows(), "Red wine|each Change|6.50 each||13.00|"))
        << ::testing::PrintToString(Rows());
    EXPECT_TRUE(Shows("Total: 18.75")) << Text();
    Shot("basket");
    Click("Check out");
    EXPECT_TRUE(HasRow(Rows(), "Red wine|2 each|13.00")) << ::testing::PrintToString(Rows());
    Shot("checkout");
    Check("input[name=slot][value='1']");
    Click("Place order");
    EXPECT_EQ(Evaluate("document.querySelector('.summary .total').textContent"), "23.70");
    Shot("placed");
}

// Every form the shopper sends leads to a page fetched anew, which says once what was
// done: reloading it or going Back to it repeats nothing. Signed in, a reload still shows
// bob signed in; after adding two wine, a reload and Back leave two; after placing his
// order, a reload shows the same order and places no second.
TEST_F(ShoppingTest, AReloadOrBackRepeatsNoChange) {
    SignIn("bob", "Pa55word");
    Reload();
    EXPECT_TRUE(Shows("Welcome, bob")) << Text();
    EXPECT_FALSE(Shows("was not sent")) << Text();

    const std::string quantities =
        "[...document.querySelectorAll('input[name=qty]')].map(e => e.value)";
    AddToBasket("Red wine", "2");
    EXPECT_TRUE(Shows("2 Red wine added to your basket.")) << Text();
    EXPECT_EQ(Evaluate(quantities), json({"3", "500", "2"}));
    Shot("added");
    Reload();
    EXPECT_EQ(Evaluate(quantities), json({"3", "500", "2"}));
    EXPECT_FALSE(Shows("added to your basket")) << "said once\n" << Text();
    Shot("reloaded");
    Back();
    EXPECT_TRUE(Shows("Price: 6.50 each")) << Text();
    Click("Basket");
    EXPECT_EQ(Evaluate(quantities), json({"3", "500", "2"}));

    PlaceOrder();
    EXPECT_TRUE(Shows("your order 26 is placed")) << Text();
    Reload();
    EXPECT_TRUE(Shows("your order 26 is placed")) << Text();
    Shot("placed-and-reloaded");
    Click("Your orders");
    EXPECT_TRUE(HasRow(Rows(), "26|placed|23.70|")) << ::testing::PrintToString(Rows());
    EXPECT_FALSE(HasRow(Rows(), "27|")) << ::testing::PrintToString(Rows());
}

// A search finds the titles that hold each of its words, short ones too; control characters
// in the text are left out with a sentence; and 60 more products found come 50 a page.
TEST_F(ShoppingTest, ASearchFindsShortWordsAndPagesItsResults) {
    Open("default.asp");
    Fill("input[name=q]", "milk 2");
    Click("Search");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints 1.25")) << Text();
    Shot("milk-2");

    Open("search.asp?q=milk%00");
    EXPECT_TRUE(
        Shows("Tabs, line breaks and other control characters were left out of your "
              "search."))
        << Text();
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints 1.25")) << Text();
    Shot("control-character");

    AddPage("stock.asp",
            "for (var n = 1; n <= 60; ++n) { var p = NewObject('Product'); p.ProductID = 100 + n;"
            " p.Title = 'Fine beans ' + n; p.Price = 1; p.UnitID = 1; p.IsVisible = true;"
            " p.Save(); }");
    Open("stock.asp");
    Open("search.asp?q=fine");
    const std::string listed = "document.querySelectorAll('ul li').length";
    EXPECT_EQ(Evaluate(listed), 50);
    EXPECT_TRUE(Shows("Fine beans 50 1.00")) << Text();
    EXPECT_FALSE(Shows("Fine beans 51 1.00")) << Text();
    Click("Next page");
    EXPECT_EQ(Evaluate(listed), 10);
    EXPECT_TRUE(Shows("Fine beans 60 1.00")) << Text();
    EXPECT_EQ(Evaluate("document.querySelector('input[name=q]').value"), "fine");
    Shot("second-page");
    Click("Previous page");
    EXPECT_EQ(Evaluate(listed), 50);
}

// A checkout the rules refuse (the favourites' threshold, which only a checkout reads, is
// gone) says so and keeps the basket; Orders does not list the failed record as an order.
TEST_F(ShoppingTest, AFailedCheckoutIsNotListedAsAnOrder) {
    AddPage("nothreshold.asp",
            "Stored('Parameter', \"Parameter[@Name='FAVOURITE_THRESHOLD']\").Delete();");
    SignIn("nell", "Sorrel");
    Open("nothreshold.asp");
    Open("basket.asp");
    PlaceOrder();
    EXPECT_TRUE(Shows("Your order could not be placed; your basket is kept.")) << Text();
    Shot("refused");
    Click("Orders");
    EXPECT_FALSE(HasRow(Rows(), "26|")) << ::testing::PrintToString(Rows());
    EXPECT_FALSE(Shows("failed")) << Text();
    Shot("orders");
}

// Every page: lang="en", a viewport, the shop's stylesheet applied, every field with a
// label, every button with a name, and each button of a table row naming that row's thing.
TEST_F(ShoppingTest, EveryPageIsLabelledAndStyled) {
    const std::string check = R"((() => {
  const faults = [];
  if (document.documentElement.lang !== 'en') faults.push('lang');
  if (!document.querySelector('meta[name=viewport]')) faults.push('viewport');
  const sheets = [...document.styleSheets].filter(s => s.href && s.href.endsWith('/shop.css'));
  if (sheets.length !== 1 || sheets[0].cssRules.length === 0) faults.push('stylesheet');
  if (getComputedStyle(document.body).fontFamily.indexOf('sans-serif') < 0) faults.push('style');
  for (const field of document.querySelectorAll('input:not([type=hidden]), select, textarea'))
    if (field.labels.length === 0 && !field.getAttribute('aria-label'))
      faults.push('unlabelled ' + field.name);
  for (const button of document.querySelectorAll('button')) {
    const name = (button.getAttribute('aria-label') || button.textContent).trim();
    if (!name) faults.push('nameless button');
    const row = button.closest('tr');
    if (row && row.cells[0] && !name.includes(row.cells[0].textContent.trim().split(' (')[0]))
      faults.push('row button "' + name + '" without "' + row.cells[0].textContent + '"');
  }
  return faults;
})())";
    const std::vector<std::string> pages = {"default.asp", "search.asp?q=milk", "product.asp?id=2",
                                            "login.asp",   "basket.asp",        "checkout.asp",
                                            "orders.asp",  "sync.asp",          "logout.asp"};
    for (const std::string& page : pages) {
        Open(page);
        EXPECT_EQ(Evaluate(check), json::array()) << "a guest's " << page;
    }
    Open("login.asp");
    Fill("input[name=user]", "alice");
    Fill("input[name=password]", "Basil-Leaf");
    Click("Sign in");
    Open("orders.asp");  // orders of every kind
    EXPECT_EQ(Evaluate(check), json::array()) << "alice's orders.asp";
    Shot("orders");
    Click("Sign out");
    Open("login.asp");
    Fill("input[name=user]", "nell");
    Fill("input[name=password]", "Sorrel");
    Click("Sign in");
    for (const std::string& page : pages) {
        Open(page);
        EXPECT_EQ(Evaluate(check), json::array()) << "nell's " << page;
    }
    Open("basket.asp");
    Shot("basket");
}

// A rule that fails under a page: the shopper reads a short message with a way back, the
// event log has what failed and where.
TEST_F(ShoppingTest, AFailureReachesTheLogNotTheShopper) {
    std::ofstream(environment_ / "drives/c/Brenmoor/Shop/www/failing.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% Guarded(function () {\n"
           "NewObject('Order').CancelOrder(999, 4); }); %>";
    Open("failing.asp");
    EXPECT_TRUE(Shows("Something went wrong on our side.")) << Text();
    EXPECT_FALSE(Shows("failing.asp")) << Text();
    EXPECT_FALSE(Shows("CancelOrder")) << Text();
    Shot("failure");
    EXPECT_TRUE(WaitUntil([&] { return Logs().find("/shop/failing.asp") != std::string::npos; }))
        << Logs();
    Click("Back to the shop");
    EXPECT_TRUE(Shows("Our products")) << Text();
}

}  // namespace
}  // namespace Brenmoor::Testing
