// BasketFigures: a basket's figures as the rules cost it, the one source of what a page
// shows of a basket and of what its checkout orders.
//
// BasketCosts is read off a basket the promotions have just run on (CostsOf): the items'
// costs with their offers taken off (lines), the whole-basket offers, every offer together
// (discount), the total (lines less offers), how many lines a checkout orders and why it
// leaves out each other line. ToPay adds a delivery slot's charge to a total: what an order
// costs in that slot. Every amount is in cents (Common.h), so these figures add up as they
// are shown.
//
// CBasketFigures is the object the basket's schema method GetBasketFigures(oBasket) hands
// a page (Basket.h): members Lines, Offers, Discount, Total (Currency), Ordered (32-bit),
// Applied (the collection "Basket/Promos" of the promotions applied, as CalcPromos returns
// it), WhyNotOrdered(ItemNo) ("" for a line the checkout orders, "unavailable" or "unit"),
// Charge(oDelivery) (Currency: the charge of the Delivery business object given) and
// ToPay(oDelivery) (Currency: the total with that charge). The figures are those of the costing
// that made it; they never change. Made for one call; one thread.
#pragma once

#include <map>
#include <string>

#include "GroceryRules/Common.h"

namespace Brenmoor::Grocery {

struct BasketCosts {
    Currency lines;     // the items' costs, their own offers taken off
    Currency offers;    // the whole-basket offers (the basket's PromoReduction)
    Currency discount;  // every offer: the items' and the basket's
    Currency total;     // lines - offers: what the items cost (the basket's BasketTotal)
    LONG ordered = 0;   // the lines a checkout orders
    std::map<std::u16string, std::u16string> whyNot;  // WhyNotOrdered, by ItemNo as text

    // Whether a checkout orders `item`, one of the basket's items as costed.
    bool Orders(IDispatch* item) const;
};

// The costs of `basket`, whose items the promotions have just costed (CalcPromos).
BasketCosts CostsOf(IDispatch* basket);

// The charge of the delivery slot `delivery` (a Delivery business object): its Cost, in
// cents.
Currency DeliveryCharge(IDispatch* delivery);
// What an order whose items cost `total` costs in the slot `delivery`: the total with the
// slot's charge.
inline Currency ToPay(Currency total, IDispatch* delivery) {
    return total + DeliveryCharge(delivery);
}

class CBasketFigures final : public Platform::DispatchObject<CBasketFigures> {
public:
    CBasketFigures(BasketCosts costs, Platform::ComPtr<IDispatch> applied)
        : costs_(std::move(costs)), applied_(std::move(applied)) {}
    static const Platform::DispatchTable<CBasketFigures>& Table();

private:
    // A figure of the costs: Lines, Offers, Discount or Total.
    template <Currency BasketCosts::*figure>
    HRESULT CallFigure(Platform::DispatchCall& call) {
        return call.ReturnCopy(Value(costs_.*figure).Variant());
    }
    HRESULT CallOrdered(Platform::DispatchCall& call);
    HRESULT CallApplied(Platform::DispatchCall& call);
    HRESULT CallWhyNotOrdered(Platform::DispatchCall& call);
    HRESULT CallCharge(Platform::DispatchCall& call);
    HRESULT CallToPay(Platform::DispatchCall& call);

    const BasketCosts costs_;
    const Platform::ComPtr<IDispatch> applied_;
};

}  // namespace Brenmoor::Grocery
