#include "GroceryRules/Common.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

// What the outermost call of a public member on this thread has read, each once: the unit
// table, and whether each product asked about is sold (by ProductID).
struct CallReads {
    Platform::ComPtr<IDispatch> units;
    std::map<LONG, bool> sold;
};

// The calls of public members running on this thread (nested ones included), and what
// the outermost has read.
thread_local int t_calls = 0;
thread_local CallReads t_reads;

// The unit table: the call's, or outside any call a new one for this use alone.
Platform::ComPtr<IDispatch> UnitTable(IDispatch* item) {
    if (t_reads.units) return t_reads.units;
    Platform::ComPtr<IDispatch> units = NewCollection(item, u"Store/Units");
    Load(units.Get(), u"");
    if (t_calls > 0) t_reads.units = units;
    return units;
}

// A product one number after another's joins its load when the gap is at most this: a load
// costs some four rows' worth, so a gap of a few unwanted rows is cheaper than a load more.
constexpr LONG kRunGap = 4;

// Reads whether each product of `ids` (sorted, distinct) is sold into `sold`: each run of
// numbers with gaps of at most kRunGap in one load of the store's products.
void ReadSold(IDispatch* forObject, const std::vector<LONG>& ids, std::map<LONG, bool>& sold) {
    for (std::size_t first = 0, last = 0; first < ids.size(); first = ++last) {
        while (last + 1 < ids.size() && ids[last + 1] - ids[last] <= kRunGap) ++last;
        const std::set<LONG> asked(ids.begin() + first, ids.begin() + last + 1);
        for (const LONG id : asked) sold[id] = false;  // unless it loads: withdrawn
        const Platform::ComPtr<IDispatch> products = NewCollection(forObject, u"Store/Products");
        Load(products.Get(), u"[@ProductID>=" + Basic::CStr(Value(ids[first])) +
                                 u" and @ProductID<=" + Basic::CStr(Value(ids[last])) + u"]");
        for (const Value& held : Basic::Elements(products.Get())) {
            IDispatch* product = Basic::ObjectOf(held);
            const LONG id = Basic::CLng(Basic::Get(product, u"ProductID"));
            if (!asked.count(id)) continue;
            const Value visible = Basic::Get(product, u"IsVisible");
            sold[id] = visible.IsNull() || Basic::CBool(visible);
        }
    }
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
    if (--t_calls == 0) t_reads = CallReads();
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

std::vector<bool> AreSold(IDispatch* forObject, const std::vector<LONG>& ids) {
    std::map<LONG, bool> alone;  // outside any call: read for this use alone
    std::map<LONG, bool>& sold = t_calls > 0 ? t_reads.sold : alone;
    std::vector<LONG> unread;
    for (const LONG id : ids)
        if (!sold.count(id)) unread.push_back(id);
    std::sort(unread.begin(), unread.end());
    unread.erase(std::unique(unread.begin(), unread.end()), unread.end());
    ReadSold(forObject, unread, sold);
    std::vector<bool> answers;
    for (const LONG id : ids) answers.push_back(sold.at(id));
    return answers;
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
