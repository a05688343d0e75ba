<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The signed-in customer's orders, newest first, and cancelling one: the rules give back
// what its checkout took. A checkout that failed leaves its order record marked failed,
// with nothing in it: that was never an order, so it is not listed. Nor is an order
// waiting with nothing in it: the checkout page makes the record, then the rules fill
// it, so a checkout cut short before that (the host killed) left it, and nothing will
// ever fill it. (One filled and cut short before its changes were written down is
// marked failed; one cut short after that is placed, below, before the orders are read.)
var kWaiting = 1, kCancelled = 4, kFailed = 12;
var names = {1: 'waiting', 2: 'placed', 3: 'kept', 4: 'cancelled', 5: 'delivered'};
var message = '';
// A checkout cut short once its changes were written down is placed by the rules' next
// call for the customer: made before her orders are read, which then show it placed.
if (Session.customerId) Finished(Basket());

function OrderItems(order) { return Rows('Order/Items', '[@OrderID=' + order.OrderID + ']'); }

// Whether the customer's orders list `order`: not when it failed, or waits unfilled.
function Listed(order) {
    return order.Status != kFailed && !(order.Status == kWaiting && OrderItems(order).Count === 0);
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
                    .filter(Listed);
   for (var i = 0; i < orders.length; ++i) {
       var order = orders[i];
       var slot = order.DeliveryID === null ? null
                  : Stored('Delivery', 'Delivery[@DeliveryID=' + order.DeliveryID + ']');
       var total = order.GetOrderFigures().Total; %>
<tr><td><%= h(order.OrderID) %></td><td><%= h(names[order.Status] || order.Status) %></td><td class="money"><%= total === null ? 'not known' : money(total) %></td><td><%= h(Day(order.OrderDate)) %></td><td><%= h(slot === null ? 'no slot' : Day(slot.DeliveryDate)) %></td>
<td><% if (order.Status == 1 || order.Status == 2) { %><form action="orders.asp" method="post"><input type="hidden" name="cancel" value="<%= h(order.OrderID) %>"><%= FormToken() %><button aria-label="<%= h('Cancel order ' + order.OrderID) %>">Cancel</button></form><% } %></td></tr>
<% } %>
</table>
<% }
Foot(); }); %>
