// The checkout: the customer's basket becomes the order `orderId`, a record the pages
// made with its delivery slot (DeliveryID) chosen. A rule of the class Basket, reached
// as the basket business object's schema method BasketToOrder(oBasket, nOrderID), which
// returns the order's OrderID.
//
// Nothing is saved before the order and its slot are known to load (1007 "Could not load
// order", 1008 "Could not load delivery", both from "Basket::BasketToOrder()"). The order
// is then priced (CalcPromos, not at checkout), filled with the basket's available items
// and their options, totalled, and placed (Status 2). Only then are the effects that
// cannot be taken back saved: the checkout run of the promotions (reward coupons issued,
// coupons used up, one-time promotions marked), one place taken in the slot, and the
// basket's loyalty points credited to the customer. A failure up to there marks the
// order failed (12) and empties it, unless it is in state 3, and raises the same error
// again; what the checkout run saved before it failed stays saved (it saves as it goes).
// Last, the customer's favourites are saved and the customer's stored basket in the
// store, if there is one, is emptied; a failure there leaves the order placed and raises
// its error.
//
// The basket business object is changed in memory by the pricing and not saved; every
// other object is made for the call. Runs on the caller's thread.
#pragma once

#include "Platform/Com/Com.h"

namespace Brenmoor::Grocery {

LONG BasketToOrder(IDispatch* basket, LONG orderId);

}  // namespace Brenmoor::Grocery
