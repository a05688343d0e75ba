// The module Common of the grocery rules: what the classes Store, Customer (and the
// basket and order rules) share.
//
// Errors: every rule raises and passes on Basic-style errors (Platform/Basic/Error.h).
// The component's own errors are 0x80040000 + 1001 to 1012, with the texts of its string
// table (ErrorText) and a source such as "Customer::Login()"; runtime errors (91 "object
// not set", 94 null use, 6 overflow...) carry the component's name as their source.
// Every public member follows the convention of RunMember: its objects are released,
// its result is set to the failure value, and the same error is raised again, so the
// caller sees the number, source and description as raised.
//
// Objects of the data model are made alike everywhere: "a new N object for X" is a
// business object created by ProgID and initialised with X's Model and the object
// name N; "a new collection P for X" a business collection initialised with X's Model
// and the path P. Properties and relationships are read and written late-bound by name.
//
// Money: every amount the rules work out (an item's cost, each reduction an offer gives, a
// delivery's charge) is rounded to the cent as it is made (Cents), so every sum of them is
// in cents already and is never rounded again. The pages show these figures as they are.
//
// Threads: the component is apartment-threaded; the unit table of GetItemCost, and each
// product AreSold asks about, are read once per call of a public member (RulesCall), never
// kept from one call to the next: a synchronisation may change the units and the catalogue
// between two calls under a running host.
#pragma once

#include <string>
#include <vector>

#include "Platform/Basic/BasicCurrency.h"
#include "Platform/Basic/Error.h"
#include "Platform/Basic/Value.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Grocery {

using Platform::Basic::Currency;
using Platform::Basic::Value;

// The source of runtime errors raised inside the component.
inline constexpr char16_t kComponentName[] = u"PellamyGrocery";

// The order states the checkout and the cancellation write and read. A checkout takes
// everything (a place, points, favourites, coupons) when it places the order, nothing
// before.
namespace OrderState {
inline constexpr LONG kWaiting = 1;    // the pages' new order, before its checkout
inline constexpr LONG kPlaced = 2;     // placed by its checkout
inline constexpr LONG kLeftAlone = 3;  // a failed checkout leaves it as it is
inline constexpr LONG kFailed = 12;    // its checkout failed
}  // namespace OrderState

// The string table entry of one of the component's errors (1001 to 1012); empty for
// another number.
std::u16string ErrorText(LONG number);

// Raises the component's error 0x80040000 + number with its text and `source`.
[[noreturn]] void RaiseError(LONG number, const std::u16string& source);
// The same, its text followed by the description of the error `cause` (in parentheses).
[[noreturn]] void RaiseError(LONG number, const std::u16string& source,
                             const Platform::Basic::Error& cause);

// A new business object of the data model's object `name`, for `forObject`'s model.
Platform::ComPtr<IDispatch> NewObject(IDispatch* forObject, const std::u16string& name);
// A new business collection of `path`, for `forObject`'s model.
Platform::ComPtr<IDispatch> NewCollection(IDispatch* forObject, const std::u16string& path);
// Load(path, not deep) of a business object or collection: whether anything loaded.
bool Load(IDispatch* object, const std::u16string& path);
// "[@Name=value]": the path of an object by one key (a null value gives "[@Name=]",
// which loads nothing).
std::u16string KeyPath(std::u16string_view name, const Value& value);

// One call of a public member on this thread, from its start to its end. The unit table and
// each product are read at their first use in the call and let go when the call ends; calls
// nested in it (a checkout reaches the basket's CalcPromos through the business object) use
// what it read.
class RulesCall {
public:
    RulesCall();
    ~RulesCall();
    RulesCall(const RulesCall&) = delete;
    RulesCall& operator=(const RulesCall&) = delete;
};

// `amount` in whole cents: rounded to the nearest cent, a half cent away from zero (0.625
// is 0.63, -0.625 is -0.63), after the conversion to Currency (to the ten-thousandth, ties
// to even).
Currency Cents(const Value& amount);

// Removes every item of an order or basket (its relationship Items) and saves that at
// once.
void EmptyItems(IDispatch* owner);

// The cost of one basket item in cents: Price x Quantity, or converted between the item's
// unit (ItemUnitID) and its price's unit (UnitID) through the call's unit table, less its
// PromoReduction; 0 (less the reduction) when IsAvailable is null. A unit missing from
// the table raises 91.
Currency GetItemCost(IDispatch* item);

// Whether each product of `ids` (ProductIDs, in that order) is sold: it is among the store's
// products (the collection "Store/Products" for `forObject`, as the unit table is
// "Store/Units") and not hidden (IsVisible False; null counts as shown). A synchronisation
// may hide a product or withdraw it from the catalogue under a line of it. The products a
// call has not read yet are read in runs of near numbers, one load each, so that a basket of
// many lines costs a few reads.
std::vector<bool> AreSold(IDispatch* forObject, const std::vector<LONG>& ids);

// Why a checkout does not order the item: kUnavailable (IsAvailable is null), kNoUnit (its
// units do not convert: the item's or its price's has the rate 0, so it would cost nothing,
// and ordering it would give it away; the promotions pass it over too), or "" when it
// orders it. A unit missing from the table raises 91.
inline constexpr char16_t kUnavailable[] = u"unavailable";
inline constexpr char16_t kNoUnit[] = u"unit";
std::u16string WhyNotOrdered(IDispatch* item);
inline bool IsOrderable(IDispatch* item) { return WhyNotOrdered(item).empty(); }

// The whole part of a value, truncated toward zero; overflow (6) outside 32 bits.
LONG TruncateToLong(double value);

// The business object a schema method is called on (the call's first argument, by
// value or by reference): 91 for Nothing.
IDispatch* Caller(Platform::DispatchCall& call);

// Runs a public member's body under the component's convention: when it raises, the
// caller's result is set to `failure` and the same error is reported (through the
// thread's error information: DISP_E_EXCEPTION with number, source and description).
template <class Body>
HRESULT RunMember(Platform::DispatchCall& call, const Value& failure, Body&& body) {
    return Platform::Basic::Guarded(kComponentName, [&]() -> HRESULT {
        const RulesCall scope;
        try {
            return body();
        } catch (const Platform::Basic::Error&) {
            if (call.Result()) call.ReturnCopy(failure.Variant());
            throw;
        }
    });
}

}  // namespace Brenmoor::Grocery
