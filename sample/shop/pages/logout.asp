<!-- #include file="shop.inc" -->
<% Guarded(function () {
// Signing out: only a posted form (with the session's form token) ends the session, so a
// link or a page elsewhere cannot sign the customer out; a visit shows the button. The
// session ends with the post, and its message with it: the page it leads to says so.
if (Posted()) {
    Session.customerId = 0;
    Session.basketId = 0;
    Session.loginId = '';
    Session.storeId = 0;
    Session.Abandon();
    Answered('logout.asp?out=1', '');
}
Head('Sign out');
if (Session.customerId) { %>
<p>Signed in as <%= h(Session.loginId) %>.</p>
<% } else if (Param('out') !== '') { %>
<p class="signedout">You are signed out. <a href="login.asp">Sign in again</a></p>
<% } else { %>
<p>You are not signed in. <a href="login.asp">Sign in</a></p>
<% }
Foot(); }); %>
