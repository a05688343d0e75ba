#include "GroceryRules/Order.h"

#include <string>

#include "GroceryRules/Common.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

constexpr char16_t kCancelSource[] = u"Order::CancelOrder()";

// Whether the order's state is one whose loyalty points were credited: 2 is the state
// checkout places an order in, 1 the one the pages give it before.
bool EarnedPoints(const Value& status) {
    return Basic::IsTrue(Basic::Eq(status, Value(LONG{1}))) ||
           Basic::IsTrue(Basic::Eq(status, Value(LONG{2})));
}

// One place back in the slot; a slot that no longer loads is passed over.
void FreePlace(IDispatch* delivery, const Value& id) {
    Basic::Put(delivery, u"DeliveryID", id);
    if (!Load(delivery, u"")) return;
    Basic::Put(delivery, u"SlotCount", Basic::Get(delivery, u"SlotCount") + Value(LONG{1}));
    Basic::Call(delivery, u"Save");
}

// One order of the item's product less in the customer's favourite, when there is one.
void ForgetPurchase(IDispatch* favourite, const Value& customerId, IDispatch* item) {
    if (!Load(favourite, KeyPath(u"CustomerID", customerId) +
                             KeyPath(u"ProductID", Basic::Get(item, u"ProductID")))) {
        return;
    }
    const Value orders = Basic::Get(favourite, u"NumberOfOrders");
    if (Basic::IsTrue(Basic::Eq(orders, Value(LONG{1})))) {
        Basic::Call(favourite, u"Delete");
        return;
    }
    Basic::Put(favourite, u"NumberOfOrders", orders - Value(LONG{1}));
    Basic::Put(favourite, u"TotalQtyBought",
               Basic::Get(favourite, u"TotalQtyBought") - Basic::Get(item, u"Quantity"));
    Basic::Call(favourite, u"Save");
}

bool CancelOrder(IDispatch* order, LONG orderId, LONG status) {
    if (!Load(order, KeyPath(u"OrderID", Value(orderId)))) RaiseError(1007, kCancelSource);
    const Value oldStatus = Basic::Get(order, u"Status");
    if (Basic::IsTrue(Basic::Eq(oldStatus, Value(status)))) return true;
    if (Basic::Get(order, u"LoyaltyPoints").IsNull())
        Basic::Put(order, u"LoyaltyPoints", Value(LONG{0}));
    if (EarnedPoints(oldStatus) &&
        Basic::IsTrue(Basic::Ne(Basic::Get(order, u"LoyaltyPoints"), Value(LONG{0})))) {
        CreditLoyaltyPoints(order, Basic::Get(order, u"CustomerID"),
                            Value(LONG{0}) - Basic::Get(order, u"LoyaltyPoints"));
    }
    Basic::Put(order, u"Status", Value(status));

    const Value customerId = Basic::Get(order, u"CustomerID");
    Platform::ComPtr<IDispatch> delivery = NewObject(order, u"Delivery");
    Platform::ComPtr<IDispatch> favourite = NewObject(order, u"Favourite");
    for (const Value& held : Basic::Elements(Basic::ObjectOf(Basic::Get(order, u"Deliveries")))) {
        IDispatch* element = Basic::ObjectOf(held);
        FreePlace(delivery.Get(), Basic::Get(element, u"DeliveryID"));
        for (const Value& item : Basic::Elements(Basic::ObjectOf(Basic::Get(element, u"Items"))))
            ForgetPurchase(favourite.Get(), customerId, Basic::ObjectOf(item));
    }
    Basic::Call(order, u"Save");
    return true;
}

}  // namespace

const Platform::DispatchTable<COrder>& COrder::Table() {
    static const Platform::DispatchTable<COrder> table{
        {u"CancelOrder", 1, DISPATCH_METHOD, {VT_VARIANT, VT_I4, VT_I4}, &COrder::CallCancelOrder},
    };
    return table;
}

HRESULT COrder::CallCancelOrder(Platform::DispatchCall& call) {
    return RunMember(call, Value(false), [&] {
        return call.ReturnBool(CancelOrder(Caller(call), call.Long(1), call.Long(2)));
    });
}

}  // namespace Brenmoor::Grocery
