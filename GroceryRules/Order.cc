#include "GroceryRules/Order.h"

#include <string>

#include "GroceryRules/Common.h"
#include "GroceryRules/OrderChanges.h"
#include "GroceryRules/OrderFigures.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

constexpr char16_t kCancelSource[] = u"Order::CancelOrder()";

using namespace OrderState;

// Whether the status is `state` (a null status is none).
bool Is(const Value& status, LONG state) { return Basic::IsTrue(Basic::Eq(status, Value(state))); }

// The order and its customer's lists finished: what the order holds from here on is
// what its checkout and cancellations made of it. Whether the data keep lists.
bool LoadFinished(IDispatch* order, LONG orderId) {
    const std::u16string path = KeyPath(u"OrderID", Value(orderId));
    if (!Load(order, path)) RaiseError(1007, kCancelSource);
    const FinishedChanges finished =
        FinishCustomerChanges(order, Basic::Get(order, u"CustomerID"), Value::Null());
    if (finished.any) Load(order, path);
    return finished.listed;
}

// What the checkout of a placed order (or one moved on from placed) took, given back:
// the points of a placed order, a place in each of its slots, and one order of each of
// its products from the customer's favourites.
void GiveBack(IDispatch* order, const Value& oldStatus, OrderChanges& changes) {
    const Value customerId = Basic::Get(order, u"CustomerID");
    const Value points = Basic::Get(order, u"LoyaltyPoints");
    if (Is(oldStatus, kPlaced) && !points.IsNull() &&
        Basic::IsTrue(Basic::Ne(points, Value(LONG{0})))) {
        changes.AddPoints(customerId, Value(LONG{0}) - points);
    }
    for (const Value& held : Basic::Elements(Basic::ObjectOf(Basic::Get(order, u"Deliveries")))) {
        IDispatch* element = Basic::ObjectOf(held);
        changes.AddPlaces(Basic::Get(element, u"DeliveryID"), 1);
        for (const Value& item : Basic::Elements(Basic::ObjectOf(Basic::Get(element, u"Items")))) {
            IDispatch* ordered = Basic::ObjectOf(item);
            changes.ForgetPurchase(customerId, Basic::Get(ordered, u"ProductID"),
                                   Basic::Get(ordered, u"Quantity"));
        }
    }
}

bool CancelOrder(IDispatch* order, LONG orderId, LONG status) {
    const bool listed = LoadFinished(order, orderId);
    const Value oldStatus = Basic::Get(order, u"Status");
    if (Is(oldStatus, status)) return true;

    OrderChanges changes = OrderChanges::ForOrder(order, listed);
    changes.SetStatus(status);
    // A checkout takes everything when it places the order and nothing before, so an
    // order still waiting for it, or whose checkout failed, has nothing to give back.
    if (!Is(oldStatus, kWaiting) && !Is(oldStatus, kFailed)) GiveBack(order, oldStatus, changes);
    changes.WriteDown();
    changes.Make();
    return true;
}

}  // namespace

const Platform::DispatchTable<COrder>& COrder::Table() {
    static const Platform::DispatchTable<COrder> table{
        {u"CancelOrder", 1, DISPATCH_METHOD, {VT_VARIANT, VT_I4, VT_I4}, &COrder::CallCancelOrder},
        {u"GetOrderFigures", 2, DISPATCH_METHOD, {VT_VARIANT}, &COrder::CallGetOrderFigures},
    };
    return table;
}

HRESULT COrder::CallCancelOrder(Platform::DispatchCall& call) {
    return RunMember(call, Value(false), [&] {
        return call.ReturnBool(CancelOrder(Caller(call), call.Long(1), call.Long(2)));
    });
}

HRESULT COrder::CallGetOrderFigures(Platform::DispatchCall& call) {
    return RunMember(call, Value(static_cast<IDispatch*>(nullptr)), [&] {
        const Platform::ComPtr<IDispatch> figures(new COrderFigures(Caller(call)));
        return call.Return(figures.Get());
    });
}

}  // namespace Brenmoor::Grocery
