// OrderChanges: what a checkout or a cancellation changes besides the order's own rows,
// kept as one list: the order's new status, the customer's loyalty points, places in
// delivery slots, the customer's favourites, coupons used up and issued, one-time
// promotions marked used, and the customer's stored basket emptied.
//
// These live in tables of their own and a save is whole only within one table, so a
// call cut short (a killed process, a failed save) leaves some of them made and some
// not. The list lets a later call finish the first instead of repeating it:
//   1. the changes are recorded, each with the value its object holds before it (the
//      one the change before it on the same object leaves, when there is one);
//   2. WriteDown saves the list for the order in one save (the data model's object
//      "OrderChange", the order's relationship "Changes"): from then on the changes will
//      be made, by this call or by a later one;
//   3. Make makes them in the order recorded (the status first) and removes the list.
// Before the rules do anything for a customer (basket costs, a checkout, a cancellation)
// they finish the lists left for the customer's orders (FinishCustomerChanges): each
// change whose object still holds the value recorded before it is made, the others,
// which the first call made, are passed over. So nothing is changed twice, and nothing
// the rules read for the customer is half made. The trap: a change another writer made
// to the same object in between reads as made and is left alone, and one that brought
// the value back to where it was reads as not made.
//
// Data without the list (no relationship "Changes" of its Order: a chain's own model; or
// the model declares it and its table is not there) keep the rules as they were before
// it: WriteDown saves nothing, there is never a list to finish, and a call cut short stays
// part-made. The rules say so once per process, as a warning in the event log. A list
// table that is there but cannot be read is an error: a list in it would be passed over.
//
// A row of the list (OrderID, ChangeNo from 1, Kind) holds, by kind:
//   Kind            CustomerID  TargetID  Amount     Quantity  ValueBefore       ChangeDate
//   Status                                status
//   Points          customer              points               LoyaltyPoints
//   Places                      delivery  places               SlotCount
//   CountPurchase   customer    product   threshold  quantity  NumberOfOrders*   today
//   ForgetPurchase  customer    product              quantity  NumberOfOrders*
//   OneTimePromo    customer    promotion
//   UsedCoupon                  coupon
//   IssuedCoupon    customer    promotion                      coupons held
//   Basket          customer    store                          items held        introduced
// (* null when the customer has no favourite of the product.) Without an order (the
// promotions run of a page's CalcPromos) nothing is written down and Make makes the
// changes at once.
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
    bool listed = false;  // the data keep lists: a call's changes are written down first
    bool any = false;     // a list was finished
    LONG checkedOut = 0;  // the order of a finished checkout of the basket asked about, or 0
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
    // The customer's stored basket in the store, if there is one: `introduced` as its
    // IntroductionDate, no items, PromoReduction and BasketTotal 0.
    void EmptyBasket(const Value& customerId, const Value& storeId, const Value& introduced);

    // Saves the list for the order (nothing without an order or a list in the model).
    void WriteDown();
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
    void MakeAll(bool finishing);
    // Whether a change empties the customer's stored basket in the store: the list is
    // a checkout of it.
    bool EmptiesBasket(const Value& customerId, const Value& storeId) const;

    IDispatch* model_;
    IDispatch* order_;
    bool listed_;  // written down: the order's model keeps lists
    std::vector<Change> changes_;
    std::map<std::u16string, std::optional<Value>> held_;
    Platform::ComPtr<IDispatch> list_;  // the saved list, once written down or found
};

// Finishes the list an earlier call left for `order` (loaded, in data that keep lists),
// as described above; whether there was one.
bool FinishPendingChanges(IDispatch* order);

// Finishes the lists left for the orders of the customer, through `forObject`'s data
// model; lists of other customers' orders, and of orders that no longer load, stay.
// `storeId`: the store of the customer's basket that the caller holds (Null: none).
FinishedChanges FinishCustomerChanges(IDispatch* forObject, const Value& customerId,
                                      const Value& storeId);

}  // namespace Brenmoor::Grocery
