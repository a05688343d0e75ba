/*
 * Turns lists of promotion rows into reductions and points on a basket and its items. The product
 * walk gathers rows into sets and tries to apply them after each row added, while quantity sets
 * are settled only when the walk leaves them. The basket walk holds a promotion's rows back until
 * the next promotion or the end of the list, since one failing row cancels them all. Reductions
 * are written to the basket at once, so a whole-basket promotion lowers the cost on which later
 * ones are measured. Checkout changes are recorded only when checkout_ is set.
 */
#include "GroceryRules/BasketPromos.h"

#include <algorithm>

#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
using Platform::ComPtr;

namespace {

// The last promotion after one was applied from its first row: the next row starts a
// new promotion even when it belongs to the same one.
constexpr LONG kAppliedMark = -100000;
// A bound rather than a type of its own: rows above it belong to the basket pass, while a row of
// exactly 100 is still walked with the products.
constexpr LONG kWholeBasketType = 100;
constexpr LONG kBasketLevelType = 5;

LONG PromoType(IDispatch* row) { return Basic::CLng(Basic::Get(row, u"PromoType")); }
LONG PromoID(IDispatch* row) { return Basic::CLng(Basic::Get(row, u"PromoID")); }

}  // namespace

BasketPromos::BasketPromos(IDispatch* basket, IDispatch* customer, OrderChanges* checkout,
                           IDispatch* result)
    : basket_(basket), customer_(customer), checkout_(checkout), result_(result), items_(basket) {}

// A club promotion is refused to a CustomerType below 2. A one-time promotion is refused once a
// UsedOneTimePromo record for this customer and PromoID can be loaded; the answer is not kept, so
// it is looked up again for each row asked about.
bool BasketPromos::IsPromoEligible(IDispatch* row) {
    if (Basic::IsTrue(Basic::Get(row, u"LoyaltyClubOnly")) &&
        Basic::IsTrue(Basic::Lt(Basic::Get(customer_, u"CustomerType"), Value(LONG{2}))))
        return false;
    const Value oneTime = Basic::Get(row, u"IsOneTime");
    if (oneTime.IsNull() || !Basic::CBool(oneTime)) return true;
    ComPtr<IDispatch> used = NewObject(customer_, u"UsedOneTimePromo");
    // The path keeps the form the pages' data has always been asked with (a blank after
    // the first "=", the second name without "@"): the path parser trims values and takes
    // names either way.
    return !Load(used.Get(), u"[@CustomerID= " + Basic::CStr(Basic::Get(customer_, u"CustomerID")) +
                                 u"][PromoID=" + Basic::CStr(Basic::Get(row, u"PromoID")) + u"]");
}

void BasketPromos::ProcessProductPromos(IDispatch* list, bool coupon) {
    LONG last = 0;
    bool eligible = false;
    std::shared_ptr<PromoSet> current;
    Sets sets;
    // A quantity set is complete once the walk leaves it.
    const auto close = [&] {
        if (!current) return;
        current->SetQuantityPromoValidity();
        if (current->IsQuantityPromoValid()) ApplyPromosIfSetValid(sets, *current, coupon);
    };
    // The rows are held in a vector before the walk, because applying a promotion adds its base
    // row to the result collection, which moves it out of its list.
    const std::vector<Value> rows = Basic::Elements(list);
    NoteListedPromos(rows);
    for (const Value& held : rows) {
        IDispatch* row = Basic::ObjectOf(held);
        if (PromoType(row) > kWholeBasketType) break;
        const LONG promo = PromoID(row);
        if (promo != last) {
            close();
            // Must come after close(): a quantity set settled there is applied together with the
            // other sets gathered for its promotion.
            sets.clear();
            current = std::make_shared<PromoSet>();
            if (IsPromoEligible(row)) {
                current->AddPromo(row, items_);
                sets.push_back(current);
                last = ApplyPromosIfSetValid(sets, *current, coupon) ? kAppliedMark : promo;
            }
            // The applied mark passes this test unchanged, so the next row opens a promotion
            // whatever its PromoID. Any other value, even one left standing by an ineligible row,
            // becomes this promotion.
            if (last > kAppliedMark) last = promo;
            eligible = false;
            continue;
        }
        // Each row answers for itself: eligible is false again after every row, so a refused row
        // is skipped without ending its promotion.
        if (!eligible && !(eligible = IsPromoEligible(row))) continue;
        if (!current) current = std::make_shared<PromoSet>();
        if (Basic::CLng(Basic::Get(row, u"PromoSetID")) != current->SetID()) {
            // A further set of the promotion starts only after a valid one.
            close();
            eligible = current->IsSetValid();
            if (!eligible) continue;
            current = std::make_shared<PromoSet>();
            sets.push_back(current);
        }
        current->AddPromo(row, items_);
        ApplyPromosIfSetValid(sets, *current, coupon);
        eligible = false;
    }
    // No further row comes to close the last set.
    close();
}

bool BasketPromos::ApplyPromosIfSetValid(const Sets& sets, PromoSet& set, bool coupon) {
    if (!set.IsSetValid()) return false;
    // A promotion that defines 2 sets waits here while only 1 is gathered, and is tried again when
    // a later row is added. Validity is tested first because the count may need a read.
    if (static_cast<LONG>(sets.size()) != PromoSetCount(set)) return false;
    // Every set applies as often as the set that applies least often; the first set's
    // count is taken even when it is 0, later zeros are passed over.
    LONG common = -1;
    Currency fixedPrice;
    for (const std::shared_ptr<PromoSet>& s : sets) {
        const LONG times = s->CalcSetMultiplier();
        if (s->IsFixedPricePromo()) {
            const Value threshold = Basic::Get(s->GetBasePromo().Get(), u"CostThreshold");
            if (Basic::IsTrue(Basic::Lt(Value(fixedPrice), threshold)))
                fixedPrice = Cents(threshold);
        }
        // Counts of 3, 0 and 2 give 2, while counts of 0 and 2 stay at 0, because 2 is not below
        // 0.
        if (common == -1) {
            common = times;
        } else if (times > 0 && times < common) {
            common = times;
        }
    }
    if (common == -1) common = 0;
    // The highest CostThreshold among the fixed-price sets counts: 9.99 applied 2 times makes
    // 19.98.
    const Currency fixed = fixedPrice * common;
    for (size_t i = 0; i < sets.size(); ++i) {
        PromoSet& s = *sets[i];
        s.PutSetMutiplier(common);
        s.ApplyPromo(items_, basket_, checkout_, coupon);
        // Has to follow ApplyPromo, since it takes the price back out of the reductions the items
        // carry once the set is applied.
        if (fixed > Currency() && s.IsFixedPricePromo()) ReturnFixedPrice(s, fixed);
        // Further sets stop here, so a promotion of several sets adds one base row to the result
        // and calls ApplyPromoCheckout once.
        if (i != 0) continue;
        if (checkout_) {
            ComPtr<IDispatch> base;
            s.ApplyPromoCheckout(basket_, base, coupon, *checkout_);
        }
        Basic::Call(result_, u"Add", {Value(s.GetBasePromo().Get())});
    }
    return true;
}

void BasketPromos::NoteListedPromos(const std::vector<Value>& rows) {
    listed_.reset();
    for (const Value& held : rows) {
        IDispatch* row = Basic::ObjectOf(held);
        // Stops where the product walk stops, so only rows that walk can reach widen the range:
        // PromoIDs 12, 40 and 7 give 7 to 40. With no such row there is no range.
        if (PromoType(row) > kWholeBasketType) break;
        const LONG promo = PromoID(row);
        if (!listed_) listed_.emplace(promo, promo);
        listed_->first = std::min(listed_->first, promo);
        listed_->second = std::max(listed_->second, promo);
    }
}

LONG BasketPromos::PromoSetCount(const PromoSet& set) {
    if (set.Promos().empty()) return 0;
    IDispatch* base = set.Promos().front().Get();
    const LONG promo = PromoID(base);
    const auto within = [promo](const PromoRange& range) {
        return range.first <= promo && promo <= range.second;
    };
    // Only a valid set gets as far as asking for a count, so a pass without one never reads its
    // range. Clearing listed_ afterwards keeps the pass from reading it twice.
    if (listed_ && within(*listed_)) {
        ReadSetCounts(*listed_);
        read_.push_back(*listed_);
        listed_.reset();
    }
    const auto known = setCounts_.find(promo);
    if (known != setCounts_.end()) return known->second;
    if (std::any_of(read_.begin(), read_.end(), within)) return 0;
    // A promotion outside the list's range (a row left out of the range by a type above
    // 100 cannot ask), read by itself.
    const Value sets = Basic::Get(base, u"Promosets");
    return setCounts_[promo] = Basic::CLng(Basic::Get(Basic::ObjectOf(sets), u"Count"));
}

void BasketPromos::ReadSetCounts(const PromoRange& range) {
    ComPtr<IDispatch> definitions = NewCollection(basket_, u"Promo/Promosets");
    Load(definitions.Get(), Basic::CStr(Basic::Get(basket_, u"Model")) + u"/Promo[@PromoID>=" +
                                Basic::CStr(Value(range.first)) + u" and @PromoID<=" +
                                Basic::CStr(Value(range.second)) + u"]/Promosets");
    for (const Value& held : Basic::Elements(definitions.Get()))
        ++setCounts_[PromoID(Basic::ObjectOf(held))];
}

// With 5.00 to hand back and item reductions of 3.00 and 4.00, the first item's reduction drops to
// 0 and the second's to 2.00, using up the remaining 2.00. A row whose item is not in the basket
// raises 1003.
void BasketPromos::ReturnFixedPrice(const PromoSet& set, Currency fixed) {
    for (const ComPtr<IDispatch>& row : set.Promos()) {
        if (!(fixed > Currency())) break;
        IDispatch* item = items_.Find(row.Get());
        if (!item) RaiseError(1003, u"ApplyPromosIfSetValid()::FixedPricePromoCalc");
        const Currency reduction = Basic::CCur(Basic::Get(item, u"PromoReduction"));
        if (fixed > reduction) {
            fixed -= reduction;
            Basic::Put(item, u"PromoReduction", Value(Currency()));
        } else {
            Basic::Put(item, u"PromoReduction", Value(reduction - fixed));
            fixed = Currency();
        }
    }
}

void BasketPromos::ProcessBasketPromos(IDispatch* list, Currency itemsCost, bool coupon) {
    LONG last = 0;
    bool eligible = false;
    Rows group;
    for (const Value& held : Basic::Elements(list)) {
        IDispatch* row = Basic::ObjectOf(held);
        const LONG type = PromoType(row);
        if (type != kBasketLevelType && type <= kWholeBasketType) continue;
        if (type > kWholeBasketType && !Basic::Get(row, u"ItemNo").IsNull())
            RaiseError(1005, u"Basket::ProcessBasketPromos()");
        const LONG promo = PromoID(row);
        if (promo != last) {
            // The finished promotion is applied before this row's threshold is tested, so the test
            // below sees its reductions.
            if (eligible) ApplyBasketPromo(group, itemsCost, coupon);
            group.clear();
            last = promo;
            eligible = IsPromoEligible(row);
        }
        if (!eligible) continue;
        // One row short of its threshold drops the whole promotion, rows grouped so far
        // included.
        const Value threshold = Basic::Get(row, u"CostThreshold");
        if (NonZero(threshold)) {
            // Items of 60.00 with 15.00 already taken off the basket count as 45.00 and miss a
            // threshold of 50.00.
            const Value left = Value(itemsCost) - Basic::Get(basket_, u"PromoReduction");
            eligible = Basic::IsTrue(Basic::Ge(left, threshold));
        }
        if (eligible) group.push_back(row);
    }
    // The last promotion has no following row to set it off.
    if (eligible) ApplyBasketPromo(group, itemsCost, coupon);
}

void BasketPromos::ApplyBasketPromo(const Rows& group, Currency itemsCost, bool coupon) {
    PromoSet checkoutSet;  // serves the coupons and one-time marks of a checkout run
    for (size_t i = 0; i < group.size(); ++i) {
        IDispatch* row = group[i].Get();
        // Read afresh for each row, so a second row works on what the first has left.
        Currency cost = Basic::CCur(Value(itemsCost) - Basic::Get(basket_, u"PromoReduction"));
        const Value costTo = Basic::Get(row, u"CostTo");
        // The cap comes before CostFrom is taken off, which leaves the part of the cost between
        // the two: 120.00 with CostFrom 50.00 and CostTo 100.00 gives 50.00, where the other order
        // would give 70.00.
        if (NonZero(costTo) && Basic::IsTrue(Basic::Gt(Value(cost), costTo)))
            cost = Basic::CCur(costTo);
        const Value costFrom = Basic::Get(row, u"CostFrom");
        if (NonZero(costFrom)) cost = Basic::CCur(Value(cost) - costFrom);
        // Only the cost is cut to whole units: the steps keep their fraction (45.60 in
        // steps of 10 is 4.5 steps).
        const Value step = Basic::Get(row, u"CostMultiplier");
        const auto perStep = [&](const Value& amount) {
            if (!NonZero(step)) return amount;
            return Value(TruncateToLong(cost.ToDouble())) / step * amount;
        };
        // Whole-basket reductions, each in cents, take the basket's items down to nothing at
        // the most.
        const auto reduce = [&](const Value& amount) {
            // Read again at each call, because one row can carry both a Discount and a Reduction.
            // With items of 10.00 and 8.00 already off, an amount of 5.00 adds only the 2.00 left.
            const Value reduced = Basic::Get(basket_, u"PromoReduction");
            const Currency left = Basic::CCur(Value(itemsCost) - reduced);
            Basic::Put(basket_, u"PromoReduction",
                       reduced + AtMostLeft(Value(Cents(amount)), left));
        };
        const Value discount = Basic::Get(row, u"Discount");
        if (NonZero(discount)) reduce(discount * Value(cost));
        const Value reduction = Basic::Get(row, u"Reduction");
        if (NonZero(reduction)) reduce(perStep(reduction));
        const Value reward = Basic::Get(row, u"LoyaltyPointsReward");
        // Points follow the same steps as a reduction: 10 points a step at 4.5 steps make 45.
        if (NonZero(reward))
            Basic::Put(basket_, u"LoyaltyPoints",
                       Basic::Get(basket_, u"LoyaltyPoints") + Value(Basic::CLng(perStep(reward))));
        if (checkout_) checkoutSet.ApplyCoupon(basket_, row, *checkout_);
        // In a checkout run ApplyCoupon sees every row of the group, but ApplyPromoCheckout and
        // the result take only the first, so the promotion is listed once.
        if (i != 0) continue;
        if (checkout_) {
            ComPtr<IDispatch> first = row;
            checkoutSet.ApplyPromoCheckout(basket_, first, coupon, *checkout_);
        }
        Basic::Call(result_, u"Add", {Value(row)});
    }
}

}  // namespace Brenmoor::Grocery
