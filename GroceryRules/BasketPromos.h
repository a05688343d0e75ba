// BasketPromos: the promotion passes of one CalcPromos run over a basket (the private
// procedures of the class Basket).
//
// The product pass walks a list of promotion rows, gathers them into sets (PromoSet.h)
// by promotion (PromoID) and set (PromoSetID), and applies a promotion once all its
// sets are present and valid; the basket pass groups the whole-basket rows (type 5 and
// above 100) by promotion and reduces the basket as a whole. Every list is walked in
// the order the data model returns it: rows of one promotion must be adjacent, and rows
// of one set adjacent within their promotion. Each promotion applied adds its base row
// to the run's result collection.
//
// The run borrows the basket, its customer, the result collection and, for a checkout
// run, the changes it records (coupons issued and used up, one-time marks) from
// CalcPromos, which owns them for the run. How many sets the promotions define (the
// base rows' relationship Promosets) is read once per pass: at the first count a product
// pass needs, the definitions of every PromoID from the lowest to the highest of its
// list, in one read. Errors pass straight to CalcPromos. One thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "GroceryRules/OrderChanges.h"
#include "GroceryRules/PromoSet.h"

namespace Brenmoor::Grocery {

class BasketPromos {
public:
    // `checkout`: the changes of a checkout run; null for a pricing run.
    BasketPromos(IDispatch* basket, IDispatch* customer, OrderChanges* checkout, IDispatch* result);

    // The product pass over `list`; it ends at the first row of a type above 100.
    void ProcessProductPromos(IDispatch* list, bool coupon);
    // The basket pass over `list`, with the cost of the basket's items. 1005 for a row
    // of a type above 100 that names an item.
    void ProcessBasketPromos(IDispatch* list, Currency itemsCost, bool coupon);

private:
    using Sets = std::vector<std::shared_ptr<PromoSet>>;
    using Rows = std::vector<Platform::ComPtr<IDispatch>>;

    // Applies the promotion of `sets` when `set` is valid and every set of the
    // promotion is present; whether it was applied.
    bool ApplyPromosIfSetValid(const Sets& sets, PromoSet& set, bool coupon);
    // Hands the fixed price of an applied fixed-price set back out of its items'
    // reductions.
    void ReturnFixedPrice(const PromoSet& set, Currency fixed);
    void ApplyBasketPromo(const Rows& group, Currency itemsCost, bool coupon);
    bool IsPromoEligible(IDispatch* row);
    using PromoRange = std::pair<LONG, LONG>;  // lowest and highest PromoID
    // Notes the range of PromoIDs of a product pass's rows, read at its first set count.
    void NoteListedPromos(const std::vector<Platform::Basic::Value>& rows);
    // How many sets the promotion of `set` defines (0 for an empty set).
    LONG PromoSetCount(const PromoSet& set);
    // Counts the set definitions of every promotion in `range`, in one read.
    void ReadSetCounts(const PromoRange& range);

    IDispatch* basket_;
    IDispatch* customer_;
    OrderChanges* checkout_;
    IDispatch* result_;
    BasketItems items_;
    // How many sets each promotion defines, by PromoID; a promotion of a range read
    // that is not here defines none.
    std::map<LONG, LONG> setCounts_;
    std::vector<PromoRange> read_;
    // The current product pass's range, until its first set count reads it.
    std::optional<PromoRange> listed_;
};

}  // namespace Brenmoor::Grocery
