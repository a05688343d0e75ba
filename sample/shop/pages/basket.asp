<!-- #include file="shop.inc" -->
<%
// The basket: adding a product, changing an item's quantity or removing it, then the
// costs as the promotion rules (and the customer's coupons) make them.
var basket = Basket(), message = '';

// What a costing writes into the basket and its items: a view that costs them as they are
// stored has nothing to save, and saving anyway is most of the page's time.
function Costs(basket) {
    var costs = [basket.BasketTotal, basket.PromoReduction, basket.LoyaltyPoints];
    Each(basket.Items, function (item) {
        costs.push(item.ItemCost, item.PromoReduction);
    });
    return costs.join(' ');
}
if (basket === null) {
    Head('Your basket', 'Please sign in to use your basket.');
    Foot();
} else {
    var add = Field('add'), change = Field('item'), remove = Field('remove');
    var quantity = WholeNumber(Field('qty'));
    if ((add !== '' || change !== '') && !(quantity > 0)) {
        message = 'Please give a quantity of 1 or more.';
    } else if (add !== '') {
        var product = WholeNumber(add) > 0 ? Product(WholeNumber(add)) : null;
        if (product === null) {
            message = 'There is no such product.';
        } else {
            var items = Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']'), last = 0;
            Each(items, function (item) { last = Math.max(last, item.ItemNo); });
            var item = items.AddNew();
            item.BasketID = basket.BasketID;
            item.ItemNo = last + 1;
            item.ProductID = product.ProductID;
            item.CustomerID = basket.CustomerID;
            item.IsAvailable = true;
            item.UnitID = product.UnitID;
            item.ItemUnitID = product.UnitID;
            item.Price = product.Price;
            item.Quantity = quantity;
            items.Save();
        }
    } else if (change !== '' || remove !== '') {
        var number = WholeNumber(change !== '' ? change : remove);
        var items = Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']');
        var item = number > 0 ? items.Item('[@ItemNo=' + number + ']') : null;
        if (!item) {
            message = 'That item is not in your basket.';
        } else if (change !== '') {
            item.Quantity = quantity;
            items.Save();
        } else {
            // Promotion rows name their item by number: left behind, they would stop the
            // costing of the basket, or land on the next item given that number.
            Each(Rows('Basket/Promos', '[@BasketID=' + basket.BasketID + ']'), function (promo) {
                if (promo.ItemNo == number) promo.Delete();
            });
            item.Delete();
        }
    }
    // Read after the change above is stored; costed in place, the items are also those shown.
    var shown = basket.Items;
    // A basket emptied by its checkout keeps nothing to cost.
    var empty = shown.Count === 0;
    if (!empty) {
        var stored = Costs(basket);
        basket.CalcPromos(false);
        if (Costs(basket) !== stored) basket.Save();
    }
    // The multi-buys take their reductions off the items, the whole-basket offers off the
    // basket.
    var discount = empty ? 0 : Number(basket.PromoReduction);
    Each(shown, function (item) { discount += Number(item.PromoReduction); });
    Head('Your basket', message); %>
<table>
<tr><th>Product</th><th>Quantity</th><th>Cost</th><th></th></tr>
<% Each(shown, function (item) {
       var product = Product(item.ProductID); %>
<tr><td><%= h(product === null ? 'Product ' + item.ProductID : product.Title) %></td>
<td><form action="basket.asp" method="post"><input type="hidden" name="item" value="<%= h(item.ItemNo) %>"><input name="qty" value="<%= h(item.Quantity) %>"><%= FormToken() %> <button>Change</button></form></td>
<td><%= money(item.ItemCost) %></td>
<td><form action="basket.asp" method="post"><input type="hidden" name="remove" value="<%= h(item.ItemNo) %>"><%= FormToken() %><button>Remove</button></form></td></tr>
<% }); %>
</table>
<p>Discount: <span class="discount"><%= money(discount) %></span></p>
<p>Total: <span class="total"><%= money(empty ? 0 : basket.BasketTotal) %></span></p>
<p><a href="checkout.asp">Check out</a></p>
<% Foot();
} %>
