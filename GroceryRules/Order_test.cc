// Cancelling the sample shop's orders through the order business object's schema
// method, over the real stack.
#include "GroceryRules/Order.h"

#include <gtest/gtest.h>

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
using Platform::ComPtr;
using Testing::Expect;

class CancelOrder : public Testing::OrderStackTest {
protected:
    static Outcome Cancel(LONG order, LONG status) {
        ComPtr<IDispatch> object = New(u"Order");
        return Call(object.Get(), u"CancelOrder", {Long(order), Long(status)});
    }
    // Gives the stored order the state `status`.
    static void Place(LONG order, LONG status) {
        ComPtr<IDispatch> stored =
            Stored(u"Order", u"[@OrderID=" + Platform::Utf8ToWide(std::to_string(order)) + u"]");
        ASSERT_EQ(Lattice::Testing::Put(stored.Get(), u"Status", Long(status)).hr, S_OK);
        ASSERT_EQ(Call(stored.Get(), u"Save").hr, S_OK);
    }
};

// alice starts with 120 points, bob with 0, carol with none; slot 1 has 8 places, slot
// 20 has 5. A second cancel into the same status gives nothing back again.
TEST_F(CancelOrder, GivesBackWhatThePlacedOrdersCheckoutTookOnce) {
    struct Case {
        LONG order;
        LONG placed;  // the state the order is given first (0: as stored)
        std::vector<Expect> after;
    } const cases[] = {
        // Placed (2) with 40 points, one slot; wine counted 3 orders, milk 1.
        {21,
         0,
         {{u"Order", u"[@OrderID=21]", u"Status", u"4"},
          {u"Customer", u"[@CustomerID=1]", u"LoyaltyPoints", u"80"},
          {u"Delivery", u"[@DeliveryID=20]", u"SlotCount", u"6"},
          {u"Favourite", u"[@CustomerID=1][@ProductID=3]", u"NumberOfOrders", u"2"},
          {u"Favourite", u"[@CustomerID=1][@ProductID=3]", u"TotalQtyBought", u"4"},
          {u"Favourite", u"[@CustomerID=1][@ProductID=1]", u"NumberOfOrders", u"<none>"}}},
        // No points (null becomes 0), two slots, no items.
        {22,
         2,
         {{u"Order", u"[@OrderID=22]", u"LoyaltyPoints", u"0"},
          {u"Customer", u"[@CustomerID=3]", u"LoyaltyPoints", u"<null>"},
          {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"9"},
          {u"Delivery", u"[@DeliveryID=20]", u"SlotCount", u"7"}}},
        // 40 points take bob below 0; the slot that is gone is passed over, its items
        // still count.
        {23,
         2,
         {{u"Customer", u"[@CustomerID=2]", u"LoyaltyPoints", u"-40"},
          {u"Delivery", u"[@DeliveryID=99]", u"SlotCount", u"<none>"},
          {u"Favourite", u"[@CustomerID=2][@ProductID=2]", u"NumberOfOrders", u"1"},
          {u"Favourite", u"[@CustomerID=2][@ProductID=2]", u"TotalQtyBought", u"500"}}},
        // Delivered (5): its points stay with alice.
        {24,
         0,
         {{u"Order", u"[@OrderID=24]", u"Status", u"4"},
          {u"Customer", u"[@CustomerID=1]", u"LoyaltyPoints", u"80"}}},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.order);
        if (c.placed != 0) Place(c.order, c.placed);
        for (int round = 1; round <= 2; ++round) {
            const Outcome cancelled = Cancel(c.order, 4);
            ASSERT_EQ(cancelled.hr, S_OK)
                << name << " " << Platform::WideToUtf8(cancelled.description);
            EXPECT_EQ(cancelled.Text(), u"-1") << name;
            Check(c.after, name + (round == 1 ? " cancelled" : " cancelled again"));
        }
    }
}

// A checkout takes nothing before it places the order: an order still waiting for it (as
// the pages make it, 1) or whose checkout failed (12) gives nothing back, whatever
// points, slots and items it holds.
TEST_F(CancelOrder, AnOrderItsCheckoutNeverPlacedGivesNothingBack) {
    struct Case {
        LONG order;
        LONG state;
        std::vector<Expect> after;
    } const cases[] = {
        // Waiting in two slots.
        {22,
         1,
         {{u"Order", u"[@OrderID=22]", u"Status", u"4"},
          {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
          {u"Delivery", u"[@DeliveryID=20]", u"SlotCount", u"5"}}},
        // Failed, with 40 points and cheddar, which bob's favourite counts twice.
        {23,
         12,
         {{u"Order", u"[@OrderID=23]", u"Status", u"4"},
          {u"Customer", u"[@CustomerID=2]", u"LoyaltyPoints", u"0"},
          {u"Favourite", u"[@CustomerID=2][@ProductID=2]", u"NumberOfOrders", u"2"}}},
    };
    for (const Case& c : cases) {
        Place(c.order, c.state);
        const Outcome cancelled = Cancel(c.order, 4);
        ASSERT_EQ(cancelled.hr, S_OK) << Platform::WideToUtf8(cancelled.description);
        Check(c.after, std::to_string(c.order));
    }
}

TEST_F(CancelOrder, AnOrderThatDoesNotLoadIsRefusedAndNothingIsSaved) {
    const Outcome missing = Cancel(999, 4);
    EXPECT_EQ(missing.hr, DISP_E_EXCEPTION);
    EXPECT_NE(missing.description.find(u"ProgID=[PellamyGrocery.Order] Description=[Could not "
                                       u"load order]"),
              std::u16string::npos)
        << Platform::WideToUtf8(missing.description);
    EXPECT_EQ(StoredValue(u"Order", u"[@OrderID=999]", u"Status"), u"<none>");

    // Called directly, the rule's error keeps its number and source.
    ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Order");
    ASSERT_TRUE(rules);
    ComPtr<IDispatch> order = New(u"Order");
    const Outcome direct =
        Call(rules.Get(), u"CancelOrder", {CVariant(order.Get(), true), Long(999), Long(4)});
    EXPECT_EQ(direct.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(direct.scode, static_cast<SCODE>(0x80040000u | 1007));
    EXPECT_EQ(direct.source, u"Order::CancelOrder()");
    EXPECT_EQ(direct.description, u"Could not load order");
}

}  // namespace
}  // namespace Brenmoor::Grocery
