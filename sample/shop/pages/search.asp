<!-- #include file="shop.inc" -->
<% Guarded(function () {
// The customer's words reach only the rules' search clause, which escapes them; the
// products are matched against the words of that clause's quoted phrases, and listed a
// page at a time as the catalogue is.

// The words of a phrase of the clause. The rules give a word of one character a filler
// ("2" becomes "2xyxz", so that a full-text index keeps it): here it is the word again.
function Words(phrase) {
    return phrase.split(' ').map(function (word) {
        return /^[\s\S]xyxz$/.test(word) ? word.charAt(0) : word;
    });
}

var search = SearchText(), page = PageNumber(), messages = [], found = [];
if (search !== Param('q'))
    messages.push('Tabs, line breaks and other control characters were left out of your search.');
var clause = search === '' ? '' : NewObject('Store').FormatSearchClause(new Ref(search));
var terms = [], pattern = /(AND NOT|and\s+not|and|or)?\s*FORMSOF \(INFLECTIONAL,"([^"]*)"\)/g;
for (var m; (m = pattern.exec(clause)) !== null;)
    terms.push({join: (m[1] || 'and').toLowerCase().replace(/\s+/g, ' '),
                words: Words(m[2].replace(/''/g, "'"))});
if (terms.length === 0) {
    messages.push('Please type one or more words to search for.');
} else {
    found = Found(terms);
    if (found.length === 0) messages.push('No products match "' + search + '".');
}
var noBasket = found.length ? NoBasketYet('add products to your basket') : '';
if (noBasket) messages.push(noBasket);
var shown = found.slice((page - 1) * kCataloguePage, page * kCataloguePage);
Head('Search', messages.join(' '));
%>
<ul>
<% for (var i = 0; i < shown.length; ++i) { %>
<li><a href="product.asp?id=<%= h(shown[i].ProductID) %>"><%= h(shown[i].Title) %></a> <%= money(shown[i].Price) %>
<% if (!noBasket) { %><form action="basket.asp" method="post"><input type="hidden" name="add" value="<%= h(shown[i].ProductID) %>"><input type="hidden" name="qty" value="1"><%= FormToken() %><button aria-label="<%= h('Add ' + shown[i].Title + ' to the basket') %>">Add</button></form><% } %></li>
<% } %>
</ul>
<% var address = 'search.asp?q=' + encodeURIComponent(search) + '&page=';
   if (found.length > 0 && shown.length === 0) { %>
<%= PastTheEnd(address, page) %>
<% } else { %>
<%= PageLinks(address, page, found.length > page * kCataloguePage) %>
<% } %>
<% Foot(); }); %>
