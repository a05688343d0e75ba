// OrderFigures: an order's figures as the rules give them to a page, the object the order's
// schema method GetOrderFigures(oOrder) returns (Order.h): members Items (what its items
// cost, their offers taken off), Delivery (its slot's charge), Total (what it costs) and
// Discount (every offer taken off), each Currency, or Null when the order does not tell.
//
// An order a checkout placed holds them: TotalItemCost, OrderCost and PromoReduction, and
// its delivery charge is OrderCost less TotalItemCost, what it was charged whatever the
// slot costs now. An order stored without them (made elsewhere, before any checkout) is
// worked out from its items' ItemCost and its slot's Cost: Items and Total are Null when it
// has no items, and a slot that does not load charges 0. Every figure is in cents (Cents,
// Common.h): one stored before the rules kept money in cents (an OrderCost of 10.032) is
// given rounded (10.03), and the delivery is the difference of the rounded total and items,
// so the three still add up.
// The figures are read when it is made; they never change. Made for one call; one thread.
#pragma once

#include "GroceryRules/Common.h"

namespace Brenmoor::Grocery {

class COrderFigures final : public Platform::DispatchObject<COrderFigures> {
public:
    // The figures of `order`, the order business object, loaded.
    explicit COrderFigures(IDispatch* order);
    static const Platform::DispatchTable<COrderFigures>& Table();

private:
    Value items_, delivery_, total_, discount_;

    template <Value COrderFigures::*figure>
    HRESULT CallFigure(Platform::DispatchCall& call) {
        return call.ReturnCopy((this->*figure).Variant());
    }
};

}  // namespace Brenmoor::Grocery
