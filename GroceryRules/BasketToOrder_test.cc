// The checkout of the sample shop's basket 20 (dora's: wine at 6.00 x 5, available, with
// two options; milk, no longer available; a basket promotion of 2.00 off and 30 points)
// into her order 20 in slot 1 (8 places, 4.95), through the basket business object's
// schema method over the real stack, and its cancellation.
#include "GroceryRules/BasketToOrder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "GroceryRules/testdata/OrderStack.h"

namespace Brenmoor::Grocery {
namespace {

using CoreLibrary::CVariant;
using Lattice::Testing::Call;
using Lattice::Testing::Create;
using Lattice::Testing::Get;
using Lattice::Testing::Outcome;
using Lattice::Testing::Put;
using Platform::ComPtr;
using Testing::Expect;

class Checkout : public Testing::OrderStackTest {
protected:
    // Dora's basket as the pages hold it, loaded from the store.
    static ComPtr<IDispatch> Basket() { return Stored(u"Basket", u"[@BasketID=20]"); }
    static Outcome ToOrder(IDispatch* basket, LONG order) {
        return Call(basket, u"BasketToOrder", {Long(order)});
    }
    // Removes the lines of bob's basket 1 numbered `lines`.
    static void RemoveBobsLines(std::initializer_list<const char16_t*> lines) {
        for (const char16_t* line : lines) {
            ComPtr<IDispatch> item =
                Stored(u"BasketItem", u"[@BasketID=1][@ItemNo=" + std::u16string(line) + u"]");
            ASSERT_EQ(Call(item.Get(), u"Delete").hr, S_OK);
        }
    }
    // What a checkout that saved nothing leaves as the sample has it.
    static void CheckNothingTaken(const std::string& when) {
        Check({{u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
               {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
               {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"<none>"},
               {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"5"},
               {u"BasketItem", u"[@BasketID=20][@ItemNo=2]", u"Quantity", u"2"}},
              when);
    }
};

TEST_F(Checkout, ABasketBecomesAnOrderAndCancellingGivesEverythingBack) {
    ComPtr<IDispatch> basket = Basket();
    const Outcome placed = ToOrder(basket.Get(), 20);
    ASSERT_EQ(placed.hr, S_OK) << Platform::WideToUtf8(placed.description);
    EXPECT_EQ(placed.Text(), u"20");
    Check({{u"Order", u"[@OrderID=20]", u"Status", u"2"},
           {u"Order", u"[@OrderID=20]", u"TotalItemCost", u"28"},
           {u"Order", u"[@OrderID=20]", u"OrderCost", u"32.95"},
           {u"Order", u"[@OrderID=20]", u"PromoReduction", u"2"},
           {u"Order", u"[@OrderID=20]", u"LoyaltyPoints", u"30"},
           {u"Order", u"[@OrderID=20]", u"TotalItems", u"2"},  // the unavailable milk counts
           {u"Order", u"[@OrderID=20]", u"IntroductionDate", u"2026-12-10"},
           // Only the available wine is ordered, with its options.
           {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ProductID", u"3"},
           {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"Quantity", u"5"},
           {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ItemCost", u"30"},
           {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"Note", u"Chilled please"},
           {u"OrderItem", u"[@OrderID=20][@ItemNo=2]", u"ProductID", u"<none>"},
           {u"OrderItemOption", u"[@OrderID=20][@ItemNo=1][@ProductOptionID=1]", u"OptionValue",
            u"Gift wrap"},
           {u"OrderItemOption", u"[@OrderID=20][@ItemNo=1][@ProductOptionID=2]", u"OptionValue",
            u"Happy birthday"},
           // A place taken, the points credited, the wine a new favourite.
           {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"},
           {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"40"},
           {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"},
           {u"Favourite", u"[@CustomerID=20][@ProductID=1]", u"NumberOfOrders", u"<none>"},
           // The stored basket emptied.
           {u"Basket", u"[@BasketID=20]", u"PromoReduction", u"0"},
           {u"Basket", u"[@BasketID=20]", u"BasketTotal", u"0"},
           {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"},
           {u"BasketItem", u"[@BasketID=20][@ItemNo=2]", u"Quantity", u"<none>"}},
          "placed");
    EXPECT_NE(StoredValue(u"Order", u"[@OrderID=20]", u"OrderDate"), u"<null>");

    ComPtr<IDispatch> order = New(u"Order");
    const Outcome cancelled = Call(order.Get(), u"CancelOrder", {Long(20), Long(4)});
    ASSERT_EQ(cancelled.hr, S_OK) << Platform::WideToUtf8(cancelled.description);
    Check({{u"Order", u"[@OrderID=20]", u"Status", u"4"},
           {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
           {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
           {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"<none>"}},
          "cancelled");
}

// Kept as the rules stand: a slot with no place left is taken all the same.
TEST_F(Checkout, AFullSlotIsTakenAllTheSame) {
    ComPtr<IDispatch> slot = Stored(u"Delivery", u"[@DeliveryID=1]");
    ASSERT_EQ(Put(slot.Get(), u"SlotCount", Long(0)).hr, S_OK);
    ASSERT_EQ(Call(slot.Get(), u"Save").hr, S_OK);
    const Outcome placed = ToOrder(Basket().Get(), 20);
    ASSERT_EQ(placed.hr, S_OK) << Platform::WideToUtf8(placed.description);
    Check({{u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"-1"}}, "full slot");
}

// A favourite is visible (IsVisible) once it counts as many orders as the shop's
// threshold, and marked with the data model's IsVisable below it.
struct Favourite {
    const char* name;
    const char16_t* threshold;
    LONG earlierOrders;  // of dora's favourite wine before, of 10 bottles in all; 0: none
    const char16_t* orders;
    const char16_t* bought;
    const char16_t* visible;
    const char16_t* visable;
};

class FavouriteThreshold : public Checkout, public ::testing::WithParamInterface<Favourite> {};

TEST_P(FavouriteThreshold, CountsTheOrderAndShowsTheFavourite) {
    const Favourite& c = GetParam();
    ComPtr<IDispatch> threshold = Stored(u"Parameter", u"[@Name='FAVOURITE_THRESHOLD']");
    ASSERT_EQ(Put(threshold.Get(), u"ParameterValue", c.threshold).hr, S_OK);
    ASSERT_EQ(Call(threshold.Get(), u"Save").hr, S_OK);
    if (c.earlierOrders > 0) {
        ComPtr<IDispatch> favourite = New(u"Favourite");
        for (const auto& [property, value] : {std::pair{u"CustomerID", Long(20)},
                                              {u"ProductID", Long(3)},
                                              {u"NumberOfOrders", Long(c.earlierOrders)},
                                              {u"TotalQtyBought", Long(10)}})
            ASSERT_EQ(Put(favourite.Get(), property, value).hr, S_OK);
        ASSERT_EQ(Call(favourite.Get(), u"Save").hr, S_OK);
    }

    const Outcome placed = ToOrder(Basket().Get(), 20);
    ASSERT_EQ(placed.hr, S_OK) << Platform::WideToUtf8(placed.description);
    const char16_t* wine = u"[@CustomerID=20][@ProductID=3]";
    Check({{u"Favourite", wine, u"NumberOfOrders", c.orders},
           {u"Favourite", wine, u"TotalQtyBought", c.bought},
           {u"Favourite", wine, u"IsVisible", c.visible},
           {u"Favourite", wine, u"IsVisable", c.visable}},
          "favourite");
    EXPECT_NE(StoredValue(u"Favourite", wine, u"LastPurchaseDate"), u"<null>");
}

INSTANTIATE_TEST_SUITE_P(
    Checkout, FavouriteThreshold,
    ::testing::Values(Favourite{"FirstOrderBelowThresholdThree", u"3", 0, u"1", u"5", u"0", u"-1"},
                      Favourite{"FirstOrderAtThresholdOne", u"1", 0, u"1", u"5", u"-1", u"<null>"},
                      Favourite{"ThirdOrderAtThresholdThree", u"3", 2, u"3", u"15", u"-1",
                                u"<null>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wine's HasOptions made unreadable in the basket the pages hold: the checkout fails
// while it copies the items, after the pricing and before anything irreversible.
TEST_F(Checkout, AFailureWhileItemsAreCopiedLeavesTheOrderFailedAndEmpty) {
    struct Case {
        LONG status;
        const char16_t* after;
    } const cases[] = {{1, u"12"}, {3, u"3"}};
    for (const Case& c : cases) {
        const std::string name = "state " + std::to_string(c.status);
        ComPtr<IDispatch> order = Stored(u"Order", u"[@OrderID=20]");
        ASSERT_EQ(Put(order.Get(), u"Status", Long(c.status)).hr, S_OK);
        ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);

        ComPtr<IDispatch> basket = Basket();
        const Outcome wine =
            Get(Get(basket.Get(), u"Items").Object().Get(), u"Item", {u"[@ItemNo=1]"});
        ASSERT_TRUE(wine.Object());
        ComPtr<IDispatch> element = Get(wine.Object().Get(), u"_xmlElement").Object();
        ASSERT_TRUE(element);
        ASSERT_EQ(Call(element.Get(), u"setAttribute", {u"HasOptions", u"perhaps"}).hr, S_OK);

        const Outcome failed = ToOrder(basket.Get(), 20);
        EXPECT_EQ(failed.hr, DISP_E_EXCEPTION) << name;
        EXPECT_EQ(failed.scode, Testing::kMethodFailed) << name;
        EXPECT_NE(failed.description.find(u"Property(HasOptions)"), std::u16string::npos)
            << Platform::WideToUtf8(failed.description);
        Check({{u"Order", u"[@OrderID=20]", u"Status", c.after},
               {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ProductID", u"<none>"}},
              name);
        CheckNothingTaken(name);
    }
}

TEST_F(Checkout, AnOrderOrSlotThatDoesNotLoadIsRefusedBeforeAnythingIsSaved) {
    struct Case {
        LONG order;
        LONG number;
        const char16_t* description;
        const char16_t* status;  // of the order named, after
    } const cases[] = {
        {999, 1007, u"Could not load order", u"<none>"},
        {23, 1008, u"Could not load delivery", u"1"},  // its slot 99 is gone
    };
    ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Basket");
    ASSERT_TRUE(rules);
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.order);
        ComPtr<IDispatch> basket = Basket();
        const Outcome refused = ToOrder(basket.Get(), c.order);
        EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << name;
        EXPECT_NE(refused.description.find(u"ProgID=[PellamyGrocery.Basket] Description=[" +
                                           std::u16string(c.description) + u"]"),
                  std::u16string::npos)
            << Platform::WideToUtf8(refused.description);

        // Called directly, the rule's error keeps its number and source.
        const Outcome direct =
            Call(rules.Get(), u"BasketToOrder", {CVariant(basket.Get(), true), Long(c.order)});
        EXPECT_EQ(direct.hr, DISP_E_EXCEPTION) << name;
        EXPECT_EQ(direct.scode, static_cast<SCODE>(0x80040000u | c.number)) << name;
        EXPECT_EQ(direct.source, u"Basket::BasketToOrder()") << name;
        EXPECT_EQ(direct.description, c.description) << name;

        const std::u16string path = u"[@OrderID=" + Platform::Utf8ToWide(name) + u"]";
        EXPECT_EQ(StoredValue(u"Order", path, u"Status"), c.status) << name;
        Check({{u"Order", u"[@OrderID=20]", u"Status", u"1"},
               {u"OrderItem", u"[@OrderID=23][@ItemNo=1]", u"ProductID", u"2"}},
              name);
        CheckNothingTaken(name);
    }
}

// A basket with no item its checkout would order is refused (1009) before anything is
// taken, and the order made for it is marked failed: bob's with his milk and cheddar
// removed (his water is priced per case, a unit of rate 0 that does not convert, and his
// wine is no longer available), then his water too, and dora's once checked out, asked
// again into a new order, which would credit its points a second time.
TEST_F(Checkout, ABasketWithNothingToOrderIsRefusedBeforeAnythingIsTaken) {
    struct Case {
        const char* name;
        LONG customer, basket;
        void (*before)();
        std::vector<Expect> kept;
    } const cases[] = {
        {"a line in units that do not convert",
         2,
         1,
         [] {
             RemoveBobsLines({u"1", u"2"});
         },
         {{u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
          {u"Customer", u"[@CustomerID=2]", u"LoyaltyPoints", u"0"},
          {u"BasketItem", u"[@BasketID=1][@ItemNo=3]", u"ProductID", u"4"}}},
        {"only lines no longer available",
         2,
         1,
         [] { RemoveBobsLines({u"3"}); },
         {{u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
          {u"Customer", u"[@CustomerID=2]", u"LoyaltyPoints", u"0"},
          {u"BasketItem", u"[@BasketID=1][@ItemNo=4]", u"ProductID", u"3"}}},
        {"checked out already",
         20,
         20,
         [] { ASSERT_EQ(ToOrder(Basket().Get(), 20).Text(), u"20"); },
         {{u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"},
          {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"40"},
          {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"}}},
    };
    ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Basket");
    ASSERT_TRUE(rules);
    for (const Case& c : cases) {
        c.before();
        const std::u16string basketPath =
            u"[@BasketID=" + Platform::Utf8ToWide(std::to_string(c.basket)) + u"]";
        for (const bool direct : {false, true}) {
            const std::string name = std::string(c.name) + (direct ? ", called directly" : "");
            ComPtr<IDispatch> order = New(u"Order");
            for (const auto& [property, value] : {std::pair{u"CustomerID", Long(c.customer)},
                                                  {u"DeliveryID", Long(1)},
                                                  {u"Status", Long(1)}})
                ASSERT_EQ(Put(order.Get(), property, value).hr, S_OK);
            ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);
            const CVariant id = Get(order.Get(), u"OrderID").value;
            ComPtr<IDispatch> basket = Stored(u"Basket", basketPath);
            const Outcome refused =
                direct ? Call(rules.Get(), u"BasketToOrder", {CVariant(basket.Get(), true), id})
                       : Call(basket.Get(), u"BasketToOrder", {id});
            EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << name;
            if (direct) {
                EXPECT_EQ(refused.scode, static_cast<SCODE>(0x80040000u | 1009)) << name;
                EXPECT_EQ(refused.source, u"Basket::BasketToOrder()") << name;
                EXPECT_EQ(refused.description, u"Basket has nothing that can be ordered") << name;
            } else {
                EXPECT_NE(refused.description.find(
                              u"Description=[Basket has nothing that can be ordered]"),
                          std::u16string::npos)
                    << Platform::WideToUtf8(refused.description);
            }
            const std::u16string path = u"[@OrderID=" + Get(order.Get(), u"OrderID").Text() + u"]";
            EXPECT_EQ(StoredValue(u"Order", path, u"Status"), u"12") << name;
            Check(c.kept, name);
        }
    }
}

// The cost its customer agreed to, as a page showed it, goes with the call that checks the
// basket out: the component's third argument, or the sample model's BasketToOrderAt. The
// order is then placed at that cost, to the cent, or not at all: dora's order 20 costs
// 32.95, and any other cost is refused (1010) before anything is taken, the order marked
// failed. A caller that states none has the order placed at what it costs, whatever its
// record held: OrderCost is what the checkout writes. (The rules took any OrderCost on the
// record as agreed, and half a cent either way: a page that reused a record a failed
// checkout had costed, or pre-filled 0, was refused every time.)
struct AgreedCost {
    const char* name;
    const char* recordCost;  // the record's OrderCost before the checkout; null: none
    const char* agreed;      // the cost the caller states; null: none
    bool direct;             // the component called itself, not the basket's schema method
    bool placed;
};

void PrintTo(const AgreedCost& c, std::ostream* out) { *out << c.name; }

class AgreedCostCheckout : public Checkout, public ::testing::WithParamInterface<AgreedCost> {};

TEST_P(AgreedCostCheckout, PlacesTheOrderAtTheCostStatedOrNotAtAll) {
    const AgreedCost& c = GetParam();
    ComPtr<IDispatch> order = Stored(u"Order", u"[@OrderID=20]");
    if (c.recordCost) {
        ASSERT_EQ(Put(order.Get(), u"OrderCost", CVariant(std::stod(c.recordCost), VT_R8)).hr,
                  S_OK);
    }
    ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);
    std::vector<CVariant> args = {Long(20)};
    if (c.agreed) args.push_back(CVariant(std::stod(c.agreed), VT_R8));
    ComPtr<IDispatch> basket = Basket();
    Outcome outcome;
    if (c.direct) {
        ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Basket");
        ASSERT_TRUE(rules);
        args.insert(args.begin(), CVariant(basket.Get(), true));
        outcome = Call(rules.Get(), u"BasketToOrder", args);
    } else {
        outcome = Call(basket.Get(), c.agreed ? u"BasketToOrderAt" : u"BasketToOrder", args);
    }
    if (c.placed) {
        ASSERT_EQ(outcome.hr, S_OK) << Platform::WideToUtf8(outcome.description);
        EXPECT_EQ(outcome.Text(), u"20");
        Check({{u"Order", u"[@OrderID=20]", u"Status", u"2"},
               {u"Order", u"[@OrderID=20]", u"OrderCost", u"32.95"},
               {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"}},
              c.name);
        return;
    }
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    EXPECT_NE(outcome.description.find(u"Order cost is not the cost agreed"), std::u16string::npos)
        << Platform::WideToUtf8(outcome.description);
    if (c.direct) {
        EXPECT_EQ(outcome.scode, static_cast<SCODE>(0x80040000u | 1010));
    }
    Check({{u"Order", u"[@OrderID=20]", u"Status", u"12"},
           {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ProductID", u"<none>"}},
          c.name);
    CheckNothingTaken(c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Checkout, AgreedCostCheckout,
    ::testing::Values(AgreedCost{"none_stated", nullptr, nullptr, false, true},
                      AgreedCost{"none_stated_record_prefilled_0", "0", nullptr, false, true},
                      AgreedCost{"none_stated_record_a_failed_checkout_costed", "30", nullptr, true,
                                 true},
                      AgreedCost{"stated", nullptr, "32.95", false, true},
                      AgreedCost{"stated_record_holding_another_cost", "30", "32.95", true, true},
                      AgreedCost{"a_cent_less_stated", nullptr, "32.94", true, false},
                      AgreedCost{"a_cent_more_stated", "32.95", "32.96", false, false},
                      AgreedCost{"half_a_cent_less_stated", nullptr, "32.945", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A synchronisation may hide a product (IsVisible False) or withdraw it from the catalogue
// while a page holds a basket with a line of it, and a page may mark such a line False. The
// rules read each line's product at every call that costs or checks out a basket, and
// never cost or order such a line, whatever the object they are given holds: bob's basket
// 1, held as it was before his cheddar (line 2, 2.00) went, costs 3.75 (his milk: his
// water's unit does not convert and his wine was no longer available already), the line is
// stored no longer available (IsAvailable null), and his order holds the milk alone, at 8.70
// in slot 1. (The rules took a line as available unless it was marked null: they costed
// and ordered the cheddar, at 5.75 and 10.70, wherever a page had not marked it.)
struct NoLongerSold {
    const char* name;
    void (*change)(IDispatch* held);  // the product or the line, as the basket is held
    bool checkout;                    // checked out, else its figures asked
};

void PrintTo(const NoLongerSold& c, std::ostream* out) { *out << c.name; }

class NoLongerSoldCheckout : public Checkout, public ::testing::WithParamInterface<NoLongerSold> {
public:
    static void HideCheddar(IDispatch*) {
        ComPtr<IDispatch> cheddar = Stored(u"Product", u"[@ProductID=2]");
        ASSERT_EQ(Put(cheddar.Get(), u"IsVisible", CVariant(false)).hr, S_OK);
        ASSERT_EQ(Call(cheddar.Get(), u"Save").hr, S_OK);
    }
    static void WithdrawCheddar(IDispatch*) {
        ASSERT_EQ(Call(Stored(u"Product", u"[@ProductID=2]").Get(), u"Delete").hr, S_OK);
    }
    static void MarkTheLineFalse(IDispatch* held) {
        const Outcome line = Get(Get(held, u"Items").Object().Get(), u"Item", {u"[@ItemNo=2]"});
        ASSERT_TRUE(line.Object());
        ASSERT_EQ(Put(line.Object().Get(), u"IsAvailable", CVariant(false)).hr, S_OK);
    }
};

TEST_P(NoLongerSoldCheckout, ALineOfAProductNoLongerSoldIsNeitherCostedNorOrdered) {
    const NoLongerSold& c = GetParam();
    ComPtr<IDispatch> basket = Stored(u"Basket", u"[@BasketID=1]");
    c.change(basket.Get());
    if (!c.checkout) {
        const Outcome figures = Call(basket.Get(), u"GetBasketFigures");
        ASSERT_EQ(figures.hr, S_OK) << Platform::WideToUtf8(figures.description);
        EXPECT_EQ(Get(figures.Object().Get(), u"Total").Text(), u"3.75");
        EXPECT_EQ(Get(figures.Object().Get(), u"Ordered").Text(), u"1");
        EXPECT_EQ(Call(figures.Object().Get(), u"WhyNotOrdered", {u"2"}).Text(), u"unavailable");
        Check({{u"BasketItem", u"[@BasketID=1][@ItemNo=2]", u"IsAvailable", u"<null>"},
               {u"BasketItem", u"[@BasketID=1][@ItemNo=1]", u"IsAvailable", u"-1"}},
              c.name);
        return;
    }
    ComPtr<IDispatch> order = New(u"Order");
    for (const auto& [property, value] :
         {std::pair{u"CustomerID", Long(2)}, {u"DeliveryID", Long(1)}, {u"Status", Long(1)}})
        ASSERT_EQ(Put(order.Get(), property, value).hr, S_OK);
    ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);
    const Outcome id = Get(order.Get(), u"OrderID");
    const Outcome placed = Call(basket.Get(), u"BasketToOrder", {id.value});
    ASSERT_EQ(placed.hr, S_OK) << Platform::WideToUtf8(placed.description);
    const std::u16string path = u"[@OrderID=" + id.Text() + u"]";
    Check({{u"Order", path.c_str(), u"TotalItemCost", u"3.75"},
           {u"Order", path.c_str(), u"OrderCost", u"8.7"},
           {u"OrderItem", (path + u"[@ItemNo=1]").c_str(), u"ProductID", u"1"},
           {u"OrderItem", (path + u"[@ItemNo=2]").c_str(), u"ProductID", u"<none>"}},
          c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Checkout, NoLongerSoldCheckout,
    ::testing::Values(
        NoLongerSold{"hidden_costed", &NoLongerSoldCheckout::HideCheddar, false},
        NoLongerSold{"hidden_ordered", &NoLongerSoldCheckout::HideCheddar, true},
        NoLongerSold{"withdrawn_costed", &NoLongerSoldCheckout::WithdrawCheddar, false},
        NoLongerSold{"withdrawn_ordered", &NoLongerSoldCheckout::WithdrawCheddar, true},
        NoLongerSold{"marked_false_costed", &NoLongerSoldCheckout::MarkTheLineFalse, false},
        NoLongerSold{"marked_false_ordered", &NoLongerSoldCheckout::MarkTheLineFalse, true}),
    [](const auto& info) { return std::string(info.param.name); });

// fern's basket 24 with a whole-basket promotion row that names an item: the checkout run
// has used up her product coupon 1 when the row fails it (1005), before anything it would
// change is saved: her coupons are kept and no reward coupon is issued, the slot and the
// points are untouched.
TEST_F(Checkout, AFailedRunSavesNothingItHadTaken) {
    const std::u16string points = StoredValue(u"Customer", u"[@CustomerID=13]", u"LoyaltyPoints");
    ComPtr<IDispatch> row = New(u"Promo");
    for (const auto& [name, value] : {std::pair<const char16_t*, LONG>{u"BasketID", 24},
                                      {u"PromoID", 99},
                                      {u"PromoSetID", 1},
                                      {u"PromoType", 101},
                                      {u"ItemNo", 1}})
        ASSERT_EQ(Put(row.Get(), name, Long(value)).hr, S_OK);
    ASSERT_EQ(Call(row.Get(), u"Save").hr, S_OK);
    ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Basket");
    ASSERT_TRUE(rules);
    const Outcome failed =
        Call(rules.Get(), u"BasketToOrder",
             {CVariant(Stored(u"Basket", u"[@BasketID=24]").Get(), true), Long(25)});
    // The costing run reaches it through the basket business object's schema method.
    EXPECT_EQ(failed.scode, Testing::kMethodFailed);
    EXPECT_NE(failed.description.find(
                  u"Description=[Whole basket promos should not have related basket items]"),
              std::u16string::npos)
        << Platform::WideToUtf8(failed.description);
    Check({{u"Order", u"[@OrderID=25]", u"Status", u"12"},
           {u"OrderItem", u"[@OrderID=25][@ItemNo=1]", u"ProductID", u"<none>"},
           {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
           {u"Customer", u"[@CustomerID=13]", u"LoyaltyPoints", points.c_str()},
           {u"BasketItem", u"[@BasketID=24][@ItemNo=1]", u"Quantity", u"2"},
           {u"Coupon", u"[@CouponID=1]", u"PromoID", u"24"},
           {u"Coupon", u"[@CouponID=2]", u"PromoID", u"25"},
           {u"Coupon", u"[@CouponID=3]", u"PromoID", u"<none>"}},
          "failed run");
}

}  // namespace
}  // namespace Brenmoor::Grocery
