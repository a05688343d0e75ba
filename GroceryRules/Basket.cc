/*
 * Prices a late-bound basket and applies its promotions, and offers this to callers through a
 * dispatch table. The pricing members first ready the basket, which marks lines no longer sold,
 * then work out costs and promotions. Results are written back to the basket and its items as
 * properties, so later steps read what earlier ones stored there. One promotion run serves both
 * pages and checkout: it is handed a list of order changes for checkout and null otherwise.
 */
#include "GroceryRules/Basket.h"

#include <optional>
#include <vector>

#include "GroceryRules/BasketFigures.h"
#include "GroceryRules/BasketPromos.h"
#include "GroceryRules/BasketToOrder.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
using Platform::ComPtr;

namespace {

// The returned pointer is borrowed from `holder`, so the caller must keep that Value alive and
// unchanged for as long as it uses the pointer.
IDispatch* Relationship(IDispatch* owner, std::u16string_view name, Value& holder) {
    holder = Basic::Get(owner, name);
    return Basic::ObjectOf(holder);
}

// Zeroes what a previous run left on the basket and its items. RunPromos reads PromoReduction back
// for the total, so an old reduction must not still be there.
void ClearPromotions(IDispatch* basket) {
    Basic::Put(basket, u"PromoReduction", Value(Currency()));
    Basic::Put(basket, u"LoyaltyPoints", Value(LONG{0}));
    Value items;
    for (const Value& item : Basic::Elements(Relationship(basket, u"Items", items)))
        Basic::Put(Basic::ObjectOf(item), u"PromoReduction", Value(Currency()));
}

ComPtr<IDispatch> RunPromos(IDispatch* basket, OrderChanges* checkout) {
    ComPtr<IDispatch> result = NewCollection(basket, u"Basket/Promos");
    ComPtr<IDispatch> customer = NewObject(basket, u"Customer");
    Basic::Put(customer.Get(), u"CustomerID", Basic::Get(basket, u"CustomerID"));
    Load(customer.Get(), u"");
    ClearPromotions(basket);

    BasketPromos run(basket, customer.Get(), checkout, result.Get());
    Value promos, productCoupons, basketPromos, basketCoupons;
    run.ProcessProductPromos(Relationship(basket, u"Promos", promos), false);
    run.ProcessProductPromos(Relationship(customer.Get(), u"CouponsProduct", productCoupons), true);
    // Taken once, after the product promotions and before the basket ones, so each basket pass
    // below is given the same cost whatever the pass before it took off.
    const Currency itemsCost = GetBasketItemsCost(basket);
    // `promos` and `productCoupons` were filled by the Relationship calls above, so these passes
    // must stay after them.
    run.ProcessBasketPromos(promos.Object(), itemsCost, false);
    run.ProcessBasketPromos(productCoupons.Object(), itemsCost, false);
    run.ProcessBasketPromos(Relationship(basket, u"BasketPromos", basketPromos), itemsCost, false);
    run.ProcessBasketPromos(Relationship(customer.Get(), u"CouponsBasket", basketCoupons),
                            itemsCost, true);
    // Items costing 50.00 with a PromoReduction of 7.50 give a BasketTotal of 42.50.
    Basic::Put(basket, u"BasketTotal", Value(itemsCost) - Basic::Get(basket, u"PromoReduction"));
    return result;
}

// A page's run: a checkout run's changes are made as soon as it has gone through.
ComPtr<IDispatch> CalcPromos(IDispatch* basket, bool checkout) {
    if (!checkout) return RunPromos(basket, nullptr);
    OrderChanges changes = OrderChanges::AtOnce(basket);
    ComPtr<IDispatch> applied = RunPromos(basket, &changes);
    // An exception in the run leaves before this call, so Make is reached only after a complete
    // run.
    changes.Make();
    return applied;
}

}  // namespace

// Reloads first, so that the lines judged are the current ones. A line loses its availability when
// its flag is false, it has no product, or AreSold denies the product; the finished changes go
// back to the caller.
FinishedChanges ReadyBasket(IDispatch* basket) {
    const FinishedChanges finished = FinishListsAndReload(basket);
    Value items;
    // Keeps the items referenced while `unsold` and `judged` hold bare pointers to them.
    const std::vector<Value> lines = Basic::Elements(Relationship(basket, u"Items", items));
    std::vector<IDispatch*> unsold, judged;  // lines no longer available; lines to judge
    std::vector<LONG> products;              // the products of `judged`
    for (const Value& held : lines) {
        IDispatch* item = Basic::ObjectOf(held);
        const Value available = Basic::Get(item, u"IsAvailable");
        // Null is the mark this function itself writes below, so such a line is already dealt with
        // and causes no further save.
        if (available.IsNull()) continue;
        const Value product = Basic::Get(item, u"ProductID");
        if (!Basic::CBool(available) || product.IsNull()) {
            unsold.push_back(item);
            continue;
        }
        judged.push_back(item);
        products.push_back(Basic::CLng(product));
    }
    // One question for all products; the answers are matched by position, so `judged` and
    // `products` must grow together.
    const std::vector<bool> sold = AreSold(basket, products);
    for (std::size_t i = 0; i < judged.size(); ++i)
        if (!sold[i]) unsold.push_back(judged[i]);
    for (IDispatch* item : unsold) Basic::Put(item, u"IsAvailable", Value::Null());
    if (!unsold.empty()) Basic::Call(items.Object(), u"Save");
    return finished;
}

// Leaves the changes in `changes` without making them; calling Make is up to the caller.
void CalcCheckoutPromos(IDispatch* basket, OrderChanges& changes) { RunPromos(basket, &changes); }

// More than a sum: it also stores each line's cost in its ItemCost, without saving the items.
Currency GetBasketItemsCost(IDispatch* basket) {
    Currency total;
    Value items;
    for (const Value& held : Basic::Elements(Relationship(basket, u"Items", items))) {
        IDispatch* item = Basic::ObjectOf(held);
        const Currency cost = GetItemCost(item);
        Basic::Put(item, u"ItemCost", Value(cost));
        total += cost;
    }
    return total;
}

const Platform::DispatchTable<CBasket>& CBasket::Table() {
    using C = CBasket;
    // Built on the first call and shared afterwards. The argument types must agree with how the
    // Call methods read them by position, as with VT_CY and Arg(2).cyVal.
    static const Platform::DispatchTable<CBasket> table{
        {u"BasketToOrder",
         1,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_I4, VT_CY},
         &C::CallBasketToOrder,
         1},
        {u"GetBasketItemsCost", 2, DISPATCH_METHOD, {VT_VARIANT}, &C::CallGetBasketItemsCost},
        {u"CalcPromos", 3, DISPATCH_METHOD, {VT_VARIANT, VT_BOOL}, &C::CallCalcPromos},
        {u"GetBasketFigures", 4, DISPATCH_METHOD, {VT_VARIANT}, &C::CallGetBasketFigures},
    };
    return table;
}

HRESULT CBasket::CallBasketToOrder(Platform::DispatchCall& call) {
    return RunMember(call, Value(LONG{0}), [&] {
        // Stays empty when the caller gives no third argument, which keeps "no amount agreed"
        // distinct from an agreed amount of zero.
        std::optional<Currency> agreed;
        if (call.Has(2)) agreed = Currency::FromCy(call.Arg(2).cyVal);
        return call.Return(BasketToOrder(Caller(call), call.Long(1), agreed));
    });
}

HRESULT CBasket::CallGetBasketItemsCost(Platform::DispatchCall& call) {
    return Basic::Guarded(kComponentName, [&] {
        const RulesCall scope;
        IDispatch* basket = Caller(call);
        ReadyBasket(basket);
        return call.ReturnCopy(Value(GetBasketItemsCost(basket)).Variant());
    });
}

HRESULT CBasket::CallCalcPromos(Platform::DispatchCall& call) {
    return RunMember(call, Value(static_cast<IDispatch*>(nullptr)), [&] {
        IDispatch* basket = Caller(call);
        ReadyBasket(basket);
        // The temporary ComPtr holds the collection until Return has finished with the bare
        // pointer.
        return call.Return(CalcPromos(basket, call.Bool(1)).Get());
    });
}

HRESULT CBasket::CallGetBasketFigures(Platform::DispatchCall& call) {
    return RunMember(call, Value(static_cast<IDispatch*>(nullptr)), [&] {
        IDispatch* basket = Caller(call);
        ReadyBasket(basket);
        // Null asks for no checkout changes. The run comes before CostsOf so that the basket
        // already carries its new costs and reductions when it is read.
        ComPtr<IDispatch> applied = RunPromos(basket, nullptr);
        const ComPtr<IDispatch> figures(new CBasketFigures(CostsOf(basket), std::move(applied)));
        return call.Return(figures.Get());
    });
}

}  // namespace Brenmoor::Grocery
