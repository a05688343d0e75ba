// PromoSet: the promotion rows of one set of one promotion, with the basket items they
// name, and the set's effect on the basket (item reductions, loyalty points, and at
// checkout reward coupons, one-time marks and used-up coupons). Private to the
// component: the basket rules make one per set while they walk the promotion rows.
//
// A promotion row is a business object naming one basket item (ItemNo) of a set
// (PromoSetID) of a promotion (PromoID). The first row added, the base row, carries the
// set's terms: a quantity set when its Quantity is not null (N units for the price of
// fewer, reductions per unit), otherwise a cost set (thresholds and steps of the items'
// cost); PromoType 51 makes it a fixed-price set.
//
// Reductions are added to the values stored on the items and the basket: a null there
// stays null, so the caller zeroes them before any set is applied. Nothing is saved
// here: the checkout work (ApplyCoupon, ApplyPromoCheckout) is recorded in the run's
// OrderChanges. The class has no error
// handlers: errors (1003, 1004, the runtime's 91 and 94) pass to the basket rule that
// drives it. The set holds references to its rows until it goes. One thread.
#pragma once

#include <vector>

#include "GroceryRules/BasketItems.h"
#include "GroceryRules/Common.h"
#include "GroceryRules/OrderChanges.h"

namespace Brenmoor::Grocery {

// Whether a row property is not null and not 0 (Basic: Not IsNull(v) And v <> 0).
bool NonZero(const Value& value);

// A reduction of `amount` where `left` is what is still to pay: the amount, but never
// more than `left` (nothing when nothing is left), so reductions take a cost down to 0
// at the most.
Value AtMostLeft(const Value& amount, Currency left);

class PromoSet {
public:
    // The base row's PromoSetID; 0 until a row is added.
    LONG SetID() const { return setId_; }

    // A new "Promo" business object holding a copy of the base row.
    // Requires: a row has been added.
    Platform::ComPtr<IDispatch> GetBasePromo() const;
    // Adds the row and counts its item in the set's totals; a row whose item a checkout
    // would not order (IsOrderable) is left out. 1003 when the row names no item of
    // `items`.
    void AddPromo(IDispatch* row, const BasketItems& items);
    // Declares a quantity set complete (no effect on a cost set).
    void SetQuantityPromoValidity();
    bool IsSetValid() const;
    // Works out, stores and returns how many times the set applies; caps the stored
    // total quantity at the base row's MaxQuantity.
    LONG CalcSetMultiplier();
    void PutSetMutiplier(LONG multiplier) { multiplier_ = multiplier; }

    // Applies the set's reductions and loyalty points with the stored multiplier, and at
    // checkout (`checkout` not null) issues the base row's reward coupon. `coupon` is not
    // used here.
    void ApplyPromo(const BasketItems& items, IDispatch* basket, OrderChanges* checkout,
                    bool coupon);
    // Checkout: marks a one-time promotion used and, for a coupon, uses up the customer's
    // coupon (1004 when it does not load). A null `row` becomes the base row, for the
    // caller too.
    void ApplyPromoCheckout(IDispatch* basket, Platform::ComPtr<IDispatch>& row, bool coupon,
                            OrderChanges& checkout);
    // Issues the row's reward coupon (CouponPromoID) to the basket's customer.
    void ApplyCoupon(IDispatch* basket, IDispatch* row, OrderChanges& checkout);

    // The rows, in the order they were added.
    const std::vector<Platform::ComPtr<IDispatch>>& Promos() const { return promos_; }
    bool IsFixedPricePromo() const { return fixedPrice_; }
    bool IsQuantityPromoValid() const { return quantityValid_; }

private:
    void ApplyQuantityPromo(const BasketItems& items, IDispatch* basket);
    void ApplyCostPromo(const BasketItems& items, IDispatch* basket);

    LONG setId_ = 0;
    std::vector<Platform::ComPtr<IDispatch>> promos_;
    Platform::ComPtr<IDispatch> base_;
    double totalQuantity_ = 0;
    Currency totalCost_;
    bool quantitySet_ = false;
    LONG multiplier_ = 0;
    bool quantityValid_ = false;
    bool fixedPrice_ = false;
};

}  // namespace Brenmoor::Grocery
