<!-- #include file="shop.inc" -->
<%
var id = WholeNumber(Param('id'));
var product = id > 0 ? Product(id) : null;
if (product === null) {
    Head('Product', 'There is no such product.');
} else {
    var unit = Stored('Unit', 'Unit[@UnitID=' + product.UnitID + ']');
    Head(product.Title); %>
<p>Price: <%= money(product.Price) %> per <%= h(unit === null ? 'item' : unit.Name) %></p>
<form action="basket.asp" method="post"><input type="hidden" name="add" value="<%= h(product.ProductID) %>">
<input name="qty" value="1"><%= FormToken() %> <button>Add to basket</button></form>
<% }
Foot(); %>
