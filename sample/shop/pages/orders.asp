<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The signed-in customer's orders, newest first, and cancelling one: the rules give back
// what its checkout took. A checkout that failed leaves its order record marked failed,
// with nothing in it: that was never an order, so it is not listed.
var kCancelled = 4, kFailed = 12;
var names = {1: 'waiting', 2: 'placed', 3: 'kept', 4: 'cancelled', 5: 'delivered'};
var message = '';

// The order's total: as stored, or for an order stored without one, its items' costs
// (their offers taken off) with the delivery. Null when there is nothing to add up.
function OrderTotal(order, slot) {
    if (order.OrderCost !== null) return order.OrderCost;
    var cost = 0, items = Rows('Order/Items', '[@OrderID=' + order.OrderID + ']');
    if (items.Count === 0) return null;
    Each(items, function (item) { cost += Number(item.ItemCost) || 0; });
    return cost + (slot === null ? 0 : Number(slot.Cost) || 0);
}

// Cancels the customer's order `number`; says what was done or why not.
function Cancel(number) {
    var target = number > 0 ? Stored('Order', 'Order[@OrderID=' + number + ']') : null;
    if (target === null || target.CustomerID != Session.customerId) return 'There is no such order.';
    if (target.Status != 1 && target.Status != 2) return 'That order can no longer be cancelled.';
    target.CancelOrder(number, kCancelled);
    return 'Order ' + number + ' is cancelled.';
}

if (!Session.customerId) {
    if (Posted()) Answered('orders.asp', '');
    message = 'Please sign in to see your orders.';
} else if (Posted()) {
    Answered('orders.asp', Cancel(WholeNumber(Field('cancel'))));
}
Head('Your orders', message);
if (Session.customerId) { %>
<table>
<tr><th>Order</th><th>Status</th><th class="money">Total</th><th>Ordered</th><th>Delivery slot</th><th></th></tr>
<% var orders = Sorted(Rows('Customer/Orders', '[@CustomerID=' + Session.customerId + ']'),
                       function (a, b) { return b.OrderID - a.OrderID; })
                    .filter(function (order) { return order.Status != kFailed; });
   for (var i = 0; i < orders.length; ++i) {
       var order = orders[i];
       var slot = order.DeliveryID === null ? null
                  : Stored('Delivery', 'Delivery[@DeliveryID=' + order.DeliveryID + ']');
       var total = OrderTotal(order, slot); %>
<tr><td><%= h(order.OrderID) %></td><td><%= h(names[order.Status] || order.Status) %></td><td class="money"><%= total === null ? 'not known' : money(total) %></td><td><%= h(Day(order.OrderDate)) %></td><td><%= h(slot === null ? 'no slot' : Day(slot.DeliveryDate)) %></td>
<td><% if (order.Status == 1 || order.Status == 2) { %><form action="orders.asp" method="post"><input type="hidden" name="cancel" value="<%= h(order.OrderID) %>"><%= FormToken() %><button aria-label="<%= h('Cancel order ' + order.OrderID) %>">Cancel</button></form><% } %></td></tr>
<% } %>
</table>
<% }
Foot(); }); %>
