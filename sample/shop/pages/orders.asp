<!-- #include file="shop.inc" -->
<%
// The orders placed in this visit, and cancelling one: the rules give back what its
// checkout took. (No relationship of the model leads from a customer to their orders.)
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
<% var numbers = Session.orders ? String(Session.orders).split(',') : [];
   for (var i = 0; i < numbers.length; ++i) {
       var order = Stored('Order', 'Order[@OrderID=' + numbers[i] + ']');
       if (order === null) continue; %>
<tr><td><%= h(order.OrderID) %></td><td><%= h(names[order.Status] || order.Status) %></td>
<td><%= money(order.OrderCost) %></td>
<td><% if (order.Status == 1 || order.Status == 2) { %><form action="orders.asp" method="post"><input type="hidden" name="cancel" value="<%= h(order.OrderID) %>"><button>Cancel</button></form><% } %></td></tr>
<% } %>
</table>
<% }
Foot(); %>
