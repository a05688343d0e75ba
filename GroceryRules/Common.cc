#include "GroceryRules/Common.h"

#include <cmath>

#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

// The calls of public members running on this thread (nested ones included), and the
// unit table of the outermost, once read.
thread_local int t_calls = 0;
thread_local Platform::ComPtr<IDispatch> t_units;

// The unit table: the call's, or outside any call a new one for this use alone.
Platform::ComPtr<IDispatch> UnitTable(IDispatch* item) {
    if (t_units) return t_units;
    Platform::ComPtr<IDispatch> units = NewCollection(item, u"Store/Units");
    Load(units.Get(), u"");
    if (t_calls > 0) t_units = units;
    return units;
}

// The unit row of the table whose UnitID is `unit` (91 when there is none).
IDispatch* UnitRow(IDispatch* units, const Value& unit, Value& holder) {
    holder = Basic::Call(units, u"Item", {Value(u"[@UnitID=" + Basic::CStr(unit) + u"]")});
    return Basic::ObjectOf(holder);
}

// The rates of the item's unit and its price's unit, from the unit table.
struct Rates {
    Value item, price;
};

Rates RatesOf(IDispatch* item, const Value& itemUnit, const Value& priceUnit) {
    const Platform::ComPtr<IDispatch> table = UnitTable(item);
    IDispatch* units = table.Get();
    Value itemRowHolder, priceRowHolder;
    IDispatch* itemRow = UnitRow(units, itemUnit, itemRowHolder);
    IDispatch* priceRow = UnitRow(units, priceUnit, priceRowHolder);
    return {Basic::Get(itemRow, u"ConvertRate"), Basic::Get(priceRow, u"ConvertRate")};
}

bool IsZero(const Value& rate) { return !Basic::IsTrue(Basic::Ne(rate, Value(LONG{0}))); }

// Whether the item's unit differs from its price's (a null on either side is none).
bool UnitsDiffer(IDispatch* item, Value& itemUnit, Value& priceUnit) {
    itemUnit = Basic::Get(item, u"ItemUnitID");
    priceUnit = Basic::Get(item, u"UnitID");
    return Basic::IsTrue(Basic::Ne(itemUnit, priceUnit));
}

// Price / (price unit's rate) x (item unit's rate) x Quantity, or 0 for a rate of 0.
Currency ConvertedCost(IDispatch* item, const Value& itemUnit, const Value& priceUnit) {
    const Rates rates = RatesOf(item, itemUnit, priceUnit);
    if (IsZero(rates.price)) return Currency();
    return Cents(Basic::Get(item, u"Price") / rates.price * rates.item *
                 Basic::Get(item, u"Quantity"));
}

}  // namespace

std::u16string ErrorText(LONG number) {
    switch (number) {
        case 1001:
            return u"Customer Login ID does not exist";
        case 1002:
            return u"Customer Password is incorrect";
        case 1003:
            return u"Could not locate basket item for promo";
        case 1004:
            return u"Could not load coupon for deletion";
        case 1005:
            return u"Whole basket promos should not have related basket items";
        case 1006:
            return u"User does not have administrator priviledges";
        case 1007:
            return u"Could not load order";
        case 1008:
            return u"Could not load delivery";
        case 1009:
            return u"Basket has nothing that can be ordered";
        case 1010:
            return u"Order cost is not the cost agreed";
        case 1011:
            return u"Order is placed; the rest of its checkout is left to the next call";
        case 1012:
            return u"Order may be placed: whether its checkout was written down could not be read";
        default:
            return u"";
    }
}

void RaiseError(LONG number, const std::u16string& source) {
    throw Basic::Error(Basic::ObjectError(number), source, ErrorText(number));
}

void RaiseError(LONG number, const std::u16string& source, const Basic::Error& cause) {
    throw Basic::Error(Basic::ObjectError(number), source,
                       ErrorText(number) + u" (" + cause.Description() + u")");
}

Platform::ComPtr<IDispatch> NewObject(IDispatch* forObject, const std::u16string& name) {
    Platform::ComPtr<IDispatch> object = Basic::CreateObject(u"Brenmoor.ZORObject");
    Basic::Call(object.Get(), u"Init", {Basic::Get(forObject, u"Model"), Value(name)});
    return object;
}

Platform::ComPtr<IDispatch> NewCollection(IDispatch* forObject, const std::u16string& path) {
    Platform::ComPtr<IDispatch> collection = Basic::CreateObject(u"Brenmoor.ZORCollection");
    Basic::Call(collection.Get(), u"Init", {Basic::Get(forObject, u"Model"), Value(path)});
    return collection;
}

bool Load(IDispatch* object, const std::u16string& path) {
    return Basic::CBool(Basic::Call(object, u"Load", {Value(path), Value(false)}));
}

std::u16string KeyPath(std::u16string_view name, const Value& value) {
    return u"[@" + std::u16string(name) + u"=" + Basic::CStr(Basic::Concat(Value(u""), value)) +
           u"]";
}

RulesCall::RulesCall() { ++t_calls; }

RulesCall::~RulesCall() {
    if (--t_calls == 0) t_units.Reset();
}

Currency Cents(const Value& amount) {
    constexpr LONGLONG kCent = 100;  // ten-thousandths
    const LONGLONG units = Basic::CCur(amount).Units();
    LONGLONG cents = units / kCent;
    const LONGLONG rest = units % kCent;
    if (rest >= kCent / 2) ++cents;
    if (rest <= -kCent / 2) --cents;
    return Currency::FromUnits(cents * kCent);
}

void EmptyItems(IDispatch* owner) {
    const Value items = Basic::Get(owner, u"Items");
    Basic::Call(Basic::ObjectOf(items), u"RemoveAll");
    Basic::Call(Basic::ObjectOf(items), u"Save");
}

Currency GetItemCost(IDispatch* item) {
    Currency cost;
    if (!Basic::Get(item, u"IsAvailable").IsNull()) {
        Value itemUnit, priceUnit;
        if (UnitsDiffer(item, itemUnit, priceUnit)) {
            cost = ConvertedCost(item, itemUnit, priceUnit);
        } else {
            cost = Cents(Basic::Get(item, u"Price") * Basic::Get(item, u"Quantity"));
        }
    }
    const Value reduction = Basic::Get(item, u"PromoReduction");
    if (!reduction.IsNull()) cost = Cents(Value(cost) - reduction);
    return cost;
}

std::u16string WhyNotOrdered(IDispatch* item) {
    if (Basic::Get(item, u"IsAvailable").IsNull()) return kUnavailable;
    Value itemUnit, priceUnit;
    if (!UnitsDiffer(item, itemUnit, priceUnit)) return u"";
    const Rates rates = RatesOf(item, itemUnit, priceUnit);
    return IsZero(rates.item) || IsZero(rates.price) ? kNoUnit : u"";
}

IDispatch* Caller(Platform::DispatchCall& call) {
    return Basic::ObjectOf(Value::Copy(call.Arg(0)));
}

LONG TruncateToLong(double value) {
    const double whole = std::trunc(value);
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) Basic::Raise(Basic::kOverflow);
    return static_cast<LONG>(whole);
}

}  // namespace Brenmoor::Grocery
