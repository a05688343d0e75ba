<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The customer's words reach only the rules' search clause, which escapes them; the
// products are matched against the quoted phrases of that clause.
var search = Param('q'), message = '', found = [];
var clause = search === '' ? '' : NewObject('Store').FormatSearchClause(new Ref(search));
var terms = [], pattern = /(AND NOT|and\s+not|and|or)?\s*FORMSOF \(INFLECTIONAL,"([^"]*)"\)/g;
for (var m; (m = pattern.exec(clause)) !== null;)
    terms.push({join: (m[1] || 'and').toLowerCase().replace(/\s+/g, ' '),
                phrase: m[2].replace(/''/g, "'")});
if (terms.length === 0) {
    message = 'Please type one or more words to search for.';
} else {
    found = Found(terms);
    if (found.length === 0) message = 'No products match "' + search + '".';
}
var noBasket = found.length ? NoBasketYet('add products to your basket') : '';
Head('Search', message || noBasket);
%>
<ul>
<% for (var i = 0; i < found.length; ++i) { %>
<li><a href="product.asp?id=<%= h(found[i].ProductID) %>"><%= h(found[i].Title) %></a> <%= money(found[i].Price) %>
<% if (!noBasket) { %><form action="basket.asp" method="post"><input type="hidden" name="add" value="<%= h(found[i].ProductID) %>"><input type="hidden" name="qty" value="1"><%= FormToken() %><button aria-label="<%= h('Add ' + found[i].Title + ' to the basket') %>">Add</button></form><% } %></li>
<% } %>
</ul>
<% Foot(); }); %>
