<!-- #include file="shop.inc" -->
<% Guarded(function () {
Head('Welcome'); %>
<h2>Our products</h2>
<ul>
<% var page = PageNumber(), shown = CataloguePage(page);
   var products = shown.products;
   for (var i = 0; i < products.length; ++i) { %>
<li><a href="product.asp?id=<%= h(products[i].ProductID) %>"><%= h(products[i].Title) %></a> <%= money(products[i].Price) %></li>
<% } %>
</ul>
<%= shown.past && page > 1 ? PastTheEnd('default.asp?page=', page)
                           : PageLinks('default.asp?page=', page, shown.more) %>
<% var basket = Basket();
   if (basket !== null) { %>
<h2>Current promotions</h2>
<ul>
<% var items = Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']');
   var listed = {};
   Each(Rows('Basket/Promos', '[@BasketID=' + basket.BasketID + ']'), function (promo) {
       var item = promo.ItemNo === null ? null : items.Item('[@ItemNo=' + promo.ItemNo + ']');
       // A row naming no item of the basket offers nothing (the basket page drops it); a
       // promotion spread over several items is one offer.
       if ((promo.ItemNo !== null && !item) || listed[promo.PromoID]) return;
       listed[promo.PromoID] = true;
%>
<li><%= h(item ? TitleOf(Product(item.ProductID)) : 'Your basket') %>: <%= h(PromoText(promo)) %></li>
<% });
   Each(Rows('Basket/BasketPromos', '[@BasketID=' + basket.BasketID + ']'), function (promo) { %>
<li>Your basket: <%= h(PromoText(promo)) %></li>
<% }); %>
</ul>
<% } Foot(); }); %>
