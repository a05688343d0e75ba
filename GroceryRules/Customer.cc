/*
 * Signs customers and guests in and maps postcodes to stores and delivery zones, working
 * late-bound on a customer business object that the caller passes as the first argument. A static
 * dispatch table leads each call to a thin wrapper, which unpacks the arguments and runs a free
 * function, in most cases under RunMember so that errors leave a set failure value. Both kinds of
 * login end alike: a new session GUID and time are put on the customer, and only then is it saved.
 * No state is kept here between calls; what lasts is what Save writes.
 */
#include "GroceryRules/Customer.h"

#include "GroceryRules/Common.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Basic/Strings.h"
#include "Platform/Com/Guid.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;
namespace {

constexpr char16_t kLoginSource[] = u"Customer::Login()";

// The paths below put text between single quotes, so an apostrophe in it would end the literal
// early and change the condition. Callers test for one before they build a path.
bool HasApostrophe(std::u16string_view text) {
    return text.find(u'\'') != std::u16string_view::npos;
}

// The PostcodeZone of the whole postcode `postcode`, when one loads.
Platform::ComPtr<IDispatch> LoadZone(IDispatch* zone, std::u16string_view postcode) {
    return Load(zone, u"[@Postcode='" + std::u16string(postcode) + u"']") ? zone : nullptr;
}

// Matches the whole postcode only, unlike LocateZone. The result 0 means no store, and GuestLogin
// relies on that.
LONG LocateStore(IDispatch* customer, std::u16string_view postcode) {
    if (HasApostrophe(postcode)) return 0;
    Platform::ComPtr<IDispatch> zone = NewObject(customer, u"PostcodeZone");
    return LoadZone(zone.Get(), postcode) ? Basic::CLng(Basic::Get(zone.Get(), u"StoreID")) : 0;
}

// The zone of the longest prefix of the postcode that is listed.
LONG LocateZone(IDispatch* customer, std::u16string_view postcode) {
    if (HasApostrophe(postcode)) return 0;
    Platform::ComPtr<IDispatch> zone = NewObject(customer, u"PostcodeZone");
    // Tries the longest prefix first, so a more specific entry wins: with "AB1" and "AB" both
    // listed, "AB12" fails once, then stops at "AB1". A postcode of n characters costs up to n
    // loads, and an empty one costs none and gives 0.
    for (size_t n = postcode.size(); n >= 1; --n) {
        if (LoadZone(zone.Get(), postcode.substr(0, n))) {
            return Basic::CLng(Basic::Get(zone.Get(), u"ZoneID"));
        }
    }
    return 0;
}

// Whether the typed password matches the stored one (a null stored password never
// matches exactly, and is a null use when compared without case).
bool PasswordMatches(const Value& stored, std::u16string_view typed, bool caseSensitive) {
    if (caseSensitive) return !stored.IsNull() && Basic::CStr(stored) == typed;
    return Basic::LCase(Basic::CStr(stored)) == Basic::LCase(typed);
}

// Only sets the properties; the caller must save the customer afterwards.
void StartSession(IDispatch* customer) {
    Basic::Put(customer, u"SessionGuid", Value(GetGUID()));
    Basic::Put(customer, u"LastLogin", Basic::Now());
}

bool Login(IDispatch* customer, std::u16string_view loginId, std::u16string_view password,
           bool asAdmin, bool caseSensitive) {
    if (HasApostrophe(loginId)) RaiseError(1001, kLoginSource);
    if (!Load(customer,
              u"Customer[@LoginID='" + std::u16string(loginId) + u"']/CustomerByLoginID")) {
        RaiseError(1001, kLoginSource);
    }
    if (!PasswordMatches(Basic::Get(customer, u"Password"), password, caseSensitive)) {
        RaiseError(1002, kLoginSource);
    }
    // A null flag must become False before the test below, since CBool cannot convert a null. The
    // False is saved with the session, on an ordinary login too.
    if (Basic::Get(customer, u"IsAdmin").IsNull()) Basic::Put(customer, u"IsAdmin", Value(false));
    // The checks all come before StartSession, so a refused login neither changes the session nor
    // saves anything.
    if (asAdmin && !Basic::CBool(Basic::Get(customer, u"IsAdmin"))) RaiseError(1006, kLoginSource);
    StartSession(customer);
    Basic::Call(customer, u"Save");
    return true;
}

LONG GuestLogin(IDispatch* customer, std::u16string_view postcode) {
    const LONG store = LocateStore(customer, postcode);
    // Without a store the customer is left unchanged and unsaved, and the caller gets 0.
    if (store > 0) {
        Basic::Put(customer, u"GuestPostcode", Value(postcode));
        Basic::Put(customer, u"CustomerType", Value(LONG{0}));
        Basic::Put(customer, u"CreationDate", Basic::Now());
        StartSession(customer);
        Basic::Call(customer, u"Save");
    }
    return store;
}

}  // namespace

std::u16string GetGUID() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return u"";
    OLECHAR text[40] = {};
    // The text form takes 38 characters with its braces, plus the terminating null: 39 in all,
    // which the buffer holds.
    if (StringFromGUID2(guid, text, 39) == 0) return u"";
    return text;
}

const Platform::DispatchTable<CCustomer>& CCustomer::Table() {
    using C = CCustomer;
    // Built once, at the first call. Where a signature starts with VT_VARIANT, that is argument 0,
    // the business object, so the wrappers read their own arguments from index 1.
    static const Platform::DispatchTable<CCustomer> table{
        {u"MakeNewSessionGuid", 1, DISPATCH_METHOD, {VT_VARIANT}, &C::CallMakeNewSessionGuid},
        {u"GetGUID", 2, DISPATCH_METHOD, {}, &C::CallGetGUID},
        {u"Login",
         3,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_BSTR, VT_BSTR, VT_BOOL, VT_BOOL},
         &C::CallLogin},
        {u"GuestLogin", 4, DISPATCH_METHOD, {VT_VARIANT, VT_BSTR}, &C::CallGuestLogin},
        {u"ReturnBasket", 5, DISPATCH_METHOD, {VT_VARIANT, VT_I4}, &C::CallReturnBasket},
        {u"LocateStore", 6, DISPATCH_METHOD, {VT_VARIANT, VT_BSTR}, &C::CallLocateStore},
        {u"LocateZone", 7, DISPATCH_METHOD, {VT_VARIANT, VT_BSTR}, &C::CallLocateZone},
    };
    return table;
}

HRESULT CCustomer::CallMakeNewSessionGuid(Platform::DispatchCall& call) {
    return call.Return(GetGUID());
}

HRESULT CCustomer::CallGetGUID(Platform::DispatchCall& call) { return call.Return(GetGUID()); }

HRESULT CCustomer::CallLogin(Platform::DispatchCall& call) {
    // Login returns true or raises, so a caller sees False only together with an error.
    return RunMember(call, Value(false), [&] {
        return call.ReturnBool(
            Login(Caller(call), call.Text(1), call.Text(2), call.Bool(3), call.Bool(4)));
    });
}

HRESULT CCustomer::CallGuestLogin(Platform::DispatchCall& call) {
    return RunMember(call, Value(LONG{0}),
                     [&] { return call.Return(GuestLogin(Caller(call), call.Text(1))); });
}

HRESULT CCustomer::CallReturnBasket(Platform::DispatchCall& call) {
    // The basket is filled in but not saved here. The typed null pointer makes the failure value
    // an object reference to Nothing.
    return RunMember(call, Value(static_cast<IDispatch*>(nullptr)), [&] {
        IDispatch* customer = Caller(call);
        Platform::ComPtr<IDispatch> basket = NewObject(customer, u"Basket");
        Basic::Put(basket.Get(), u"CustomerID", Basic::Get(customer, u"CustomerID"));
        Basic::Put(basket.Get(), u"StoreID", Value(call.Long(1)));
        return call.Return(basket.Get());
    });
}

HRESULT CCustomer::CallLocateStore(Platform::DispatchCall& call) {
    return RunMember(call, Value(LONG{0}),
                     [&] { return call.Return(LocateStore(Caller(call), call.Text(1))); });
}

HRESULT CCustomer::CallLocateZone(Platform::DispatchCall& call) {
    return RunMember(call, Value(LONG{0}),
                     [&] { return call.Return(LocateZone(Caller(call), call.Text(1))); });
}

}  // namespace Brenmoor::Grocery
