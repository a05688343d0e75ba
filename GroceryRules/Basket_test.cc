// The basket's costs and promotions as the pages reach them: CalcPromos and
// GetBasketItemsCost as schema methods of the sample shop's baskets over the real stack.
// Each sample basket from 11 up shows one rule (sample/shop/data/rows.xml).
#include "GroceryRules/Basket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "GroceryRules/testdata/ShopStack.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace {

namespace Basic = Platform::Basic;
using CoreLibrary::CVariant;
using Lattice::Testing::Call;
using Lattice::Testing::Create;
using Lattice::Testing::Outcome;
using Platform::ComPtr;

Currency Money(double amount) { return Currency::FromDouble(amount); }

class BasketRules : public Testing::ShopStackTest {
protected:
    static ComPtr<IDispatch> Basket(int id) {
        return Stored(u"Basket", u"Basket[@BasketID=" + Id(id) + u"]");
    }
    static std::u16string Id(int id) { return Basic::CStr(Value(LONG{id})); }
    static IDispatch* Item(IDispatch* basket, int itemNo, Value& holder) {
        holder = Basic::Call(Basic::ObjectOf(Basic::Get(basket, u"Items")), u"Item",
                             {Value(u"[@ItemNo=" + Id(itemNo) + u"]")});
        return Basic::ObjectOf(holder);
    }
    static Currency ItemMoney(IDispatch* basket, int itemNo, const char16_t* name) {
        Value item;
        return Basic::CCur(Basic::Get(Item(basket, itemNo, item), name));
    }
    // The PromoIDs of the promotions a run applied, in order ("24,24,25").
    static std::u16string Applied(IDispatch* promos) {
        std::u16string ids;
        for (const Value& promo : Basic::Elements(promos)) {
            if (!ids.empty()) ids += u",";
            ids += Basic::CStr(Basic::Get(Basic::ObjectOf(promo), u"PromoID"));
        }
        return ids;
    }
    static std::u16string StoredTotal(int id) {
        const Value total = Basic::Get(Basket(id).Get(), u"BasketTotal");
        return total.IsNull() ? u"<null>" : Basic::CStr(total);
    }
    static bool Loads(const char16_t* object, const std::u16string& path) {
        return Call(New(object).Get(), u"Load", {path.c_str(), false}).Text() == u"-1";
    }
};

TEST_F(BasketRules, CalcPromosPricesTheSampleBaskets) {
    struct Case {
        const char* name;
        int basket;
        std::vector<double> itemReductions;  // items 1, 2...
        double basketReduction;
        LONG points;
        double total;
        const char16_t* applied;
    } const cases[] = {
        // Item 4 is unavailable: its stale reduction is cleared, so it costs nothing.
        {"no promotions", 1, {0, 0, 0, 0}, 0, 0, 5.75, u""},
        {"3 for 2, from the first row's item", 11, {2.50, 0}, 0, 0, 6.25, u"11"},
        {"MaxQuantity 6 of 9 units", 12, {2.00}, 0, 10, 7.00, u"12"},
        {"cost set 72.40 counts 4", 13, {1.00}, 0, 12, 71.40, u"13"},
        {"cost set 5.00 counts none", 14, {0.25}, 0, 3, 4.75, u"13"},
        {"3 for a fixed 5.00", 15, {1.00, 2.50}, 0, 0, 5.00, u"15"},
        {"basket 45.60 in steps of 10: 9.00 off; a threshold missed drops its promotion",
         16,
         {0},
         9.00,
         0,
         36.60,
         u"16"},
        {"loyalty club only, customer type 1", 17, {0}, 0, 0, 10.00, u""},
        {"loyalty club only, customer type 2", 18, {1.00}, 0, 0, 9.00, u"18"},
        {"one-time promotion used before is skipped", 19, {0, 3.00}, 0, 0, 7.00, u"20"},
        {"two sets: the smaller count", 21, {0.50, 1.00}, 0, 0, 6.50, u"21"},
        {"two sets, the second missing", 22, {0}, 0, 0, 6.00, u""},
        {"two sets, the first counting 0", 23, {0, 0}, 0, 0, 6.00, u"21"},
        // The type-5 coupon is taken by both passes: 1.00 off the item, 0.50 off the basket.
        {"coupons", 24, {1.00}, 1.50, 0, 1.50, u"24,24,25"},
        {"12.5% of 1.00 is a half cent, rounded away from zero", 27, {0}, 0.13, 0, 0.87, u"29"},
        // Kept as the rules stand: each row after the first valid one applies the set again.
        {"cost set offered again", 28, {2.00, 2.00, 1.00}, 0, 0, 10.00, u"30,30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string stored = StoredTotal(c.basket);
        ComPtr<IDispatch> basket = Basket(c.basket);
        const Outcome run = Call(basket.Get(), u"CalcPromos", {false});
        ASSERT_EQ(run.hr, S_OK) << Platform::WideToUtf8(run.description);
        ASSERT_TRUE(run.Object());
        EXPECT_EQ(Applied(run.Object().Get()), c.applied);
        for (size_t i = 0; i < c.itemReductions.size(); ++i) {
            const int itemNo = static_cast<int>(i) + 1;
            EXPECT_EQ(ItemMoney(basket.Get(), itemNo, u"PromoReduction"),
                      Money(c.itemReductions[i]))
                << "item " << itemNo;
        }
        EXPECT_EQ(Basic::CCur(Basic::Get(basket.Get(), u"PromoReduction")),
                  Money(c.basketReduction));
        EXPECT_EQ(Basic::CLng(Basic::Get(basket.Get(), u"LoyaltyPoints")), c.points);
        EXPECT_EQ(Basic::CCur(Basic::Get(basket.Get(), u"BasketTotal")), Money(c.total));
        // Nothing of the basket is saved: the caller saves it.
        EXPECT_EQ(StoredTotal(c.basket), stored);
    }
}

// A basket's offers take its items down to nothing at the most, never below, whether
// they reduce an item or the whole basket: sample baskets with their first item made
// cheaper (in the basket the pages hold, not stored).
TEST_F(BasketRules, ReductionsTakeABasketDownToNothingAtTheMost) {
    struct Case {
        const char* name;
        int basket;
        double price, quantity;  // of item 1
        double itemReduction, basketReduction;
    } const cases[] = {
        {"a cost set's 0.25 off the unit of a milk at 0.10", 14, 0.10, 1, 0.10, 0},
        {"dora's 2.00 off a basket of wine at 0.50", 20, 0.50, 1, 0, 0.50},
        {"fern's coupons, 0.50 a unit, 0.50 and 1.00 off a basket of two milk at 0.20", 24, 0.20, 2,
         0.40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IDispatch> basket = Basket(c.basket);
        Value holder;
        IDispatch* item = Item(basket.Get(), 1, holder);
        Basic::Put(item, u"Price", Value(Money(c.price)));
        Basic::Put(item, u"Quantity", Value(c.quantity));
        const Outcome run = Call(basket.Get(), u"CalcPromos", {false});
        ASSERT_EQ(run.hr, S_OK) << Platform::WideToUtf8(run.description);
        EXPECT_DOUBLE_EQ(ItemMoney(basket.Get(), 1, u"PromoReduction").ToDouble(), c.itemReduction);
        EXPECT_DOUBLE_EQ(ItemMoney(basket.Get(), 1, u"ItemCost").ToDouble(),
                         c.price * c.quantity - c.itemReduction);
        EXPECT_DOUBLE_EQ(Basic::CDbl(Basic::Get(basket.Get(), u"PromoReduction")),
                         c.basketReduction);
        EXPECT_DOUBLE_EQ(Basic::CDbl(Basic::Get(basket.Get(), u"BasketTotal")), 0);
    }
}

// The set counts of a pass are read together for the range of its PromoIDs: a promotion
// of one set and one of two sets, with promotions of their own sets between them.
TEST_F(BasketRules, PromotionsOfDifferentSetCountsInOneBasketEachApply) {
    for (const char16_t* row : {u"1", u"2"}) {
        ComPtr<IDispatch> promo =
            Stored(u"Promo", u"Promo[@PromoRowID=" + std::u16string(row) + u"]");
        Basic::Put(promo.Get(), u"BasketID", Value(LONG{21}));
        ASSERT_EQ(Call(promo.Get(), u"Save").hr, S_OK);
    }
    const Outcome run = Call(Basket(21).Get(), u"CalcPromos", {false});
    ASSERT_EQ(run.hr, S_OK) << Platform::WideToUtf8(run.description);
    ASSERT_TRUE(run.Object());
    EXPECT_EQ(Applied(run.Object().Get()), u"11,21");
}

TEST_F(BasketRules, GetBasketItemsCostWritesEachItemsCost) {
    ComPtr<IDispatch> basket = Basket(1);
    const Outcome cost = Call(basket.Get(), u"GetBasketItemsCost");
    ASSERT_EQ(cost.hr, S_OK) << Platform::WideToUtf8(cost.description);
    // 3.75 + 2.00 + 0 (a unit without a rate) + 0 less the unavailable item's 0.50.
    EXPECT_EQ(Basic::CCur(Value::Copy(*static_cast<const VARIANT*>(cost.value))), Money(5.25));
    const double costs[] = {3.75, 2.00, 0, -0.50};
    for (int itemNo = 1; itemNo <= 4; ++itemNo)
        EXPECT_EQ(ItemMoney(basket.Get(), itemNo, u"ItemCost"), Money(costs[itemNo - 1])) << itemNo;
}

// At checkout the coupons used are deleted, reward coupons issued and one-time
// promotions marked, all saved as the run goes.
TEST_F(BasketRules, CheckoutUsesUpCouponsAndMarksOneTimePromotions) {
    ComPtr<IDispatch> fern = Basket(24);
    const Outcome checkout = Call(fern.Get(), u"CalcPromos", {true});
    ASSERT_EQ(checkout.hr, S_OK) << Platform::WideToUtf8(checkout.description);
    EXPECT_EQ(Basic::CCur(Basic::Get(fern.Get(), u"BasketTotal")), Money(1.50));
    // The product coupon went once: the basket pass over product coupons uses none up.
    EXPECT_FALSE(Loads(u"Coupon", u"Coupon[@CouponID=1]"));
    EXPECT_FALSE(Loads(u"Coupon", u"Coupon[@CouponID=2]"));
    ComPtr<IDispatch> reward = Stored(u"Coupon", u"Coupon[@CouponID=3]");
    EXPECT_EQ(Basic::CLng(Basic::Get(reward.Get(), u"PromoID")), 26);
    EXPECT_EQ(Basic::CLng(Basic::Get(reward.Get(), u"CustomerID")), 13);

    ComPtr<IDispatch> nell = Basket(19);
    ASSERT_EQ(Call(nell.Get(), u"CalcPromos", {true}).hr, S_OK);
    EXPECT_TRUE(Loads(u"UsedOneTimePromo", u"UsedOneTimePromo[@CustomerID=11][@PromoID=20]"));
    const Outcome again = Call(Basket(19).Get(), u"CalcPromos", {false});
    ASSERT_EQ(again.hr, S_OK);
    EXPECT_EQ(Applied(again.Object().Get()), u"");
}

// A failed run returns no collection and raises the rule's error; through the basket
// business object it arrives inside the object's own "Method failed".
TEST_F(BasketRules, BadPromotionRowsFailWithTheirErrorAndSource) {
    struct Case {
        const char* name;
        int basket;
        bool checkout;
        LONG number;
        const char16_t* source;
        const char16_t* description;
    } const cases[] = {
        {"row naming no item", 25, false, 1003, u"PromoSet::AddPromo()",
         u"Could not locate basket item for promo"},
        {"whole-basket row naming an item", 26, false, 1005, u"Basket::ProcessBasketPromos()",
         u"Whole basket promos should not have related basket items"},
        {"whole-basket row naming an item, at checkout", 26, true, 1005,
         u"Basket::ProcessBasketPromos()",
         u"Whole basket promos should not have related basket items"},
    };
    ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Basket");
    ASSERT_TRUE(rules);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IDispatch> basket = Basket(c.basket);
        const Outcome schema = Call(basket.Get(), u"CalcPromos", {c.checkout});
        EXPECT_EQ(schema.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(schema.scode, Testing::kMethodFailed);
        EXPECT_NE(schema.description.find(u"ProgID=[PellamyGrocery.Basket] Description=[" +
                                          std::u16string(c.description) + u"]"),
                  std::u16string::npos)
            << Platform::WideToUtf8(schema.description);

        const Outcome direct =
            Call(rules.Get(), u"CalcPromos", {CVariant(basket.Get(), true), c.checkout});
        EXPECT_EQ(direct.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(direct.scode, static_cast<SCODE>(0x80040000u | c.number));
        EXPECT_EQ(direct.source, c.source);
        EXPECT_EQ(direct.description, c.description);
        EXPECT_FALSE(direct.Object());
    }
}

// fern's coupons are used up by one checkout run: the next run is offered none of them
// (nor the reward coupon, which names no promotion rows), so her milk costs in full.
TEST_F(BasketRules, CouponsUsedUpAreNotOfferedAgain) {
    ASSERT_EQ(Call(Basket(24).Get(), u"CalcPromos", {true}).hr, S_OK);
    ComPtr<IDispatch> fern = Basket(24);
    const Outcome second = Call(fern.Get(), u"CalcPromos", {true});
    ASSERT_EQ(second.hr, S_OK) << Platform::WideToUtf8(second.description);
    EXPECT_EQ(Applied(second.Object().Get()), u"");
    EXPECT_EQ(Basic::CCur(Basic::Get(fern.Get(), u"BasketTotal")), Money(4.00));
    EXPECT_TRUE(Loads(u"Coupon", u"Coupon[@CouponID=3]"));
    EXPECT_FALSE(Loads(u"Coupon", u"Coupon[@CouponID=4]"));
}

// A checkout killed at a random point loses nothing it had saved: a fresh process finds
// the coupons used up, the reward issued and the basket saved once the writer said so,
// and never a later write of the run without an earlier one.
TEST_F(BasketRules, AKilledCheckoutLosesNoSavedEffect) {
    namespace fs = std::filesystem;
    using namespace Brenmoor::Testing;
    std::mt19937 random(20261215);
    // A checkout run takes some 20 to 40 ms and the save a few more: the kill points spread
    // over both and past them.
    std::uniform_int_distribution<int> wait(0, 50000);
    for (int round = 0; round < 12; ++round) {
        fs::remove_all(env_ / "shop");
        fs::copy(fs::path(SHOP_DATA) / "shop", env_ / "shop", fs::copy_options::recursive);
        Pipe said;
        const pid_t writer = Spawn([&] {
            ComPtr<IDispatch> basket = Basket(24);
            said.Send('r');
            if (Call(basket.Get(), u"CalcPromos", {true}).hr != S_OK) return 1;
            said.Send('c');
            if (Call(basket.Get(), u"Save").hr != S_OK) return 2;
            said.Send('s');
            return 0;
        });
        ASSERT_EQ(said.Receive(10000), 'r') << "round " << round;
        const int ended = KillAfter(writer, std::chrono::microseconds(wait(random)));
        EXPECT_TRUE(ended == kSignalled || ended == 0) << "round " << round << ": writer " << ended;
        bool calculated = false, saved = false;
        for (char c : said.Drain()) {
            calculated |= c == 'c';
            saved |= c == 's';
        }
        const pid_t reader = Spawn([&] {
            const bool first = !Loads(u"Coupon", u"Coupon[@CouponID=1]");
            const bool reward = Loads(u"Coupon", u"Coupon[@CouponID=3]");
            const bool second = !Loads(u"Coupon", u"Coupon[@CouponID=2]");
            // The run uses up coupon 1, then issues the reward, then uses up coupon 2.
            if ((reward && !first) || (second && !reward)) return 1;
            if (calculated && !(first && reward && second)) return 2;
            if (saved && StoredTotal(24) != u"1.5") return 3;
            return 0;
        });
        EXPECT_EQ(WaitChild(reader), 0) << "round " << round;
    }
}

}  // namespace
}  // namespace Brenmoor::Grocery
