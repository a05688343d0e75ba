// OrderChanges: what a checkout or a cancellation changes besides the order's own rows,
// kept as one list: the order's new status, the customer's loyalty points, places in
// delivery slots, the customer's favourites, coupons used up and issued, one-time
// promotions marked used, and the lines of the customer's stored basket removed.
//
// These live in tables of their own, and a save is whole only within one table file (the
// table store rewrites a table's file whole; a save through the data access server
// writes its tables one after another). So a call cut short (a killed process, a failed
// save) leaves some of them made and some not. The list lets a later call finish the
// first instead of repeating it:
//   1. the changes are recorded;
//   2. WriteDown saves the list for the order in one save (the data model's object
//      "OrderChange", the order's relationship "Changes"): from then on the changes will
//      be made, by this call or by a later one;
//   3. Make makes them in the order recorded (the status first); then
//   4. adds the row "Made" to the list (one save of its table),
//   5. takes the list's marks out of the slots' table (below), and
//   6. removes the list.
// Before the rules do anything for a customer (basket costs, a checkout, a cancellation)
// they finish the lists left for the customer's orders (FinishCustomerChanges): a list
// holding "Made" goes on from step 5; any other is made from step 3, each change as
// follows, so that whichever change to the disk a kill comes before, the next finish
// makes each change exactly once:
//   - Places (a slot's SlotCount, which every customer of the slot changes): the change
//     is saved together with its mark "<OrderID>.<ChangeNo>" in the slots' table property
//     ChangesMade (the data model's object "DeliveryPlaces": tblDelivery's DeliveryID and
//     SlotCount, and that property). Places and mark are one write of one table file, so
//     the mark is there exactly when the places were changed, until step 5; step 5 runs
//     only once "Made" is stored, and the list goes only after its marks: no mark
//     outlives its list, and a mark's order has no other list meanwhile (a list is
//     written only after every list of the order's customer is finished). A change
//     whose mark is there is passed over.
//   - Points, CountPurchase, ForgetPurchase, IssuedCoupon (values of the customer's own:
//     points, favourites, coupons held): the change records the value its object holds
//     before it (what the change before it on the same object leaves, when there is one)
//     and is passed over when the object no longer holds that value. Only the rules'
//     calls for the customer change these, and each of them finishes her lists first,
//     so nothing but the list itself changes them while it waits.
//   - Status, OneTimePromo, UsedCoupon and the basket's lines are made again harmlessly:
//     a status set again, a promotion already marked used, a coupon already gone, and
//     the lines the checkout read (BasketLine: item number and product) removed from the
//     stored basket where they still are, lines added since left as they are.
// So nothing is changed twice, and nothing the rules read for a customer is half made.
// What the lists cannot tell: a line added with the same number and product to a
// basket after its checkout removed it, before "Made" is stored, by a caller that did not
// run the rules first, is removed as the checkout's; and changes made to these objects by
// writers other than the rules.
//
// Data without the list (no relationship "Changes" of its Order: a chain's own model; or
// the model declares it and the lists' table is not there) keep the rules as they were
// before it: WriteDown saves nothing, there is never a list to finish, and a call cut
// short stays part-made. The rules say so once per process, as a warning in the event
// log. A list table that is there but cannot be read is an error: a list in it would be
// passed over. A model that keeps lists declares DeliveryPlaces too: without it, a call
// that changes places fails before its list is written down. Data without the property
// ChangesMade (every table before a first list's places) hold no marks.
//
// A row of the list (OrderID, ChangeNo from 1, Kind) holds, by kind:
//   Kind            CustomerID  TargetID   Amount     Quantity  ValueBefore       ChangeDate
//   Status                                 status
//   Points          customer               points               LoyaltyPoints
//   Places                      delivery   places
//   CountPurchase   customer    product    threshold  quantity  NumberOfOrders*   today
//   ForgetPurchase  customer    product               quantity  NumberOfOrders*
//   OneTimePromo    customer    promotion
//   UsedCoupon                  coupon
//   IssuedCoupon    customer    promotion                       coupons held
//   BasketLine                  product    item no.
//   Basket          customer    store                                             introduced
//   Made
// (* null when the customer has no favourite of the product.) A Basket row follows the
// BasketLine rows of its lines. Without an order (the promotions run of a page's
// CalcPromos) nothing is written down and Make makes the changes at once.
//
// Errors pass to the caller as they come (Common.h). Apartment rules: one thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GroceryRules/Common.h"

namespace Brenmoor::Grocery {

// What finishing a customer's lists did.
struct FinishedChanges {
    bool listed = false;         // the data keep lists: a call's changes are written down first
    bool any = false;            // a list was finished
    bool basketChanged = false;  // a finished list removed lines of the basket asked about
};

class OrderChanges {
public:
    // Changes to be written down for `order`, the order business object, loaded, when
    // `listed` (its data keep lists, as FinishCustomerChanges found); else made at once.
    static OrderChanges ForOrder(IDispatch* order, bool listed);
    // Changes made at once by Make, through `forObject`'s data model.
    static OrderChanges AtOnce(IDispatch* forObject);

    // The order's Status (a null LoyaltyPoints of the order becomes 0), saved with it.
    void SetStatus(LONG status);
    // Adds `points` (negative: takes them back) to the customer's points; null counts
    // as 0.
    void AddPoints(const Value& customerId, const Value& points);
    // Adds `places` to the slot's SlotCount; a slot that does not load is passed over.
    void AddPlaces(const Value& deliveryId, LONG places);
    // One more order of `quantity` of the product in the customer's favourite, a new one
    // when there is none; it becomes visible (IsVisible) once it counts `threshold`
    // orders, below that it is marked with the data model's IsVisable.
    void CountPurchase(const Value& customerId, const Value& productId, const Value& quantity,
                       LONG threshold);
    // One order less in the customer's favourite: one counting a single order goes; no
    // favourite, nothing.
    void ForgetPurchase(const Value& customerId, const Value& productId, const Value& quantity);
    void MarkOneTimePromo(const Value& customerId, const Value& promoId);
    void UseUpCoupon(const Value& couponId);
    void IssueCoupon(const Value& customerId, const Value& promoId);
    // The lines of `basket` (the basket business object checked out, as it holds them)
    // removed from the customer's stored basket in its store, if there is one, which
    // takes the basket's IntroductionDate, PromoReduction and BasketTotal 0.
    void RemoveBasketLines(IDispatch* basket);

    // Saves the list for the order (nothing without an order or a list in the model).
    void WriteDown();
    // Whether the store holds a list for `order` (loaded, in data that keep lists), as read
    // now: after a WriteDown that failed, whether its save was written all the same.
    static bool HasList(IDispatch* order);
    // Makes every change and removes the list.
    void Make();

    // One change: a row of the list.
    struct Change {
        explicit Change(std::u16string k, Value c = {}, Value t = {}, Value a = {}, Value q = {},
                        Value b = {}, Value d = {})
            : kind(std::move(k)),
              customer(std::move(c)),
              target(std::move(t)),
              amount(std::move(a)),
              quantity(std::move(q)),
              before(std::move(b)),
              date(std::move(d)) {}
        std::u16string kind;
        Value customer, target, amount, quantity, before, date;
        LONG number = 0;  // its ChangeNo, once written down
    };

private:
    friend bool FinishPendingChanges(IDispatch* order);
    friend FinishedChanges FinishCustomerChanges(IDispatch* forObject, const Value& customerId,
                                                 const Value& storeId);

    OrderChanges(IDispatch* model, IDispatch* order, bool listed)
        : model_(model), order_(order), listed_(listed) {}
    // The list an earlier call left for `order` (loaded, in data that keep lists), read
    // back; none when there is none.
    static std::optional<OrderChanges> Pending(IDispatch* order);
    // What the object of `key` holds before the next change to it (nullopt: no object):
    // read by `read` the first time, then what the change before it left.
    std::optional<Value>& Held(const std::u16string& key,
                               const std::function<std::optional<Value>()>& read);
    // The orders the favourite of a purchase's customer and product counts, so held.
    std::optional<Value>& HeldOrders(const Change& purchase);
    // Steps 3 to 6 (from 5 for a list found made); `finishing`: the list was written
    // down by an earlier call.
    void MakeAll(bool finishing);
    void MakePlaces(const Change& c, bool finishing);
    void MakeBasket(const Change& c);
    // The mark of a change in the slots' ChangesMade: "<OrderID>.<ChangeNo>".
    std::u16string MarkOf(const Change& c) const;
    // Step 5: the marks of the list's places taken out of ChangesMade.
    void ClearMarks();

    IDispatch* model_;
    IDispatch* order_;
    bool listed_;  // written down: the order's model keeps lists
    std::vector<Change> changes_;
    std::map<std::u16string, std::optional<Value>> held_;
    Platform::ComPtr<IDispatch> list_;      // the saved list, once written down or found
    bool made_ = false;                     // the list found holds "Made"
    Value changedCustomer_, changedStore_;  // whose stored basket lost lines to this list
};

// Finishes the list an earlier call left for `order` (loaded, in data that keep lists),
// as described above; whether there was one.
bool FinishPendingChanges(IDispatch* order);

// Finishes the lists left for the orders of the customer, through `forObject`'s data
// model; lists of other customers' orders, and of orders that no longer load, stay.
// `storeId`: the store of the customer's basket that the caller holds (Null: none).
FinishedChanges FinishCustomerChanges(IDispatch* forObject, const Value& customerId,
                                      const Value& storeId);

// Finishes the lists left for the customer of `basket`, the basket business object the
// caller holds, and loads that object again as stored when one of them removed lines of
// that basket: it then holds what the finished checkout left, not lines already ordered
// (saved, those would come back). What the caller had changed in it and not saved is
// dropped then.
FinishedChanges FinishListsAndReload(IDispatch* basket);

}  // namespace Brenmoor::Grocery
