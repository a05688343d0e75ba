<!-- #include file="shop.inc" -->
<% Guarded(function () {
// Signing in, or, for a guest, finding the store that delivers to a postcode.
var user = Field('user'), postcode = Field('postcode'), message = '', store = null;
if (user !== '') {
    var customer = NewObject('Customer');
    var signedIn = false;
    try {
        signedIn = customer.Login(PathText(user), Field('password'), false, true);
    } catch (e) {
        // The rules raise an unknown login name or a wrong password alike.
    }
    if (!signedIn) {
        message = 'The login name or password is wrong.';
    } else {
        // A new session id for the signed-in customer: one that a page elsewhere planted
        // in the browser before does not become theirs.
        Session.Renew();
        // The customer's stored basket, or a new one in the store found for their postcode.
        var basket = Stored('Basket', 'Basket[@CustomerID=' + customer.CustomerID + ']');
        if (basket === null && Session.storeId) {
            basket = customer.ReturnBasket(Session.storeId);
            basket.Save();
        }
        Session.customerId = customer.CustomerID;
        Session.loginId = customer.LoginID;
        Session.basketId = basket === null ? 0 : basket.BasketID;
        if (basket === null) message = 'Please find your store by postcode before you shop.';
    }
} else if (Field('signin') !== '') {
    message = 'Please give your login name.';
} else if (postcode !== '') {
    var storeId = NewObject('Customer').LocateStore(postcode);
    store = storeId > 0 ? Stored('Store', 'Store[@StoreID=' + storeId + ']') : null;
    if (store !== null) Session.storeId = store.StoreID;
    else message = 'Sorry, we do not deliver to ' + postcode + ' yet.';
}
Head('Sign in', message);
if (Session.customerId) { %>
<p class="welcome">Welcome, <%= h(Session.loginId) %>. <a href="basket.asp">Your basket</a></p>
<% }
if (store !== null) { %>
<p class="store"><%= h(store.Name) %> delivers to <%= h(postcode) %>.</p>
<% } %>
<% if (!Session.customerId) { %>
<form action="login.asp" method="post"><label>Login name <input name="user" autocomplete="username"></label>
<label>Password <input name="password" type="password" autocomplete="current-password"></label><input type="hidden" name="signin" value="1"><%= FormToken() %> <button>Sign in</button></form>
<% } %>
<h2>New here?</h2>
<p>Find the store that delivers to you, then sign in to shop.</p>
<form action="login.asp" method="post"><label>Postcode <input name="postcode" autocomplete="postal-code"></label><%= FormToken() %>
<button>Find my store</button></form>
<% Foot(); }); %>
