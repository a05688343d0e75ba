// Order: cancelling an order, and an order's figures, as a component class
// ("PellamyGrocery.Order", dual interface _Order). Members, the calling order business
// object first:
//   CancelOrder(oOrder, nOrderID, nStatus) -> Boolean (True when done)
//   GetOrderFigures(oOrder)                -> the figures of the order as loaded
//                                             (OrderFigures.h); it changes nothing
// The order is loaded into oOrder and given nStatus; what its checkout took is given
// back, and nothing more. A checkout takes everything when it places the order (state 2)
// and nothing before, so an order still waiting for it (1, as the pages make it) or whose
// checkout failed (12) only gets its new status. Any other order gives back one place in
// each of its delivery slots and one order of each product from the customer's favourites
// (a favourite counting one order goes), and a placed one its loyalty points. An order
// that does not load raises 1007 and changes nothing; an order already in nStatus is left
// as it is (True), so a second cancel gives nothing back twice.
//
// Before anything else, the lists of changes left for the customer's orders by calls cut
// short are finished (OrderChanges.h), so the order's state is what its checkout and
// cancellations made it. The new status and what is given back are made as one such
// list, written down before the first of them: a cancellation cut short part-way (a
// killed process, a failed save) is finished by the rules' next call for the customer,
// which makes only what the first did not, so nothing is given back twice. Keeps no
// state; follows the component's error convention (Common.h).
#pragma once

#include "GroceryRules/Interfaces.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Grocery {

class COrder final : public Platform::DispatchObject<COrder, _Order> {
public:
    static const Platform::DispatchTable<COrder>& Table();

private:
    HRESULT CallCancelOrder(Platform::DispatchCall& call);
    HRESULT CallGetOrderFigures(Platform::DispatchCall& call);
};

}  // namespace Brenmoor::Grocery
