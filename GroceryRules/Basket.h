// Basket: the costing and promotion rules of a customer's basket as a component class
// ("PellamyGrocery.Basket", dual interface _Basket), reached as schema methods of the
// basket business object (the basket first, by value or by reference):
//   BasketToOrder(oBasket, nOrderID[, cAgreedCost])
//                                      -> the order's OrderID: the checkout
//                                         (BasketToOrder.h); cAgreedCost, the cost the
//                                         customer agreed to, is optional
//   GetBasketItemsCost(oBasket)        -> Currency: the items' costs, each written to
//                                         the item's ItemCost
//   CalcPromos(oBasket, bIsCheckout)   -> the collection "Basket/Promos" of the
//                                         promotions applied
//   GetBasketFigures(oBasket)          -> the basket's figures (BasketFigures.h), costed
//                                         as CalcPromos(oBasket, False) costs it
// Each first readies the basket (ReadyBasket): it finishes the lists of changes left for
// the basket's customer by calls cut short (OrderChanges.h), and so may write; when one of
// them was a checkout of this basket, which removed the lines it ordered, the basket
// business object is loaded again as stored (FinishListsAndReload). Then each line whose
// product the catalogue no longer sells, as read at this call, is marked no longer
// available and saved so, before the basket is costed or checked out.
// CalcPromos clears the basket's reductions and loyalty points, runs the product
// promotions of the basket and the customer's product coupons, then the whole-basket
// passes (BasketPromos.h), and sets BasketTotal. It saves nothing of the basket: the
// caller does. A checkout run (bIsCheckout True) issues reward coupons, marks one-time
// promotions used and uses up coupons; these are saved once the run has gone through,
// so a run that fails saves none of them. Keeps no state; CalcPromos, GetBasketFigures
// and BasketToOrder follow the component's error convention (Common.h),
// GetBasketItemsCost passes errors as they come. Calls run on the caller's thread.
#pragma once

#include "GroceryRules/Common.h"
#include "GroceryRules/Interfaces.h"
#include "GroceryRules/OrderChanges.h"

namespace Brenmoor::Grocery {

// Readies `basket`, the basket business object a public member is given, to be costed or
// checked out: the lists left for its customer finished (FinishListsAndReload, whose
// answer it returns), then each line of it whose product is no longer sold (AreSold) or
// that a page marked False is marked no longer available (IsAvailable null: the rules cost
// it at nothing and never order it), and the items are saved when one was marked, so the
// line stays so whatever the catalogue does later. Lines already null are not read again.
FinishedChanges ReadyBasket(IDispatch* basket);

// The sum of the basket's item costs (GetItemCost), each written to its item's ItemCost.
Currency GetBasketItemsCost(IDispatch* basket);

// CalcPromos(basket, True) for the checkout, which records the run's coupons and
// one-time marks in `changes` instead of saving them.
void CalcCheckoutPromos(IDispatch* basket, OrderChanges& changes);

class CBasket final : public Platform::DispatchObject<CBasket, _Basket> {
public:
    static const Platform::DispatchTable<CBasket>& Table();

private:
    HRESULT CallBasketToOrder(Platform::DispatchCall& call);
    HRESULT CallGetBasketItemsCost(Platform::DispatchCall& call);
    HRESULT CallCalcPromos(Platform::DispatchCall& call);
    HRESULT CallGetBasketFigures(Platform::DispatchCall& call);
};

}  // namespace Brenmoor::Grocery
