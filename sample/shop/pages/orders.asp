<!-- #include file="shop.inc" -->
<%
// The signed-in customer's orders, newest first, and cancelling one: the rules give back
// what its checkout took.
var kCancelled = 4;
var names = {1: 'waiting', 2: 'placed', 3: 'kept', 4: 'cancelled', 5: 'delivered', 12: 'failed'};
var message = '';
if (!Session.customerId) {
    message = 'Please sign in to see your orders.';
} else if (Field('cancel') !== '') {
    var number = WholeNumber(Field('cancel'));
    var target = number > 0 ? Stored('Order', 'Order[@OrderID=' + number + ']') : null;
    if (target === null || target.CustomerID != Session.customerId) message = 'There is no such order.';
    else if (target.Status != 1 && target.Status != 2) message = 'That order can no longer be cancelled.';
    else target.CancelOrder(number, kCancelled);
}
Head('Your orders', message);
if (Session.customerId) { %>
<table>
<tr><th>Order</th><th>Status</th><th>Total</th><th></th></tr>
<% var orders = Sorted(Rows('Customer/Orders', '[@CustomerID=' + Session.customerId + ']'),
                       function (a, b) { return b.OrderID - a.OrderID; });
   for (var i = 0; i < orders.length; ++i) { var order = orders[i]; %>
<tr><td><%= h(order.OrderID) %></td><td><%= h(names[order.Status] || order.Status) %></td>
<td><%= money(order.OrderCost) %></td>
<td><% if (order.Status == 1 || order.Status == 2) { %><form action="orders.asp" method="post"><input type="hidden" name="cancel" value="<%= h(order.OrderID) %>"><%= FormToken() %><button>Cancel</button></form><% } %></td></tr>
<% } %>
</table>
<% }
Foot(); %>
