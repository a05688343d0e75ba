// The checkout: the customer's basket becomes the order `orderId`, a record the pages
// made with its delivery slot (DeliveryID) chosen. A rule of the class Basket, reached
// as the basket business object's schema method BasketToOrder(oBasket, nOrderID), which
// returns the order's OrderID; `agreed`, when the caller states it, is the cost its
// customer agreed to (the sample model's BasketToOrderAt(oBasket, nOrderID, cAgreedCost)).
//
// First the lists of changes left for the customer's orders by calls cut short are
// finished (OrderChanges.h). When one of them was a checkout of this basket, it removed
// the lines it ordered from the stored basket, and the basket business object is loaded
// again as stored (FinishListsAndReload): what is left, lines added since, is what this
// checkout orders. Each line whose product the catalogue no longer sells, as read now, is
// then marked no longer available and saved so (ReadyBasket, Basket.h), whatever the
// basket given held of it: it is neither costed nor ordered.
//
// Nothing is saved before the order and its slot are known to load (1007 "Could not load
// order", 1008 "Could not load delivery", both from "Basket::BasketToOrder()"). An order
// already placed is not checked out again: its OrderID comes back and nothing is taken
// twice (a repeat of a checkout, also one that a finished list completed). The order is
// then priced (CalcPromos, not at checkout): its costs are the basket's figures
// (BasketFigures.h), its cost their total with the slot's charge, and the lines it orders
// those the figures order (available, in units that convert), decided once for the whole
// checkout. A basket without one is refused (1009 "Basket has nothing that can be
// ordered") before anything is taken. With an agreed cost that is not exactly that cost,
// it is refused (1010 "Order cost is not the cost agreed") before anything is saved;
// without one, the order costs what it costs, whatever its record held (OrderCost is what
// the checkout writes). It is filled with the basket's orderable items (their favourites
// counted alike) and their options and totalled, and saved filled as failed (12; state 3
// stays): only its list places it, so a checkout cut short before the list leaves no order
// waiting. What placing it changes is then recorded as one list (OrderChanges.h): the
// order placed (Status 2), the checkout run of the promotions (reward coupons issued,
// coupons used up, one-time promotions marked), one place taken in the slot, the basket's
// loyalty points credited to the customer, the customer's favourites counted, and the
// basket's lines removed from the customer's stored basket in the store, if there is one.
//
// The list, once the store holds it, places the order: that is the checkout's commit. A
// failure before the list's save (the refusals 1009 and 1010 included) marks the order
// failed (12) and empties it, unless it is in state 3, and raises the same error again;
// nothing else was saved. A failure of the save itself is judged from the store, read back:
// when it holds the list all the same, the checkout goes on as placed; when the store
// cannot be read, the outcome is not known (1012 "Order may be placed: ...", the cause in
// parentheses) and the order is left as it is for the rules' next call to finish or not.
// Once placed the checkout is completed: a failure while its changes are made raises 1011
// ("Order is placed; the rest of its checkout is left to the next call", the cause in
// parentheses) and leaves the rest to the rules' next call for the customer, which makes
// only what this one did not; every such call finishes it before it reads her basket, so
// the lines ordered are never offered for a second checkout.
//
// The basket business object is changed in memory by the pricing and not saved; every
// other object is made for the call. Runs on the caller's thread.
#pragma once

#include <optional>

#include "GroceryRules/Common.h"

namespace Brenmoor::Grocery {

LONG BasketToOrder(IDispatch* basket, LONG orderId, std::optional<Currency> agreed);

}  // namespace Brenmoor::Grocery
