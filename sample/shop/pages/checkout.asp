<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The checkout: the customer sees the items the order will hold and picks one of the
// delivery slots of the basket's store, seeing the order's total for each; the page makes
// the order record with it, and the rules turn the basket into that order.
var basket = Basket(), message = '', placed = null;
// A basket broken by stale promotion rows is mended before it is costed.
if (basket !== null) DropStalePromos(basket, basket.Items);
if (basket === null) {
    message = NoBasketYet('check out');
} else if (Field('go') !== '') {
    var chosen = WholeNumber(Field('slot'));
    var delivery = chosen > 0 ? Stored('Delivery', 'Delivery[@DeliveryID=' + chosen + ']') : null;
    if (Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']').Count === 0) {
        message = 'Your basket is empty.';
    } else if (delivery === null || delivery.StoreID != basket.StoreID) {
        message = 'Please choose a delivery slot.';
    } else if (!(delivery.SlotCount > 0)) {
        message = 'That delivery slot is full: please choose another.';
    } else {
        var order = NewObject('Order');
        order.CustomerID = basket.CustomerID;
        order.DeliveryID = delivery.DeliveryID;
        order.OrderDate = new Date();
        order.Status = 1;
        order.Save();
        var held = NewObject('OrderDelivery');
        held.OrderID = order.OrderID;
        held.DeliveryID = delivery.DeliveryID;
        held.Save();
        try {
            placed = Stored('Order', 'Order[@OrderID=' + basket.BasketToOrder(order.OrderID) + ']');
        } catch (e) {
            // The rules have marked the order failed and left the basket as it was.
            Logged(e);
            message = 'Your order could not be placed; your basket is kept. Please try again.';
        }
        // The rules empty the basket's items: their promotion rows go too.
        if (placed !== null)
            DropStalePromos(basket, Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']'));
    }
}
Head('Check out', message);
if (placed !== null) {
    var slot = Stored('Delivery', 'Delivery[@DeliveryID=' + placed.DeliveryID + ']'); %>
<p class="placed">Thank you: your order <%= h(placed.OrderID) %> is placed, for delivery on <%= h(slot === null ? 'the chosen slot' : String(slot.DeliveryDate).slice(0, 16)) %>.</p>
<table class="summary">
<tr><td>Items</td><td class="money"><%= money(placed.TotalItemCost) %></td></tr>
<tr><td>Delivery</td><td class="money"><%= money(slot === null ? 0 : slot.Cost) %></td></tr>
<tr><td>Total to pay</td><td class="money total"><%= money(placed.OrderCost) %></td></tr>
</table>
<p>Discounts of <%= money(placed.PromoReduction) %> are taken off the items. <a href="orders.asp">Your orders</a></p>
<% } else if (basket !== null) {
    var items = basket.Items, cost = 0;
    if (items.Count > 0) basket.CalcPromos(false);
    // What the rules will order: the available items (listed first, with any that will
    // not be ordered), less the whole-basket offers.
    Each(items, function (item) { if (item.IsAvailable !== null) cost += Number(item.ItemCost) || 0; });
    var itemCost = items.Count > 0 ? cost - (Number(basket.PromoReduction) || 0) : 0;
    var discount = items.Count > 0 ? Number(basket.PromoReduction) || 0 : 0;
    Each(items, function (item) { if (item.IsAvailable !== null) discount += Number(item.PromoReduction) || 0; });
    var units = UnitNames();
    if (items.Count > 0) { %>
<table class="order">
<tr><th>Product</th><th>Quantity</th><th class="money">Cost</th></tr>
<% Each(items, function (item) {
       var ordered = item.IsAvailable !== null; %>
<tr<%= ordered ? '' : ' class="unavailable"' %>><td><%= h(LineTitle(item)) %><%= ordered ? '' : ' (no longer available: it will not be ordered)' %></td><td><%= h(item.Quantity) %> <%= h(LineUnit(item, units)) %></td><td class="money"><%= ordered ? money(item.ItemCost) : '' %></td></tr>
<% }); %>
</table>
<% } %>
<table class="summary">
<tr><td>Items</td><td class="money"><span class="items"><%= money(itemCost) %></span></td></tr>
<tr><td>Discounts (already taken off the items)</td><td class="money"><%= money(discount) %></td></tr>
</table>
<form action="checkout.asp" method="post"><input type="hidden" name="go" value="1"><%= FormToken() %>
<fieldset><legend>Delivery slot</legend>
<% // Soonest first (the dates read as year-month-day text), then in the order they were made.
   var slots = Sorted(Rows('Store/Deliveries', '[@StoreID=' + basket.StoreID + ']'),
                      function (a, b) {
                          var x = Text(a.DeliveryDate), y = Text(b.DeliveryDate);
                          return x < y ? -1 : x > y ? 1 : a.DeliveryID - b.DeliveryID;
                      });
   for (var i = 0; i < slots.length; ++i) { var slot = slots[i]; %>
<label><input type="radio" name="slot" value="<%= h(slot.DeliveryID) %>"> <%= h(String(slot.DeliveryDate).slice(0, 16)) %>, delivery <%= money(slot.Cost) %>, <%= h(slot.SlotCount) %> places left: total <%= money(itemCost + Number(slot.Cost)) %></label><br>
<% } %>
</fieldset>
<button>Place order</button></form>
<% }
Foot(); }); %>
