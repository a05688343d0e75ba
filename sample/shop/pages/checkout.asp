<!-- #include file="shop.inc" -->
<%
// The checkout: the customer picks one of the delivery slots of the basket's store, the
// page makes the order record with it, and the rules turn the basket into that order.
var basket = Basket(), message = '', placed = null;
if (basket === null) {
    message = 'Please sign in to check out.';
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
            placed = basket.BasketToOrder(order.OrderID);
        } catch (e) {
            // The rules have marked the order failed and left the basket as it was.
            message = 'Your order could not be placed; your basket is kept. Please try again.';
        }
    }
}
Head('Check out', message);
if (placed !== null) { %>
<p class="placed">Thank you: your order <%= h(placed) %> is placed.
<a href="orders.asp">Your orders</a></p>
<% } else if (basket !== null) { %>
<form action="checkout.asp" method="post"><input type="hidden" name="go" value="1"><%= FormToken() %>
<% // Soonest first (the dates read as year-month-day text), then in the order they were made.
   var slots = Sorted(Rows('Store/Deliveries', '[@StoreID=' + basket.StoreID + ']'),
                      function (a, b) {
                          var x = Text(a.DeliveryDate), y = Text(b.DeliveryDate);
                          return x < y ? -1 : x > y ? 1 : a.DeliveryID - b.DeliveryID;
                      });
   for (var i = 0; i < slots.length; ++i) { var slot = slots[i]; %>
<label><input type="radio" name="slot" value="<%= h(slot.DeliveryID) %>"> <%= h(String(slot.DeliveryDate).slice(0, 16)) %>, delivery <%= money(slot.Cost) %>, <%= h(slot.SlotCount) %> places left</label><br>
<% } %>
<button>Place order</button></form>
<% }
Foot(); %>
