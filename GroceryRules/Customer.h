// Customer: the rules for sessions, logins and finding a customer's store and delivery
// zone by postcode, as a component class ("PellamyGrocery.Customer", dual interface
// _Customer). Members, the calling customer business object first (oCustomer):
//   MakeNewSessionGuid(oCustomer)                                   -> text
//   GetGUID()                                                       -> text
//   Login(oCustomer, sLoginID, sPassword, bIsAdmin, bIsCaseSensitive) -> Boolean
//   GuestLogin(oCustomer, sPostcode)                                -> store id (0: none)
//   ReturnBasket(oCustomer, StoreID)                                -> a new Basket object
//   LocateStore(oCustomer, strPostCode)                             -> store id (0: none)
//   LocateZone(oCustomer, strPostCode)                              -> zone id (0: none)
// A login id or postcode holding an apostrophe is refused before any object path is
// built from it (Login: 1001; the lookups: 0). Passwords are compared as the data model
// stores them. Keeps no state; every member but MakeNewSessionGuid and GetGUID follows
// the component's error convention (Common.h). Calls run on the caller's thread.
#pragma once

#include <string>

#include "GroceryRules/Interfaces.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Grocery {

// A new identifier in its 38-character text form {XXXXXXXX-XXXX-...}; empty when none
// could be made.
std::u16string GetGUID();

class CCustomer final : public Platform::DispatchObject<CCustomer, _Customer> {
public:
    static const Platform::DispatchTable<CCustomer>& Table();

private:
    HRESULT CallMakeNewSessionGuid(Platform::DispatchCall& call);
    HRESULT CallGetGUID(Platform::DispatchCall& call);
    HRESULT CallLogin(Platform::DispatchCall& call);
    HRESULT CallGuestLogin(Platform::DispatchCall& call);
    HRESULT CallReturnBasket(Platform::DispatchCall& call);
    HRESULT CallLocateStore(Platform::DispatchCall& call);
    HRESULT CallLocateZone(Platform::DispatchCall& call);
};

}  // namespace Brenmoor::Grocery
