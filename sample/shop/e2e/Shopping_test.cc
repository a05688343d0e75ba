// A customer shops in the sample shop through a real browser, from the home page to a
// cancelled order, over the installed shop that scripts/run serves.
#include <gtest/gtest.h>

#include <algorithm>

#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

using ShoppingTest = ShopRun;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool HasRow(const std::vector<std::string>& rows, const std::string& prefix) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.rfind(prefix, 0) == 0; });
}

// nell's stored basket holds milk on a 3-for-2 multi-buy: two more milk and three cheddar
// cost 20.75 after 2.50 off, 25.70 with the delivery. Her order takes a place in the
// delivery slot, which its cancellation gives back.
TEST_F(ShoppingTest, FromTheHomePageToACancelledOrder) {
    Open("default.asp");
    EXPECT_TRUE(Has(Text(), "Semi-skimmed milk 2 pints")) << Text();
    Shot("home");

    Fill("input[name=q]", "milk");
    Click("Search");
    std::string text = Text();
    EXPECT_TRUE(Has(text, "Semi-skimmed milk 2 pints")) << text;
    EXPECT_FALSE(Has(text, "Mature cheddar")) << text;
    Shot("search");

    Click("Sign in");
    Fill("input[name=user]", "nell");
    Fill("input[name=password]", "Sorrel");
    Click("Sign in");
    EXPECT_TRUE(Has(Text(), "Welcome, nell")) << Text();
    Shot("signed-in");

    for (const auto& [product, quantity] :
         {std::pair<std::string, std::string>{"Semi-skimmed milk 2 pints", "2"},
          {"Mature cheddar", "3"}}) {
        Click("Home");
        Click(product);
        Fill("input[name=qty]", quantity);
        Click("Add to basket");
    }
    text = Text();
    EXPECT_TRUE(Has(text, "Mature cheddar")) << text;
    EXPECT_TRUE(Has(text, "Discount: 2.50")) << text;
    EXPECT_TRUE(Has(text, "Total: 20.75")) << text;
    Shot("basket");

    Click("Check out");
    EXPECT_TRUE(Has(Text(), "8 places left")) << Text();
    Check("input[name=slot]");
    Click("Place order");
    EXPECT_TRUE(Has(Text(), "your order 26 is placed")) << Text();
    Shot("placed");

    Click("Your orders");
    EXPECT_TRUE(HasRow(Rows(), "26|placed|25.70|Cancel")) << ::testing::PrintToString(Rows());
    Shot("orders");

    Click("Cancel");
    EXPECT_TRUE(HasRow(Rows(), "26|cancelled|")) << ::testing::PrintToString(Rows());
    Shot("cancelled");

    Click("Basket");
    EXPECT_TRUE(Has(Text(), "Total: 0.00")) << Text();
    Click("Check out");
    EXPECT_TRUE(Has(Text(), "8 places left")) << Text();
    Shot("slot-given-back");
}

}  // namespace
}  // namespace Brenmoor::Testing
