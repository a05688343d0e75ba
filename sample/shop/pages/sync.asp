<!-- #include file="shop.inc" -->
<%
// Bringing the shop up to date with the chain's host: the page drives the synchronisation
// control in the browser. The control downloads the catalogue (replacing it whole) and
// the promotions of the customer's basket, logs the guest in by postcode, and uploads the
// guest's store choice; the new data is swapped in when the run ends.
Head('Synchronise', Param('done') !== '' ? 'Your shop is up to date.' : '');
%>
<object id="control" classid="clsid:A19DBF95-DC79-478A-80D2-9CE08BCB3361"></object>
<p id="host"></p>
<p id="update" class="message" hidden>A software update is available: restart the shop to install it.</p>
<form id="sync"><label>Your postcode <input name="postcode" id="postcode" placeholder="AB1 2XY"></label>
<button id="start">Synchronise</button> <button id="cancel" type="button" hidden>Cancel</button></form>
<p id="status" class="message" role="status"></p>
<ul id="progress"></ul>
<style>body.syncing a { pointer-events: none; color: grey; }</style>
<script src="/.control/control.js"></script>
<script>
"use strict";
var basketId = <%= Number(Session.basketId) || 0 %>;
var kDownload = 0, kReplace = 1, kUpload = 2;  // the control's directions
var kFailed = 2;                                // a progress message's failed status
var names = { catalogue: 'Catalogue', promotions: 'Your promotions', upload: 'Your store' };
var running = false, said = false, refused = '';

function Say(text) {
    document.getElementById('status').textContent = text;
    said = true;
}

// While a run is in progress every other action of the shop is off: the run works on a
// copy of the data that replaces it at the end, so an edit made meanwhile would be lost.
// Only Cancel stays, which stops the run and leaves the shop as it was.
function SetRunning(on) {
    running = on;
    document.body.classList.toggle('syncing', on);
    document.querySelectorAll('button, input').forEach(function (e) {
        e.disabled = on && e.id !== 'cancel';
    });
    document.getElementById('cancel').hidden = !on;
    document.querySelectorAll('a').forEach(function (a) {
        if (on) a.setAttribute('aria-disabled', 'true');
        else a.removeAttribute('aria-disabled');
    });
}
document.addEventListener('click', function (e) {
    if (running && e.target.closest('a')) e.preventDefault();
}, true);
document.addEventListener('submit', function (e) {
    if (running) e.preventDefault();
}, true);

// One line per action, showing its latest step.
function control_Message(id, status, code, text, percent) {
    var line = document.getElementById('step-' + id);
    if (line === null) {
        line = document.createElement('li');
        line.id = 'step-' + id;
        document.getElementById('progress').appendChild(line);
    }
    line.textContent = (names[id] || id) + ': ' + text + (percent > 0 ? ' (' + percent + '%)' : '') +
                       (status === kFailed ? ' - failed' : '');
    if (status === kFailed) refused = (names[id] || id) + ': ' + text;
}
function control_Error(number, source, description) {
    Say('Error: ' + description);
    // A run that could not start ends here; a failing run ends with Fail or Cancel.
    if (/StartSyncronisation|Init$/.test(source)) SetRunning(false);
}
function control_Fail() {
    Say('The synchronisation failed' + (refused ? ' (' + refused + ')' : '') +
        '; your shop is as it was.');
    SetRunning(false);
}
function control_Cancel() {
    if (!said) Say('The synchronisation was stopped; your shop is as it was.');
    SetRunning(false);
}
// The new data is in place. A step the host refused (an upload) does not stop the run, so
// it is said here rather than lost in the reload.
function control_Done() {
    if (refused) {
        Say('Your shop is up to date, except for ' + refused);
        SetRunning(false);
    } else {
        running = false;
        location.replace('sync.asp?done=1');
    }
}

function Synchronise(postcode) {
    said = false;
    refused = '';
    document.getElementById('progress').textContent = '';
    document.getElementById('status').textContent = '';
    SetRunning(true);
    control.ClearActions();
    control.AddAction('catalogue', kReplace, 'Store/Products', '', false, false, true, '');
    if (basketId > 0)
        control.AddAction('promotions', kDownload, 'Basket/BasketPromos',
                          '[@BasketID=' + basketId + ']', false, false, true, '');
    control.AddAction('upload', kUpload, 'CustomerPostcodeStore',
                      "[@Postcode='" + postcode + "']", false, false, false, '');
    control.StartSyncronisation();
    if (!running) return;
    // The guest's record goes into the run's copy of the data, which the run keeps at its
    // end: logged in before the run, it would be overwritten by the copy. The downloads
    // take at least one poll each, so the record is there before the upload reads it.
    if (control.AuthenticateGuestOnServer(postcode) === '' && running) {
        if (!said) Say('Sorry, no store delivers to ' + postcode + ' yet.');
        control.CancelSyncronisation();
    }
}

window.addEventListener('load', function () {
    control.Init('shop');
    document.getElementById('host').textContent =
        'Host: ' + control.GetSetting('HostServer') + ':' + control.GetSetting('HostPort');
    document.getElementById('update').hidden = !control.HasSoftwareUpdate();
    document.getElementById('cancel').addEventListener('click', function () {
        if (running) control.CancelSyncronisation();
    });
    document.getElementById('sync').addEventListener('submit', function (e) {
        e.preventDefault();
        var postcode = document.getElementById('postcode').value.trim().toUpperCase();
        // The postcode becomes part of an object path and of the host's query.
        if (!/^[A-Z]{1,2}[0-9][0-9A-Z]? ?[0-9][A-Z]{2}$/.test(postcode)) {
            Say('Please give a postcode such as AB1 2XY.');
            return;
        }
        try {
            Synchronise(postcode);
        } catch (error) {
            Say('Error: ' + error.message);
            SetRunning(false);
        }
    });
});
</script>
<% Foot(); %>
