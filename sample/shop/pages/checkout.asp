<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The checkout: the customer sees the items the order will hold and picks one of the
// delivery slots of the basket's store, seeing the order's total for each; the page makes
// the order record with it, and the rules turn the basket into that order at the total
// the customer saw for the slot, which comes back with the form: they place the order only
// at that cost. An order that would cost something else is not placed, and the page shows
// the new figures instead. Every figure is the rules' (the basket's figures, and the
// order's once placed).
var kPlaced = 2;
var kNothingToOrder = 'Your basket has nothing that can be ordered.';
var kTotalChanged = 'The total has changed since you saw it (prices or offers have changed): ' +
                    'please check the new figures below and place your order again.';
var kNotPlaced = 'Your order could not be placed; your basket is kept. Please try again.';
var kNotKnown = 'We could not tell whether your order was placed: please look under Your ' +
                'orders before you order again.';
// The words of the rules' answers that the page tells apart: an order that would not cost
// the total agreed; an order placed whose checkout is left to be completed; a checkout whose
// outcome could not be read.
var kCostNotAgreed = 'Order cost is not the cost agreed';
var kPlacedLater = 'Order is placed; the rest of its checkout is left to the next call';
var kMaybePlaced = 'Order may be placed';
var message = '', shown = null;

// The order the basket makes now, as the rules will make it: {items, titles (Titles),
// figures (the rules' figures of it)}. The rules cost a copy of `basket`: a costing takes
// the promotions it applies out of the lists of the object it runs on, and the rules'
// checkout of `basket` would then find none.
function Review(basket) {
    var priced = NewObject('Basket');
    priced.xml = basket.xml;
    var figures = priced.GetBasketFigures();
    return {items: priced.Items, titles: Titles(priced.Items), figures: figures};
}

// Why the basket cannot be ordered as it is, or ''.
function CannotOrder(review) {
    return review.items.Count === 0 ? 'Your basket is empty.'
         : review.figures.Ordered === 0 ? kNothingToOrder : '';
}

// The store's delivery slots, soonest first (the dates read as year-month-day text),
// then in the order they were made.
function Slots(storeId) {
    return Sorted(Rows('Store/Deliveries', '[@StoreID=' + storeId + ']'), function (a, b) {
        var x = Text(a.DeliveryDate), y = Text(b.DeliveryDate);
        return x < y ? -1 : x > y ? 1 : a.DeliveryID - b.DeliveryID;
    });
}

// The visitor's basket, once the rules have finished a checkout of it cut short, its
// stale promotion rows dropped (they would break its costing).
function Reviewed() {
    var basket = Finished(Basket());
    if (basket !== null) DropStalePromos(basket, basket.Items);
    return basket;
}

// The answer to Place order in the slot the form chose, as {to: the page that shows it,
// said}. The rules decide what happened, and the page says it: placed (the confirmation);
// placed with the rest of its checkout left to be completed, which the next page's rules
// call completes; not known (Your orders, once the rules have finished what they can, shows
// it); or not placed, for whatever else failed, the page's own steps included, which took
// nothing and kept the basket.
function PlaceOrder() {
    var order = null;
    try {
        var basket = Reviewed();
        var chosen = WholeNumber(Field('slot'));
        var delivery = chosen > 0 ? Stored('Delivery', 'Delivery[@DeliveryID=' + chosen + ']') : null;
        if (basket === null) return {to: 'checkout.asp', said: ''};
        var review = Review(basket), total = delivery === null ? '' : Field('total' + chosen);
        if (CannotOrder(review)) return {to: 'checkout.asp', said: CannotOrder(review)};
        if (delivery === null || delivery.StoreID != basket.StoreID)
            return {to: 'checkout.asp', said: 'Please choose a delivery slot.'};
        if (!(delivery.SlotCount > 0))
            return {to: 'checkout.asp', said: 'That delivery slot is full: please choose another.'};
        if (money(review.figures.ToPay(delivery)) !== total)
            return {to: 'checkout.asp', said: kTotalChanged};
        order = NewObject('Order');
        order.CustomerID = basket.CustomerID;
        order.DeliveryID = delivery.DeliveryID;
        order.OrderDate = new Date();
        order.Status = 1;
        order.Save();
        var held = NewObject('OrderDelivery');
        held.OrderID = order.OrderID;
        held.DeliveryID = delivery.DeliveryID;
        held.Save();
        return {to: 'checkout.asp?order=' + basket.BasketToOrderAt(order.OrderID, Number(total)),
                said: ''};
    } catch (e) {
        // Response.End and Response.Redirect end a page by throwing something else.
        if (!(e instanceof Error)) throw e;
        var text = Text(e.description);
        if (text.indexOf(kCostNotAgreed) >= 0) return {to: 'checkout.asp', said: kTotalChanged};
        Logged(e);
        if (text.indexOf(kPlacedLater) >= 0) {
            return {to: 'checkout.asp?order=' + order.OrderID,
                    said: 'Your order ' + order.OrderID + ' is placed; it is being completed.'};
        }
        if (text.indexOf(kMaybePlaced) >= 0) return {to: 'orders.asp', said: kNotKnown};
        return {to: 'checkout.asp', said: kNotPlaced};
    }
}

if (Posted()) {
    var answer = PlaceOrder();
    Answered(answer.to, answer.said);
}
var basket = Reviewed();
if (basket === null) message = NoBasketYet('check out');

// The order just placed, which the confirmation shows (the customer's own only).
var asked = WholeNumber(Param('order'));
if (asked > 0 && Session.customerId) {
    shown = Stored('Order', 'Order[@OrderID=' + asked + ']');
    if (shown !== null && (shown.CustomerID != Session.customerId || shown.Status != kPlaced))
        shown = null;
}
if (shown !== null) {
    Head('Check out');
    var slot = Stored('Delivery', 'Delivery[@DeliveryID=' + shown.DeliveryID + ']');
    var ordered = shown.GetOrderFigures(); %>
<p class="placed">Thank you: your order <%= h(shown.OrderID) %> is placed, for delivery on <%= h(slot === null ? 'the chosen slot' : Day(slot.DeliveryDate)) %>.</p>
<table class="summary">
<tr><td>Items</td><td class="money"><%= money(ordered.Items) %></td></tr>
<tr><td>Delivery</td><td class="money"><%= money(ordered.Delivery) %></td></tr>
<tr><td>Total to pay</td><td class="money total"><%= money(ordered.Total) %></td></tr>
</table>
<p>Discounts of <%= money(ordered.Discount) %> are taken off the items. <a href="orders.asp">Your orders</a></p>
<% Foot();
    return;
}
if (basket === null) {
    Head('Check out', message);
    Foot();
    return;
}
var review = Review(basket), items = review.items, coupons = Coupons(review.figures.Applied);
var slots = CannotOrder(review) ? [] : Slots(basket.StoreID);
if (!CannotOrder(review) && slots.length === 0) {
    var store = Stored('Store', 'Store[@StoreID=' + basket.StoreID + ']');
    message = (store === null ? 'Your store' : store.Name) +
              ' has no delivery slots open at the moment: your order cannot be placed yet.';
}
Head('Check out', CannotOrder(review) || message);
if (items.Count > 0) {
    var units = Units(); %>
<table class="order">
<tr><th>Product</th><th>Quantity</th><th class="money">Cost</th></tr>
<% Each(items, function (item) {
       var why = WhyNot(review.figures, item); %>
<tr<%= why ? ' class="unavailable"' : '' %>><td><%= h(review.titles[item.ItemNo]) %><%= why %></td><td><%= h(item.Quantity) %> <%= h(LineUnit(item, units)) %></td><td class="money"><%= why ? '' : money(item.ItemCost) %></td></tr>
<% }); %>
</table>
<% } %>
<table class="summary">
<tr><td>Items</td><td class="money"><span class="items"><%= money(review.figures.Total) %></span></td></tr>
<tr><td>Discounts (already taken off the items<%= coupons.basket || Object.keys(coupons.items).length ? '; your coupon included' : '' %>)</td><td class="money"><%= money(review.figures.Discount) %></td></tr>
</table>
<% if (slots.length > 0) { %>
<form action="checkout.asp" method="post"><input type="hidden" name="go" value="1"><%= FormToken() %>
<fieldset><legend>Delivery slot</legend>
<% for (var i = 0; i < slots.length; ++i) {
       var slot = slots[i], total = money(review.figures.ToPay(slot)); %>
<label><input type="radio" name="slot" value="<%= h(slot.DeliveryID) %>"> <%= h(Day(slot.DeliveryDate)) %>, delivery <%= money(review.figures.Charge(slot)) %>, <%= h(slot.SlotCount) %> <%= slot.SlotCount == 1 ? 'place' : 'places' %> left: total <%= total %></label><input type="hidden" name="total<%= h(slot.DeliveryID) %>" value="<%= total %>"><br>
<% } %>
</fieldset>
<button>Place order</button></form>
<% }
Foot(); }); %>
