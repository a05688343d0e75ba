<!-- #include file="shop.inc" -->
<% Guarded(function () {
// Signing in, and finding the store that delivers to a postcode: a guest's store is the
// one a basket is made in at sign-in; a customer signed in without a basket gets one in
// that store at once.

// The customer's basket in store `storeId`, made and stored now.
function NewBasket(customer, storeId) {
    var basket = customer.ReturnBasket(storeId);
    basket.Save();
    Session.basketId = basket.BasketID;
}

function SignIn(user) {
    var customer = NewObject('Customer');
    var signedIn = false;
    try {
        signedIn = customer.Login(PathText(user), Field('password'), false, true);
    } catch (e) {
        // The rules raise an unknown login name or a wrong password alike.
    }
    if (!signedIn) return 'The login name or password is wrong.';
    // A new session id for the signed-in customer: one that a page elsewhere planted in
    // the browser before does not become theirs.
    Session.Renew();
    Session.customerId = customer.CustomerID;
    Session.loginId = customer.LoginID;
    Session.basketId = 0;
    // The customer's stored basket, or a new one in the store found for their postcode.
    var basket = Stored('Basket', 'Basket[@CustomerID=' + customer.CustomerID + ']');
    if (basket !== null) Session.basketId = basket.BasketID;
    else if (Session.storeId) NewBasket(customer, Session.storeId);
    return Session.basketId ? '' : 'Please find your store by postcode before you shop.';
}

function FindStore(postcode) {
    var storeId = NewObject('Customer').LocateStore(postcode);
    var store = storeId > 0 ? Stored('Store', 'Store[@StoreID=' + storeId + ']') : null;
    if (store === null) return 'Sorry, we do not deliver to ' + postcode + ' yet.';
    Session.storeId = store.StoreID;
    var said = store.Name + ' delivers to ' + postcode + '.';
    if (!Session.customerId || Session.basketId) return said;
    NewBasket(Stored('Customer', 'Customer[@CustomerID=' + Session.customerId + ']'), store.StoreID);
    return said + ' Your basket is ready.';
}

if (Posted()) {
    var user = Field('user'), postcode = Field('postcode');
    Answered('login.asp', user !== '' ? SignIn(user)
                        : Field('signin') !== '' ? 'Please give your login name.'
                        : postcode !== '' ? FindStore(postcode) : '');
}
var findStore = !Session.customerId || !Session.basketId;
Head(!Session.customerId ? 'Sign in' : findStore ? 'Find your store' : 'Welcome');
if (Session.customerId && !findStore) { %>
<p class="welcome">Welcome, <%= h(Session.loginId) %>. <a href="basket.asp">Your basket</a></p>
<% } else if (Session.customerId) { %>
<p class="welcome">Welcome, <%= h(Session.loginId) %>. Give your postcode to find the store that delivers to you: your basket will be in that store.</p>
<% } else { %>
<form action="login.asp" method="post"><label>Login name <input name="user" autocomplete="username"></label>
<label>Password <input name="password" type="password" autocomplete="current-password"></label><input type="hidden" name="signin" value="1"><%= FormToken() %> <button>Sign in</button></form>
<h2>New here?</h2>
<p>Find the store that delivers to you, then sign in to shop.</p>
<% }
if (findStore) { %>
<form action="login.asp" method="post"><label>Postcode <input name="postcode" autocomplete="postal-code"></label><%= FormToken() %>
<button>Find my store</button></form>
<% }
Foot(); }); %>
