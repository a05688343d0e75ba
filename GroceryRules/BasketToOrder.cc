#include "GroceryRules/BasketToOrder.h"

#include <optional>
#include <string>

#include "GroceryRules/Basket.h"
#include "GroceryRules/BasketFigures.h"
#include "GroceryRules/Common.h"
#include "GroceryRules/OrderChanges.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

using Platform::ComPtr;

constexpr char16_t kSource[] = u"Basket::BasketToOrder()";

using namespace OrderState;

// What checkout works on, read before anything is saved.
struct Checkout {
    IDispatch* basket = nullptr;
    ComPtr<IDispatch> order;
    ComPtr<IDispatch> delivery;
    LONG threshold = 0;
    // The order's cost the customer agreed to, as the caller states it (none: the order
    // costs what it costs).
    std::optional<Currency> agreed;
    // The basket as given, for the checkout run of the promotions: a run moves the
    // promotions it applies out of the basket's lists, so the pricing run leaves the
    // given basket without them.
    ComPtr<IDispatch> unpriced;
    // The basket's figures as priced (FillOrder): its cost and the lines it orders.
    BasketCosts costs;
};

void CopyOptions(IDispatch* item, IDispatch* orderItem) {
    const Value copies = Basic::Get(orderItem, u"OptionValues");
    const Value options = Basic::Get(item, u"OptionValues");
    for (const Value& option : Basic::Elements(Basic::ObjectOf(options))) {
        const Value copy = Basic::Call(Basic::ObjectOf(copies), u"AddNew");
        for (const char16_t* name : {u"ProductOptionID", u"OptionValue"})
            Basic::Put(Basic::ObjectOf(copy), name, Basic::Get(Basic::ObjectOf(option), name));
    }
}

// Prices the basket (its figures kept in `checkout`) and fills the order with the items
// they order; the order is saved, not yet placed. A basket with nothing to order is refused
// (1009), and an order given the cost its customer agreed to unless it costs exactly that
// (1010), before anything is saved.
void FillOrder(Checkout& checkout) {
    IDispatch* basket = checkout.basket;
    IDispatch* order = checkout.order.Get();
    Basic::Call(basket, u"CalcPromos", {Value(false)});
    checkout.costs = CostsOf(basket);
    const BasketCosts& costs = checkout.costs;
    if (costs.ordered == 0) RaiseError(1009, kSource);
    const Currency orderCost = ToPay(costs.total, checkout.delivery.Get());
    if (checkout.agreed && orderCost != *checkout.agreed) RaiseError(1010, kSource);
    EmptyItems(order);
    Basic::Put(order, u"OrderDate", Basic::Now());
    Basic::Put(order, u"LoyaltyPoints", Basic::Get(basket, u"LoyaltyPoints"));

    const Value items = Basic::Get(basket, u"Items");
    const Value orderItems = Basic::Get(order, u"Items");
    for (const Value& held : Basic::Elements(Basic::ObjectOf(items))) {
        IDispatch* item = Basic::ObjectOf(held);
        if (!costs.Orders(item)) continue;
        const Value added = Basic::Call(Basic::ObjectOf(orderItems), u"AddNew");
        IDispatch* orderItem = Basic::ObjectOf(added);
        // The order is saved twice; the first save gives an added item its order's key
        // in the store but not in the item, and the second then finds the item's options
        // without the key they hang from.
        Basic::Put(orderItem, u"OrderID", Basic::Get(order, u"OrderID"));
        for (const char16_t* name : {u"ProductID", u"Quantity", u"UnitID", u"ItemCost", u"ItemNo",
                                     u"Note", u"PromoReduction"}) {
            Basic::Put(orderItem, name, Basic::Get(item, name));
        }
        if (!Basic::Get(item, u"HasOptions").IsNull()) CopyOptions(item, orderItem);
    }

    Basic::Put(order, u"TotalItemCost", Value(costs.total));
    Basic::Put(order, u"OrderCost", Value(orderCost));
    Basic::Put(order, u"PromoReduction", Value(costs.discount));
    Basic::Put(order, u"TotalItems", Basic::Get(Basic::ObjectOf(items), u"Count"));
    Basic::Put(order, u"IntroductionDate", Basic::Get(basket, u"IntroductionDate"));
    // Filled, the order is saved as failed: only its list of changes, once written down,
    // places it. A checkout cut short before that leaves no order waiting that nothing
    // will ever place.
    if (!Basic::IsTrue(Basic::Eq(Basic::Get(order, u"Status"), Value(kLeftAlone))))
        Basic::Put(order, u"Status", Value(kFailed));
    Basic::Call(order, u"Save");
}

// What placing the order changes besides it, after its status: the checkout run of the
// promotions, a place taken in the slot, the basket's points credited, the customer's
// favourites counted and the stored basket emptied.
void RecordCheckout(const Checkout& checkout, OrderChanges& changes) {
    IDispatch* basket = checkout.basket;
    const Value customerId = Basic::Get(basket, u"CustomerID");
    CalcCheckoutPromos(checkout.unpriced.Get(), changes);
    changes.AddPlaces(Basic::Get(checkout.delivery.Get(), u"DeliveryID"), -1);
    const Value points = Basic::Get(basket, u"LoyaltyPoints");
    if (Basic::IsTrue(Basic::Gt(points, Value(LONG{0})))) changes.AddPoints(customerId, points);
    for (const Value& held : Basic::Elements(Basic::ObjectOf(Basic::Get(basket, u"Items")))) {
        IDispatch* item = Basic::ObjectOf(held);
        if (!checkout.costs.Orders(item)) continue;
        changes.CountPurchase(customerId, Basic::Get(item, u"ProductID"),
                              Basic::Get(item, u"Quantity"), checkout.threshold);
    }
    changes.RemoveBasketLines(basket);
}

// The order of a failed checkout: failed and empty, unless in the state left alone.
void FailOrder(IDispatch* basket, LONG orderId) {
    ComPtr<IDispatch> order = NewObject(basket, u"Order");
    if (!Basic::CBool(Basic::Call(order.Get(), u"Load",
                                  {Value(KeyPath(u"OrderID", Value(orderId))), Value(true)}))) {
        return;
    }
    if (Basic::IsTrue(Basic::Eq(Basic::Get(order.Get(), u"Status"), Value(kLeftAlone)))) return;
    Basic::Put(order.Get(), u"Status", Value(kFailed));
    Basic::Call(order.Get(), u"Save");
    EmptyItems(order.Get());
    Basic::Call(order.Get(), u"Save");
}

// Whether the list of a checkout whose writing failed is in the store all the same: read
// back, never judged from the failure. One that cannot be read leaves the outcome unknown
// (1012), and the order as it is: marking it failed would empty an order its list places.
bool ListWritten(IDispatch* order) {
    try {
        return OrderChanges::HasList(order);
    } catch (const Basic::Error& unread) {
        RaiseError(1012, kSource, unread);
    }
}

// Fills the order and writes its list down, which places it: whether the store holds the
// list although its save failed (the changes are then made from the store). A failure
// before the store holds the list marks the order failed and is raised again.
bool Commit(Checkout& checkout, OrderChanges& changes, bool listed, LONG orderId) {
    IDispatch* basket = checkout.basket;
    bool writing = false;
    try {
        ComPtr<IDispatch> parameter = NewObject(basket, u"Parameter");
        Load(parameter.Get(), u"[@Name='FAVOURITE_THRESHOLD']");
        checkout.threshold = Basic::CLng(Basic::Get(parameter.Get(), u"ParameterValue"));
        FillOrder(checkout);
        RecordCheckout(checkout, changes);
        writing = true;
        changes.WriteDown();
        return false;
    } catch (const Basic::Error&) {
        if (writing && listed && ListWritten(checkout.order.Get())) return true;
        try {
            FailOrder(basket, orderId);
        } catch (const Basic::Error&) {
            // The caller learns why the checkout failed, not why marking it failed did.
        }
        throw;
    }
}

// Makes what placing the order changes, from `changes` as written down or, from the store
// (`fromStore`). A failure leaves the order placed and the rest to the rules' next call for
// the customer (1011).
void Complete(IDispatch* order, OrderChanges& changes, bool fromStore) {
    try {
        if (fromStore) {
            FinishPendingChanges(order);
        } else {
            changes.Make();
        }
    } catch (const Basic::Error& error) {
        RaiseError(1011, kSource, error);
    }
}

}  // namespace

LONG BasketToOrder(IDispatch* basket, LONG orderId, std::optional<Currency> agreed) {
    // A checkout of this basket that was cut short and is finished now removes the lines
    // it ordered: the basket is then checked out as that leaves it, its lines judged by
    // the catalogue as it is now.
    const FinishedChanges finished = ReadyBasket(basket);
    Checkout checkout;
    checkout.basket = basket;
    checkout.agreed = agreed;
    checkout.order = NewObject(basket, u"Order");
    IDispatch* order = checkout.order.Get();
    if (!Load(order, KeyPath(u"OrderID", Value(orderId)))) RaiseError(1007, kSource);
    if (finished.listed) FinishPendingChanges(order);  // another customer's order
    const LONG placed = Basic::CLng(Basic::Get(order, u"OrderID"));
    // Checked out before (a call cut short and repeated, say): nothing is taken twice.
    if (Basic::IsTrue(Basic::Eq(Basic::Get(order, u"Status"), Value(kPlaced)))) return placed;
    checkout.delivery = NewObject(basket, u"Delivery");
    const Value deliveryId = Basic::Get(order, u"DeliveryID");
    if (deliveryId.IsNull() || !Load(checkout.delivery.Get(), KeyPath(u"DeliveryID", deliveryId)))
        RaiseError(1008, kSource);
    checkout.unpriced = NewObject(basket, u"Basket");
    Basic::Put(checkout.unpriced.Get(), u"xml", Basic::Get(basket, u"xml"));
    OrderChanges changes = OrderChanges::ForOrder(order, finished.listed);
    changes.SetStatus(kPlaced);
    Complete(order, changes, Commit(checkout, changes, finished.listed, orderId));
    return placed;
}

}  // namespace Brenmoor::Grocery
