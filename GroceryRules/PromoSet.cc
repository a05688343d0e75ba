/*
 * Gathers the promotion rows of a set, works out how often its terms are met, and spreads the
 * resulting reductions over the basket's items. AddPromo comes first: the first orderable row
 * fixes the terms, and each row taken adds its item to a running quantity or cost.
 * CalcSetMultiplier turns that total into the stored multiplier, which ApplyPromo reads without
 * working it out again, so it has to be calculated or put beforehand. Each reduction lowers the
 * cost from which the next one starts.
 */
#include "GroceryRules/PromoSet.h"

#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
using Platform::ComPtr;

namespace {

constexpr LONG kFixedPriceType = 51;

bool Positive(const Value& value) {
    return !value.IsNull() && Basic::IsTrue(Basic::Gt(value, Value(LONG{0})));
}

// One reduction, in cents, added to what the item already carries, at most what the item
// still costs: a line's offers bring it down to nothing, never below.
void AddReduction(IDispatch* item, const Value& amount) {
    // With 1.00 already reduced and 2.50 still to pay, an amount of 3.00 adds 2.50 and stores
    // 3.50.
    Basic::Put(
        item, u"PromoReduction",
        Basic::Get(item, u"PromoReduction") + AtMostLeft(Value(Cents(amount)), GetItemCost(item)));
}

void AddLoyaltyPoints(IDispatch* basket, const Value& points) {
    Basic::Put(basket, u"LoyaltyPoints", Basic::Get(basket, u"LoyaltyPoints") + points);
}

// The per-unit price of the item (its cost less its reductions so far).
Value UnitPrice(IDispatch* item) {
    // A zero quantity must be ruled out first with HasQuantity. Four units costing 10.00 with 2.00
    // already off give 2.00 each, not 2.50.
    return Value(GetItemCost(item)) / Basic::Get(item, u"Quantity");
}

bool HasQuantity(IDispatch* item) {
    return Basic::IsTrue(Basic::Ne(Basic::Get(item, u"Quantity"), Value(LONG{0})));
}

}  // namespace

bool NonZero(const Value& value) {
    return !value.IsNull() && Basic::IsTrue(Basic::Ne(value, Value(LONG{0})));
}

Value AtMostLeft(const Value& amount, Currency left) {
    if (!Basic::IsTrue(Basic::Gt(amount, Value(left)))) return amount;
    // `left` may already be below 0: an amount of 3.00 gives 2.50 against 2.50, but 0 against
    // -1.00.
    return Value(left > Currency() ? left : Currency());
}

ComPtr<IDispatch> PromoSet::GetBasePromo() const {
    ComPtr<IDispatch> promo = NewObject(base_.Get(), u"Promo");
    Basic::Put(promo.Get(), u"xml", Basic::Get(base_.Get(), u"xml"));
    return promo;
}

void PromoSet::AddPromo(IDispatch* row, const BasketItems& items) {
    IDispatch* item = items.Find(row);
    if (!item) RaiseError(1003, u"PromoSet::AddPromo()");
    // Returns before the terms are taken, so a row that is not orderable never becomes the base
    // row; a set of nothing but such rows stays empty and IsSetValid refuses it.
    if (!IsOrderable(item)) return;
    if (setId_ == 0) {
        base_ = row;
        setId_ = Basic::CLng(Basic::Get(row, u"PromoSetID"));
        quantitySet_ = !Basic::Get(row, u"Quantity").IsNull();
        fixedPrice_ =
            Basic::IsTrue(Basic::Eq(Basic::Get(row, u"PromoType"), Value(kFixedPriceType)));
        if (fixedPrice_ && Basic::Get(row, u"CostThreshold").IsNull())
            Basic::Put(row, u"CostThreshold", Value(LONG{0}));
    }
    if (quantitySet_) {
        totalQuantity_ += Basic::CDbl(Basic::Get(item, u"Quantity"));
    } else {
        // The cost as it stands now: reductions given to the item later do not lower this total.
        totalCost_ += GetItemCost(item);
    }
    promos_.push_back(row);
}

void PromoSet::SetQuantityPromoValidity() {
    if (quantitySet_) quantityValid_ = true;
}

bool PromoSet::IsSetValid() const {
    if (promos_.empty()) return false;
    if (quantitySet_) return quantityValid_;
    const Value threshold = Basic::Get(base_.Get(), u"CostThreshold");
    // Reaching the threshold is enough: at 20.00 a total of 20.00 passes and 19.99 does not. A
    // fixed-price set passes whatever its total.
    return threshold.IsNull() || fixedPrice_ ||
           !Basic::IsTrue(Basic::Lt(Value(totalCost_), threshold));
}

LONG PromoSet::CalcSetMultiplier() {
    IDispatch* base = base_.Get();
    if (quantitySet_) {
        const Value most = Basic::Get(base, u"MaxQuantity");
        if (Positive(most) && Basic::CDbl(most) < totalQuantity_)
            totalQuantity_ = Basic::CDbl(most);
        const double perSet = Basic::CDbl(Basic::Get(base, u"Quantity"));
        // Only whole sets count: 7 units capped at a MaxQuantity of 6, with 3 per set, give 2.
        multiplier_ = perSet != 0 ? TruncateToLong(totalQuantity_ / perSet) : 0;
        return multiplier_;
    }
    const Value step = Basic::Get(base, u"CostMultiplier");
    multiplier_ = 0;
    // A multiplier of 0 tells ApplyCostPromo to reduce every unit rather than none.
    if (step.IsNull()) return multiplier_;
    Currency cost = totalCost_;
    const Value costTo = Basic::Get(base, u"CostTo");
    if (NonZero(costTo) && Basic::IsTrue(Basic::Gt(Value(cost), costTo)))
        cost = Basic::CCur(costTo);
    const Value costFrom = Basic::Get(base, u"CostFrom");
    // The cap comes before the subtraction: a total of 55.00 with CostTo 50.00, CostFrom 10.00 and
    // a step of 20.00 leaves 40.00, so 2 steps.
    if (NonZero(costFrom)) cost = Basic::CCur(Value(cost) - costFrom);
    if (cost != Currency()) {
        const double perStep = Basic::CDbl(step);
        const double costMultiple = perStep != 0 ? cost.ToDouble() / perStep : 0;
        multiplier_ = TruncateToLong(costMultiple);
    }
    return multiplier_;
}

void PromoSet::ApplyPromo(const BasketItems& items, IDispatch* basket, OrderChanges* checkout,
                          bool) {
    if (promos_.empty()) return;
    if (quantitySet_) {
        ApplyQuantityPromo(items, basket);
    } else {
        ApplyCostPromo(items, basket);
    }
    if (checkout) ApplyCoupon(basket, base_.Get(), *checkout);
}

// Reduces the first n units of the set's items, n the multiplier (times the base row's
// DiscountQuantity for a discount): a fraction of the unit price or a fixed amount per
// unit.
void PromoSet::ApplyQuantityPromo(const BasketItems& items, IDispatch* basket) {
    IDispatch* base = base_.Get();
    const bool discount = Positive(Basic::Get(base, u"Discount"));
    const bool reduction = Positive(Basic::Get(base, u"Reduction"));
    // Leaves before the loyalty reward as well, whereas a cost set without reductions still gives
    // its points.
    if (!discount && !reduction) return;
    LONG units = multiplier_;
    const Value perSet = Basic::Get(base, u"DiscountQuantity");
    if (discount && !perSet.IsNull()) units = Basic::CLng(perSet * Value(multiplier_));
    // With 3 units to reduce and items of 2 and 5, the first item gets 2 and the second 1; rows
    // after that are not touched.
    LONG remaining = units;
    for (const ComPtr<IDispatch>& row : promos_) {
        IDispatch* item = items.Find(row.Get());
        if (!item) Basic::Raise(Basic::kObjectNotSet);
        const LONG quantity = Basic::CLng(Basic::Get(item, u"Quantity"));
        const LONG taken = remaining < quantity ? remaining : quantity;
        // The base row picks the kind of offer, discount before reduction; how much comes from
        // each item's own row.
        if (discount) {
            if (HasQuantity(item))
                AddReduction(item,
                             UnitPrice(item) * Basic::Get(row.Get(), u"Discount") * Value(taken));
        } else {
            AddReduction(item, Basic::Get(row.Get(), u"Reduction") * Value(taken));
        }
        remaining -= taken;
        if (remaining == 0) break;
    }
    const Value reward = Basic::Get(base, u"LoyaltyPointsReward");
    if (NonZero(reward)) AddLoyaltyPoints(basket, reward * Value(Basic::CInt(Value(units))));
}

// Reduces the set's items, every unit when the set has no multiplier, else the first n
// units (n the multiplier, times DiscountQuantity for a discount).
void PromoSet::ApplyCostPromo(const BasketItems& items, IDispatch* basket) {
    IDispatch* base = base_.Get();
    const bool discount = Positive(Basic::Get(base, u"Discount"));
    const bool reduction = Positive(Basic::Get(base, u"Reduction"));
    LONG limit = 0;
    if (discount && multiplier_ != 0) {
        limit = Basic::CLng(Basic::Get(base, u"DiscountQuantity") * Value(multiplier_));
    } else if (!discount && reduction) {
        limit = multiplier_;
    }
    for (const ComPtr<IDispatch>& row : promos_) {
        IDispatch* item = items.Find(row.Get());
        if (!item) RaiseError(1003, u"PromoSet::ApplyCostPromo()");
        LONG taken = Basic::CLng(Basic::Get(item, u"Quantity"));
        // With a multiplier of 2 and a DiscountQuantity of 2 the limit is 4: items of 3 and 5 have
        // 3 units and 1 unit reduced.
        if (multiplier_ != 0 && limit < taken) taken = limit;
        if (discount) {
            if (HasQuantity(item))
                AddReduction(item,
                             Basic::Get(row.Get(), u"Discount") * (UnitPrice(item) * Value(taken)));
        } else if (reduction) {
            AddReduction(item, Basic::Get(row.Get(), u"Reduction") * Value(taken));
        }
        if (multiplier_ != 0) {
            limit -= taken;
            if (limit == 0) break;
        }
    }
    const Value reward = Basic::Get(base, u"LoyaltyPointsReward");
    if (!NonZero(reward)) return;
    // Without a multiplier the reward is given once; 50 points at a multiplier of 3 make 150.
    const Value points =
        multiplier_ != 0 ? reward * Value(Basic::CInt(Value(multiplier_))) : reward;
    AddLoyaltyPoints(basket, Value(Basic::CLng(points)));
}

void PromoSet::ApplyCoupon(IDispatch* basket, IDispatch* row, OrderChanges& checkout) {
    const Value rewardPromo = Basic::Get(row, u"CouponPromoID");
    if (!NonZero(rewardPromo)) return;
    checkout.IssueCoupon(Basic::Get(basket, u"CustomerID"), rewardPromo);
}

void PromoSet::ApplyPromoCheckout(IDispatch* basket, ComPtr<IDispatch>& row, bool coupon,
                                  OrderChanges& checkout) {
    if (!row) row = base_;
    const Value oneTime = Basic::Get(row.Get(), u"IsOneTime");
    if (!oneTime.IsNull() && Basic::CBool(oneTime))
        checkout.MarkOneTimePromo(Basic::Get(basket, u"CustomerID"),
                                  Basic::Get(row.Get(), u"PromoID"));
    if (!coupon) return;
    // Loaded only to make sure the coupon exists; the object is then dropped and the use recorded
    // by CouponID. A one-time mark made above is already in `checkout` when this raises 1004.
    ComPtr<IDispatch> usedUp = NewObject(basket, u"Coupon");
    Basic::Put(usedUp.Get(), u"CouponID", Basic::Get(row.Get(), u"CouponID"));
    if (!Load(usedUp.Get(), u"")) RaiseError(1004, u"PromoSet::ApplyPromoCheckout()");
    checkout.UseUpCoupon(Basic::Get(row.Get(), u"CouponID"));
}

}  // namespace Brenmoor::Grocery
