// Order: cancelling an order, as a component class ("PellamyGrocery.Order", dual
// interface _Order). Member, the calling order business object first:
//   CancelOrder(oOrder, nOrderID, nStatus) -> Boolean (True when done)
// The order is loaded into oOrder and given nStatus; what checkout did for the customer
// is given back: the loyalty points of an order in state 1 or 2 (placed), one place in
// each of its delivery slots, and one order of each product from the customer's
// favourites (a favourite counting one order goes). An order that does not load raises
// 1007 and changes nothing; an order already in nStatus is left as it is (True), so a
// second cancel gives nothing back twice. Each change is saved as it is made, with no
// transaction: a failure part-way keeps what was saved before it, while the order keeps
// its old status. Keeps no state; follows the component's error convention (Common.h).
#pragma once

#include "GroceryRules/Interfaces.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Grocery {

class COrder final : public Platform::DispatchObject<COrder, _Order> {
public:
    static const Platform::DispatchTable<COrder>& Table();

private:
    HRESULT CallCancelOrder(Platform::DispatchCall& call);
};

}  // namespace Brenmoor::Grocery
