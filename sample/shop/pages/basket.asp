<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The basket: adding a product (to a line of it that can take more, see LineOf),
// changing a line's quantity (0 removes it) or removing it, then the costs as the
// promotion rules (and the customer's coupons) make them. A checkout cut short is
// finished first (Finished): its lines are ordered and gone, and a change made now stays
// for the next order.
var basket = Basket();

// The most a line may hold, in the unit its quantity counts: 25 kg of a product sold by
// weight, 99 of anything else.
var kMostByWeight = {g: 25000, kg: 25};
function MostOnALine(unit) { return kMostByWeight[unit] || 99; }

// What the shopper is asked for when a quantity will not do: from `least` (1 for an add,
// 0 for a change, which removes the line) to the line's limit.
function WholeNumberFrom(least, unit) {
    return 'Please give the quantity as a whole number from ' + least + ' to ' +
           Amount(MostOnALine(unit), unit) + (least === 0 ? ' (0 removes the item).' : '.');
}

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

// Adds `quantity` of `product` (in its own unit, `unit`); says what was done or why not.
function Add(items, product, quantity, unit) {
    var line = LineOf(items, product), most = MostOnALine(unit);
    var item = line ? items.Item('[@ItemNo=' + line + ']') : null;
    var had = item ? Number(item.Quantity) : 0;
    if (!(quantity >= 1 && quantity <= most)) return WholeNumberFrom(1, unit);
    if (had + quantity > most) {
        return 'A basket line holds at most ' + Amount(most, unit) + ' of a product: you have ' +
               Amount(had, unit) + ' ' + product.Title + ' already.';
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
    return Amount(quantity, unit) + ' ' + product.Title + ' added to your basket.';
}

// Sets line `number` to `quantity` (0 removes it); says what was done or why not. A
// line that the rules will not order can only be removed.
function Change(items, number, quantity, units) {
    var item = number > 0 ? items.Item('[@ItemNo=' + number + ']') : null;
    if (!item) return 'That item is not in your basket.';
    var product = Product(item.ProductID), unit = LineUnit(item, units), title = TitleOf(product);
    if (!(quantity >= 0 && quantity <= MostOnALine(unit))) return WholeNumberFrom(0, unit);
    // The item's promotion rows go with it (DropStalePromos).
    if (quantity === 0) {
        item.Delete();
        return title + ' removed from your basket.';
    }
    if (WhyNot(basket.GetBasketFigures(), item))
        return title + ' cannot be ordered: you can only remove it from your basket.';
    item.Quantity = quantity;
    items.Save();
    return title + ': ' + Amount(quantity, unit) + ' in your basket now.';
}

if (basket === null) {
    if (Posted()) Answered('basket.asp', '');
    Head('Your basket', NoBasketYet('use your basket'));
    Foot();
    return;
}
if (Posted()) {
    var add = Field('add'), change = Field('item'), remove = Field('remove');
    var quantity = WholeNumber(Field('qty')), said = '';
    Finished(basket);
    var items = Rows('Basket/Items', '[@BasketID=' + basket.BasketID + ']');
    if (add !== '') {
        var product = WholeNumber(add) > 0 ? Product(WholeNumber(add)) : null;
        if (product === null) said = 'There is no such product.';
        else if (!OnSale(product)) said = product.Title + ' is not available: it cannot be added to your basket.';
        else said = Add(items, product, quantity, UnitName(Units(), product.UnitID, 'each'));
    } else if (change !== '' || remove !== '') {
        said = Change(items, WholeNumber(change !== '' ? change : remove),
                      change !== '' ? quantity : 0, Units());
    }
    Answered('basket.asp', said);
}
// What the store holds of the costs, read before anything costs the basket.
var stored = Costs(basket);
var units = Units(), shown = Finished(basket).Items;
var offers = DropStalePromos(basket, shown);
// The rules' figures (every sum and every decision of whether a line is ordered: the page
// shows them and works none out), then the lines' titles as the rules left the lines.
var figures = basket.GetBasketFigures(), titles = Titles(shown);
if (Costs(basket) !== stored) basket.Save();
var coupons = Coupons(figures.Applied);
Head('Your basket'); %>
<table>
<tr><th>Product</th><th>Quantity</th><th class="money">Unit price</th><th>Offer</th><th class="money">Cost</th><th></th></tr>
<% Each(shown, function (item) {
       var title = titles[item.ItemNo], why = WhyNot(figures, item);
       var unit = LineUnit(item, units), priceUnit = UnitName(units, item.UnitID, 'item');
       var reduction = Number(item.PromoReduction) || 0;
       var offer = (offers[item.ItemNo] || []).concat(coupons.items[item.ItemNo] ? ['your coupon'] : []); %>
<tr<%= why ? ' class="unavailable"' : '' %>><td><%= h(title) %><%= why %></td>
<% if (!why) { %><td><form action="basket.asp" method="post"><input type="hidden" name="item" value="<%= h(item.ItemNo) %>"><input name="qty" inputmode="numeric" value="<%= h(item.Quantity) %>" aria-label="<%= h('Quantity of ' + title + ' in ' + unit) %>"> <%= h(unit) %><%= FormToken() %> <button aria-label="<%= h('Change the quantity of ' + title) %>">Change</button></form></td><% } else { %><td><%= h(Amount(item.Quantity, unit)) %></td><% } %>
<td class="money"><%= money(item.Price) %> <%= h(PerUnit(priceUnit)) %></td>
<td><%= h(offer.join('; ')) %><%= reduction ? ' (' + money(reduction) + ' off)' : '' %></td>
<td class="money"><%= money(item.ItemCost) %></td>
<td><form action="basket.asp" method="post"><input type="hidden" name="remove" value="<%= h(item.ItemNo) %>"><%= FormToken() %><button aria-label="<%= h('Remove ' + title) %>">Remove</button></form></td></tr>
<% }); %>
</table>
<p>Items: <span class="lines"><%= money(figures.Lines) %></span> (the line costs above, their offers taken off)</p>
<% if (Number(figures.Offers) > 0) { %>
<p>Basket offers: <span class="basketoffers">-<%= money(figures.Offers) %></span><%= coupons.basket ? ' (your coupon included)' : '' %></p>
<% } %>
<p>Total: <span class="total"><%= money(figures.Total) %></span></p>
<p>Discount: <span class="discount"><%= money(figures.Discount) %></span> (already taken off the costs and the total above)</p>
<p><a href="checkout.asp">Check out</a></p>
<% Foot(); }); %>
