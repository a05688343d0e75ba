<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The basket: adding a product (to a line of it that can take more, see LineOf),
// changing a line's quantity (0 removes it) or removing it, then the costs as the
// promotion rules (and the customer's coupons) make them.
var kMostOnALine = 99;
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

// The number for a new item: past every item and every promotion row of the basket, so a
// new item never takes over the offer of an item gone.
function NextItemNo(items) {
    var last = 0;
    Each(items, function (item) { last = Math.max(last, item.ItemNo); });
    Each(Rows('Basket/Promos', '[@BasketID=' + basket.BasketID + ']'), function (promo) {
        last = Math.max(last, Number(promo.ItemNo) || 0);
    });
    return last + 1;
}

// The number of the basket's first line that more of the product joins, or 0: a line
// still available, in the unit and at the price the catalogue gives the product now. A
// line no longer available is not ordered, and one at an older price (the catalogue has
// changed since, by a synchronisation) keeps its price: more goes onto a new line.
function LineOf(items, product) {
    var line = 0;
    Each(items, function (item) {
        if (item.ProductID == product.ProductID && item.IsAvailable === true &&
            item.UnitID == product.UnitID && item.ItemUnitID == product.UnitID &&
            Number(item.Price) === Number(product.Price) && (line === 0 || item.ItemNo < line))
            line = item.ItemNo;
    });
    return line;
}

function Add(items, product, quantity) {
    var line = LineOf(items, product);
    var item = line ? items.Item('[@ItemNo=' + line + ']') : null;
    var had = item ? Number(item.Quantity) : 0;
    if (had + quantity > kMostOnALine) {
        return 'A basket line holds at most ' + kMostOnALine + ' of a product' +
               (had ? ': you have ' + had + ' ' + product.Title + ' already.' : '.');
    }
    if (item) {
        item.Quantity = had + quantity;
    } else {
        item = items.AddNew();
        item.BasketID = basket.BasketID;
        item.ItemNo = NextItemNo(items);
        item.ProductID = product.ProductID;
        item.CustomerID = basket.CustomerID;
        item.IsAvailable = true;
        item.UnitID = product.UnitID;
        item.ItemUnitID = product.UnitID;
        item.Price = product.Price;
        item.Quantity = quantity;
    }
    items.Save();
    return '';
}

function Change(items, number, quantity) {
    var item = number > 0 ? items.Item('[@ItemNo=' + number + ']') : null;
    if (!item) return 'That item is not in your basket.';
    if (!(quantity >= 0)) return 'Please give a quantity of 0 or more (0 removes the item).';
    if (quantity > kMostOnALine)
        return 'A basket line holds at most ' + kMostOnALine + ' of a product.';
    // The item's promotion rows go with it (DropStalePromos).
    if (quantity === 0) {
        item.Delete();
    } else {
        item.Quantity = quantity;
        items.Save();
    }
    return '';
}

if (basket === null) {
    Head('Your basket', NoBasketYet('use your basket'));
    Foot();
    return;
}
var add = Field('add'), change = Field('item'), remove = Field('remove');
var quantity = WholeNumber(Field('qty'));
// A checkout cut short (the host killed, the disk full) is finished by the rules' next
// call for the customer: made before the change, so that it orders the basket it was
// given and empties it, and what is added now stays for the next order. On a basket of
// its own: the one here shows its items as they are after the change.
if (add !== '' || change !== '' || remove !== '') Basket().GetBasketItemsCost();
if (add !== '') {
    var product = WholeNumber(add) > 0 ? Product(WholeNumber(add)) : null;
    if (!(quantity > 0)) message = 'Please give a quantity of 1 or more.';
    else if (product === null) message = 'There is no such product.';
    else message = Add(Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']'), product, quantity);
} else if (change !== '' || remove !== '') {
    message = Change(Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']'),
                     WholeNumber(change !== '' ? change : remove), change !== '' ? quantity : 0);
}
// Read after the change above is stored; costed in place, the items are also those shown.
var shown = basket.Items;
var offers = DropStalePromos(basket, shown);
// A basket emptied by its checkout keeps nothing to cost.
var empty = shown.Count === 0;
if (!empty) {
    var stored = Costs(basket);
    basket.CalcPromos(false);
    if (Costs(basket) !== stored) basket.Save();
}
var units = UnitNames();
// The multi-buys take their reductions off the items, the whole-basket offers off the
// basket.
var lines = 0, discount = empty ? 0 : Number(basket.PromoReduction);
Head('Your basket', message); %>
<table>
<tr><th>Product</th><th>Quantity</th><th class="money">Unit price</th><th>Offer</th><th class="money">Cost</th><th></th></tr>
<% Each(shown, function (item) {
       var title = LineTitle(item);
       var unit = LineUnit(item, units), priceUnit = units[item.UnitID] || 'item';
       var available = item.IsAvailable === true;
       var reduction = Number(item.PromoReduction) || 0;
       lines += Number(item.ItemCost) || 0;
       discount += reduction; %>
<tr<%= available ? '' : ' class="unavailable"' %>><td><%= h(title) %><%= available ? '' : ' (no longer available: it will not be ordered)' %></td>
<td><form action="basket.asp" method="post"><input type="hidden" name="item" value="<%= h(item.ItemNo) %>"><input name="qty" inputmode="numeric" value="<%= h(item.Quantity) %>" aria-label="<%= h('Quantity of ' + title + ' in ' + unit) %>"> <%= h(unit) %><%= FormToken() %> <button aria-label="<%= h('Change the quantity of ' + title) %>">Change</button></form></td>
<td class="money"><%= money(item.Price) %> <%= h(priceUnit === 'each' ? 'each' : 'per ' + priceUnit) %></td>
<td><%= h((offers[item.ItemNo] || []).join('; ')) %><%= reduction ? ' (' + money(reduction) + ' off)' : '' %></td>
<td class="money"><%= money(item.ItemCost) %></td>
<td><form action="basket.asp" method="post"><input type="hidden" name="remove" value="<%= h(item.ItemNo) %>"><%= FormToken() %><button aria-label="<%= h('Remove ' + title) %>">Remove</button></form></td></tr>
<% }); %>
</table>
<p>Items: <span class="lines"><%= money(lines) %></span> (the line costs above, their offers taken off)</p>
<% if (!empty && Number(basket.PromoReduction) > 0) { %>
<p>Basket offers: <span class="basketoffers">-<%= money(basket.PromoReduction) %></span></p>
<% } %>
<p>Total: <span class="total"><%= money(empty ? 0 : basket.BasketTotal) %></span></p>
<p>Discount: <span class="discount"><%= money(discount) %></span> (already taken off the costs and the total above)</p>
<p><a href="checkout.asp">Check out</a></p>
<% Foot(); }); %>
