#include "GroceryRules/BasketToOrder.h"

#include <string>

#include "GroceryRules/Common.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

using Platform::ComPtr;

constexpr char16_t kSource[] = u"Basket::BasketToOrder()";

// The order states checkout writes and respects.
constexpr LONG kPlaced = 2;
constexpr LONG kLeftAlone = 3;
constexpr LONG kFailed = 12;

// Removes every item of the order or basket and saves that at once.
void EmptyItems(IDispatch* owner) {
    const Value items = Basic::Get(owner, u"Items");
    Basic::Call(Basic::ObjectOf(items), u"RemoveAll");
    Basic::Call(Basic::ObjectOf(items), u"Save");
}

// What checkout works on, read before anything is saved.
struct Checkout {
    IDispatch* basket = nullptr;
    ComPtr<IDispatch> order;
    ComPtr<IDispatch> delivery;
    ComPtr<IDispatch> favourites;
    LONG threshold = 0;
    // The basket as given, for the checkout run of the promotions once the order is
    // placed: a run moves the promotions it applies out of the basket's lists, so the
    // pricing run leaves the given basket without them.
    ComPtr<IDispatch> unpriced;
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

// One more order of the item's product in the customer's favourites; a favourite
// becomes visible once it counts `threshold` orders.
void CountPurchase(const Checkout& checkout, IDispatch* item) {
    Value found = Basic::Call(checkout.favourites.Get(), u"Item",
                              {Value(KeyPath(u"ProductID", Basic::Get(item, u"ProductID")))});
    const Value quantity = Basic::Get(item, u"Quantity");
    if (!found.Object()) {
        found = Basic::Call(checkout.favourites.Get(), u"AddNew");
        IDispatch* favourite = Basic::ObjectOf(found);
        Basic::Put(favourite, u"ProductID", Basic::Get(item, u"ProductID"));
        Basic::Put(favourite, u"CustomerID", Basic::Get(item, u"CustomerID"));
        Basic::Put(favourite, u"TotalQtyBought", quantity);
        Basic::Put(favourite, u"NumberOfOrders", Value(LONG{1}));
        Basic::Put(favourite, u"FirstPurchaseDate", Basic::Today());
        Basic::Put(favourite, u"LastPurchaseDate", Basic::Today());
        Basic::Put(favourite, u"IsVisible", Value(false));
    } else {
        IDispatch* favourite = found.Object();
        Basic::Put(favourite, u"TotalQtyBought",
                   Basic::Get(favourite, u"TotalQtyBought") + quantity);
        Basic::Put(favourite, u"NumberOfOrders",
                   Basic::Get(favourite, u"NumberOfOrders") + Value(LONG{1}));
        Basic::Put(favourite, u"LastPurchaseDate", Basic::Today());
    }
    IDispatch* favourite = found.Object();
    const bool often = Basic::IsTrue(
        Basic::Ge(Basic::Get(favourite, u"NumberOfOrders"), Value(checkout.threshold)));
    // Both names are properties of the data model's favourite, spelt as it spells them.
    Basic::Put(favourite, often ? u"IsVisible" : u"IsVisable", Value(true));
}

// Prices the basket, fills the order with its available items and places it.
void PlaceOrder(const Checkout& checkout) {
    IDispatch* basket = checkout.basket;
    IDispatch* order = checkout.order.Get();
    Basic::Call(basket, u"CalcPromos", {Value(false)});
    EmptyItems(order);
    Basic::Put(order, u"OrderDate", Basic::Now());
    Basic::Put(order, u"PromoReduction", Basic::Get(basket, u"PromoReduction"));
    Basic::Put(order, u"LoyaltyPoints", Basic::Get(basket, u"LoyaltyPoints"));

    Currency itemCost, reductions;
    const Value items = Basic::Get(basket, u"Items");
    const Value orderItems = Basic::Get(order, u"Items");
    for (const Value& held : Basic::Elements(Basic::ObjectOf(items))) {
        IDispatch* item = Basic::ObjectOf(held);
        if (Basic::Get(item, u"IsAvailable").IsNull()) continue;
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
        reductions = Basic::CCur(Value(reductions) + Basic::Get(orderItem, u"PromoReduction"));
        itemCost = Basic::CCur(Value(itemCost) + Basic::Get(orderItem, u"ItemCost"));
        if (!Basic::Get(item, u"HasOptions").IsNull()) CopyOptions(item, orderItem);
        CountPurchase(checkout, item);
    }

    const Value basketReduction = Basic::Get(basket, u"PromoReduction");
    const Value totalItemCost = Value(itemCost) - basketReduction;
    Basic::Put(order, u"TotalItemCost", totalItemCost);
    Basic::Put(order, u"OrderCost", totalItemCost + Basic::Get(checkout.delivery.Get(), u"Cost"));
    Basic::Put(order, u"PromoReduction", Value(reductions) + basketReduction);
    Basic::Put(order, u"TotalItems", Basic::Get(Basic::ObjectOf(items), u"Count"));
    Basic::Put(order, u"IntroductionDate", Basic::Get(basket, u"IntroductionDate"));
    Basic::Call(order, u"Save");
    Basic::Put(order, u"Status", Value(kPlaced));
    Basic::Call(order, u"Save");
}

// What checkout does that cannot be taken back, once the order is placed.
void TakeCheckoutEffects(const Checkout& checkout) {
    IDispatch* basket = checkout.basket;
    Basic::Call(checkout.unpriced.Get(), u"CalcPromos", {Value(true)});
    IDispatch* delivery = checkout.delivery.Get();
    Basic::Put(delivery, u"SlotCount", Basic::Get(delivery, u"SlotCount") - Value(LONG{1}));
    Basic::Call(delivery, u"Save");
    const Value points = Basic::Get(basket, u"LoyaltyPoints");
    if (Basic::IsTrue(Basic::Gt(points, Value(LONG{0}))))
        CreditLoyaltyPoints(basket, Basic::Get(basket, u"CustomerID"), points);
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

// The stored basket of the customer in the store, emptied; none stored, none to empty.
void EmptyStoredBasket(IDispatch* basket) {
    ComPtr<IDispatch> stored = NewObject(basket, u"Basket");
    if (!Load(stored.Get(), KeyPath(u"CustomerID", Basic::Get(basket, u"CustomerID")) +
                                KeyPath(u"StoreID", Basic::Get(basket, u"StoreID")))) {
        return;
    }
    Basic::Put(stored.Get(), u"IntroductionDate", Basic::Get(basket, u"IntroductionDate"));
    EmptyItems(stored.Get());
    Basic::Put(stored.Get(), u"PromoReduction", Value(Currency()));
    Basic::Put(stored.Get(), u"BasketTotal", Value(Currency()));
    Basic::Call(stored.Get(), u"Save");
}

}  // namespace

LONG BasketToOrder(IDispatch* basket, LONG orderId) {
    Checkout checkout;
    checkout.basket = basket;
    checkout.order = NewObject(basket, u"Order");
    if (!Load(checkout.order.Get(), KeyPath(u"OrderID", Value(orderId)))) RaiseError(1007, kSource);
    checkout.delivery = NewObject(basket, u"Delivery");
    const Value deliveryId = Basic::Get(checkout.order.Get(), u"DeliveryID");
    if (deliveryId.IsNull() || !Load(checkout.delivery.Get(), KeyPath(u"DeliveryID", deliveryId)))
        RaiseError(1008, kSource);
    checkout.unpriced = NewObject(basket, u"Basket");
    Basic::Put(checkout.unpriced.Get(), u"xml", Basic::Get(basket, u"xml"));
    try {
        ComPtr<IDispatch> parameter = NewObject(basket, u"Parameter");
        Load(parameter.Get(), u"[@Name='FAVOURITE_THRESHOLD']");
        checkout.threshold = Basic::CLng(Basic::Get(parameter.Get(), u"ParameterValue"));
        checkout.favourites = NewCollection(basket, u"Customer/Favourites");
        Load(checkout.favourites.Get(), KeyPath(u"CustomerID", Basic::Get(basket, u"CustomerID")));
        PlaceOrder(checkout);
        TakeCheckoutEffects(checkout);
    } catch (const Basic::Error&) {
        try {
            FailOrder(basket, orderId);
        } catch (const Basic::Error&) {
            // The caller learns why the checkout failed, not why marking it failed did.
        }
        throw;
    }
    const LONG placed = Basic::CLng(Basic::Get(checkout.order.Get(), u"OrderID"));
    Basic::Call(checkout.favourites.Get(), u"Save");
    EmptyStoredBasket(basket);
    return placed;
}

}  // namespace Brenmoor::Grocery
