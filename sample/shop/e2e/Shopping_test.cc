// A customer shops in the sample shop through a real browser, from the home page to a
// cancelled order, over the installed shop that scripts/run serves.
#include <gtest/gtest.h>

#include <algorithm>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

using ShoppingTest = ShopRun;

bool HasRow(const std::vector<std::string>& rows, const std::string& prefix) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.rfind(prefix, 0) == 0; });
}

// nell's stored basket holds milk on a 3-for-2 multi-buy: two more milk and three cheddar
// cost 20.75 after 2.50 off, 25.70 with the delivery. Her order takes a place in the first
// of the store's two delivery slots, which its cancellation gives back.
TEST_F(ShoppingTest, FromTheHomePageToACancelledOrder) {
    Open("default.asp");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints")) << Text();
    Shot("home");

    Fill("input[name=q]", "milk");
    Click("Search");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints")) << Text();
    EXPECT_FALSE(Shows("Mature cheddar")) << Text();
    Shot("search");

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
    EXPECT_TRUE(Shows("Mature cheddar")) << Text();
    EXPECT_TRUE(Shows("Discount: 2.50")) << Text();
    EXPECT_TRUE(Shows("Total: 20.75")) << Text();
    Shot("basket");

    Click("Check out");
    EXPECT_TRUE(Shows("8 places left")) << Text();
    EXPECT_TRUE(Shows("5 places left")) << Text();
    Check("input[name=slot][value='1']");
    Click("Place order");
    EXPECT_TRUE(Shows("your order 26 is placed")) << Text();
    Shot("placed");

    Click("Your orders");
    EXPECT_TRUE(HasRow(Rows(), "26|placed|25.70|Cancel")) << ::testing::PrintToString(Rows());
    Shot("orders");

    Click("Cancel");
    EXPECT_TRUE(HasRow(Rows(), "26|cancelled|")) << ::testing::PrintToString(Rows());
    Shot("cancelled");

    Click("Basket");
    EXPECT_TRUE(Shows("Total: 0.00")) << Text();
    Click("Check out");
    EXPECT_TRUE(Shows("8 places left")) << Text();
    Shot("slot-given-back");
}

}  // namespace
}  // namespace Brenmoor::Testing
