#include "GroceryRules/OrderFigures.h"

#include <vector>

#include "GroceryRules/BasketFigures.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

// The charge of the order's slot: 0 when it has none, or none that loads.
Currency SlotCharge(IDispatch* order) {
    const Value id = Basic::Get(order, u"DeliveryID");
    if (id.IsNull()) return Currency();
    const Platform::ComPtr<IDispatch> delivery = NewObject(order, u"Delivery");
    if (!Load(delivery.Get(), KeyPath(u"DeliveryID", id))) return Currency();
    return DeliveryCharge(delivery.Get());
}

// A figure stored with the order, in cents (Null as it is): an order stored before the rules
// kept money in cents may hold a fraction of one.
Value InCents(const Value& stored) { return stored.IsNull() ? stored : Value(Cents(stored)); }

// What the order's items cost, their offers taken off; Null when it has none.
Value ItemsCost(IDispatch* order) {
    const std::vector<Value> items = Basic::Elements(Basic::ObjectOf(Basic::Get(order, u"Items")));
    if (items.empty()) return Value::Null();
    Currency sum;
    for (const Value& item : items) {
        const Value cost = Basic::Get(Basic::ObjectOf(item), u"ItemCost");
        if (!cost.IsNull()) sum += Cents(cost);
    }
    return Value(sum);
}

}  // namespace

COrderFigures::COrderFigures(IDispatch* order)
    : items_(InCents(Basic::Get(order, u"TotalItemCost"))),
      total_(InCents(Basic::Get(order, u"OrderCost"))),
      discount_(InCents(Basic::Get(order, u"PromoReduction"))) {
    if (!items_.IsNull() && !total_.IsNull()) {
        delivery_ = Value(Basic::CCur(total_) - Basic::CCur(items_));
        return;
    }
    delivery_ = Value(SlotCharge(order));
    if (items_.IsNull()) items_ = ItemsCost(order);
    if (total_.IsNull() && !items_.IsNull())
        total_ = Value(Basic::CCur(items_) + Basic::CCur(delivery_));
}

const Platform::DispatchTable<COrderFigures>& COrderFigures::Table() {
    using C = COrderFigures;
    static const Platform::DispatchTable<C> table{
        {u"Items", 1, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&C::items_>},
        {u"Delivery", 2, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&C::delivery_>},
        {u"Total", 3, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&C::total_>},
        {u"Discount", 4, DISPATCH_PROPERTYGET, {}, &C::CallFigure<&C::discount_>},
    };
    return table;
}

}  // namespace Brenmoor::Grocery
