/*
 * Sums a priced basket in one walk and serves the stored result to callers by member name. CostsOf
 * judges each item with WhyNotOrdered and adds up only the lines a checkout would order; the
 * object made from those costs never goes back to the basket. CallCharge and CallToPay read the
 * delivery slot they are given at each call. The members that take an argument run inside
 * Basic::Guarded, the others hand back stored values directly.
 */
#include "GroceryRules/BasketFigures.h"

#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;

namespace {

std::u16string ItemNo(IDispatch* item) { return Basic::CStr(Basic::Get(item, u"ItemNo")); }

}  // namespace

// An empty reason means ordered. at() throws for an ItemNo that CostsOf did not meet, so ask only
// about items of the basket as it was costed.
bool BasketCosts::Orders(IDispatch* item) const { return whyNot.at(ItemNo(item)).empty(); }

BasketCosts CostsOf(IDispatch* basket) {
    BasketCosts costs;
    costs.offers = Basic::CCur(Basic::Get(basket, u"PromoReduction"));
    costs.discount = costs.offers;
    for (const Value& held : Basic::Elements(Basic::ObjectOf(Basic::Get(basket, u"Items")))) {
        IDispatch* item = Basic::ObjectOf(held);
        const std::u16string why = WhyNotOrdered(item);
        costs.whyNot[ItemNo(item)] = why;
        // A line left out keeps its reason in whyNot but adds nothing to the count, the costs or
        // the discount.
        if (!why.empty()) continue;
        ++costs.ordered;
        costs.lines += Basic::CCur(Basic::Get(item, u"ItemCost"));
        costs.discount += Basic::CCur(Basic::Get(item, u"PromoReduction"));
    }
    // Only the whole-basket offers come off here, as ItemCost already has the item's own reduction
    // taken off: lines of 40.00 with item reductions of 3.00 and offers of 5.00 give a total of
    // 35.00 and a discount of 8.00.
    costs.total = costs.lines - costs.offers;
    return costs;
}

Currency DeliveryCharge(IDispatch* delivery) { return Cents(Basic::Get(delivery, u"Cost")); }

const Platform::DispatchTable<CBasketFigures>& CBasketFigures::Table() {
    using C = CBasketFigures;
    static const Platform::DispatchTable<C> table{
        {u"Lines", 1, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&BasketCosts::lines>},
        {u"Offers", 2, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&BasketCosts::offers>},
        {u"Discount", 3, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&BasketCosts::discount>},
        {u"Total", 4, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&BasketCosts::total>},
        {u"Ordered", 5, DISPATCH_PROPERTYGET, {}, &C::CallOrdered},
        {u"Applied", 6, DISPATCH_PROPERTYGET, {}, &C::CallApplied},
        {u"WhyNotOrdered", 7, DISPATCH_METHOD, {VT_BSTR}, &C::CallWhyNotOrdered},
        {u"Charge", 8, DISPATCH_METHOD, {VT_DISPATCH}, &C::CallCharge},
        {u"ToPay", 9, DISPATCH_METHOD, {VT_DISPATCH}, &C::CallToPay},
    };
    return table;
}

HRESULT CBasketFigures::CallOrdered(Platform::DispatchCall& call) {
    return call.Return(costs_.ordered);
}

HRESULT CBasketFigures::CallApplied(Platform::DispatchCall& call) {
    return call.Return(applied_.Get());
}

// A line the basket had not when it was costed has no figures: 9 "subscript out of range".
HRESULT CBasketFigures::CallWhyNotOrdered(Platform::DispatchCall& call) {
    return Basic::Guarded(kComponentName, [&] {
        const auto found = costs_.whyNot.find(std::u16string(call.Text(0)));
        if (found == costs_.whyNot.end()) Basic::Raise(Basic::kSubscriptOutOfRange);
        return call.Return(found->second);
    });
}

HRESULT CBasketFigures::CallCharge(Platform::DispatchCall& call) {
    return Basic::Guarded(kComponentName, [&] {
        return call.ReturnCopy(Value(DeliveryCharge(call.Dispatch(0))).Variant());
    });
}

HRESULT CBasketFigures::CallToPay(Platform::DispatchCall& call) {
    return Basic::Guarded(kComponentName, [&] {
        return call.ReturnCopy(Value(ToPay(costs_.total, call.Dispatch(0))).Variant());
    });
}

}  // namespace Brenmoor::Grocery
