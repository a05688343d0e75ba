<!-- #include file="shop.inc" -->
<% Guarded(function () {
// A product of the catalogue, and a form to add it to the basket while it is on sale.
var id = WholeNumber(Param('id'));
var product = id > 0 ? Product(id) : null;
if (product === null) {
    Head('Product', 'There is no such product.');
} else {
    var unit = Stored('Unit', 'Unit[@UnitID=' + product.UnitID + ']');
    var unitName = unit === null ? 'item' : unit.Name;
    Head(product.Title); %>
<p>Price: <%= money(product.Price) %> <%= h(PerUnit(unitName)) %></p>
<% if (!OnSale(product)) { %>
<p class="message">This product is not available at the moment: it cannot be added to your basket.</p>
<% } else if (NoBasketYet('add products to your basket')) { %>
<p class="message"><%= h(NoBasketYet('add products to your basket')) %> <a href="login.asp"><%= Session.customerId ? 'Find your store' : 'Sign in' %></a></p>
<% } else { %>
<form action="basket.asp" method="post"><input type="hidden" name="add" value="<%= h(product.ProductID) %>">
<label>Quantity (<%= h(unitName) %>) <input name="qty" value="1" inputmode="numeric"></label><%= FormToken() %> <button>Add to basket</button></form>
<% }
}
Foot(); }); %>
