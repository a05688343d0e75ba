<!-- #include file="shop.inc" -->
<%
// Bringing the shop up to date with the chain's host: the page drives the synchronisation
// control in the browser. The control logs the guest in by postcode, which stores the
// guest's store choice, then runs: it downloads the catalogue (replacing it whole) and the
// promotions of the customer's basket, and uploads that choice; the new data is swapped in
// when the run ends.
Head('Synchronise', '');
%>
<object id="control" classid="clsid:A19DBF95-DC79-478A-80D2-9CE08BCB3361" hidden></object>
<p id="update" class="message" hidden>A software update is available: restart the shop to install it.</p>
<form id="sync"><label>Your postcode <input name="postcode" id="postcode" placeholder="AB1 2XY"></label>
<button id="start" disabled>Synchronise</button> <button id="cancel" type="button" hidden>Cancel</button></form>
<p id="status" class="message" role="status"></p>
<p id="whole" hidden><label>Overall <progress id="overall" max="100" value="0"></progress></label></p>
<ol id="progress"></ol>
<style>
body.syncing nav a { pointer-events: none; color: grey; }
#progress li progress { margin-left: 0.5em; }
#progress li.done::after { content: " \2713"; }
#progress li.failed { color: #a00; }
#progress li.stopped { color: #666; }
</style>
<script src="/.control/control.js"></script>
<script>
"use strict";
var basketId = <%= Number(Session.basketId) || 0 %>;
var kDownload = 0, kReplace = 1, kUpload = 2;  // the control's directions
var kDone = 0, kFailed = 2;                     // a progress message's statuses
var kSaving = 4;                                // the last part of a step
var kFailedToConnect = 1001;                    // the control's error: no answer from the host
var kParts = 4;                                 // sending, receiving, processing, saving
var running = false;   // this page's run, from the start to its end
var stopping = false;  // the page decided to cancel
var started = false;   // the control has the run (a cancel sent before would be dropped)
var said = false, refused = '', failedCall = false;
var steps = [];        // the run's steps in order: {id, name, fraction, state, text}

// What the page says of the run's outcome (kept to the end), and a passing note.
function Say(text) {
    document.getElementById('status').textContent = text;
    said = true;
}
function Note(text) {
    document.getElementById('status').textContent = text;
    said = false;
}

function MarkDone(step) {
    step.state = 'done';
    step.fraction = 1;
}

// While a run is in progress every other action of the shop is off: the run works on a
// copy of the data that replaces it at the end, so an edit made meanwhile would be lost
// (the host refuses one from another tab). Only Cancel stays, which stops the run and
// leaves the shop as it was. A run that ends with steps not done has stopped them.
function SetRunning(on) {
    running = on;
    if (!on) {
        steps.forEach(function (step) {
            if (step.state === 'done' || step.state === 'failed') return;
            step.state = 'stopped';
            step.text = 'stopped';
        });
        Paint();
    }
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

// ---- Progress: a line per step with its own bar, and the whole run's bar ----------

function Plan(list) {
    steps = list.map(function (s) {
        return { id: s[0], name: s[1], fraction: 0, state: 'waiting', text: 'waiting' };
    });
    document.getElementById('whole').hidden = false;
    Paint();
}

function Paint() {
    var list = document.getElementById('progress'), total = 0;
    list.textContent = '';
    steps.forEach(function (step) {
        var line = document.createElement('li'), bar = document.createElement('progress');
        line.id = 'step-' + step.id;
        line.className = step.state;
        line.textContent = step.name + ': ' + (step.state === 'done' ? 'done' : step.text);
        bar.max = 100;
        bar.value = Math.round(step.fraction * 100);
        line.appendChild(bar);
        list.appendChild(line);
        total += step.fraction;
    });
    document.getElementById('overall').value = steps.length ? Math.round(100 * total / steps.length) : 0;
}

function Step(id) {
    for (var i = 0; i < steps.length; ++i)
        if (steps[i].id === id) return i;
    return -1;
}

function control_Message(id, status, code, text, percent) {
    var at = Step(id);
    if (at < 0) return;
    for (var i = 0; i < at; ++i) MarkDone(steps[i]);
    var step = steps[at], part = code >= 1 && code <= kParts ? code - 1 : 0;
    step.text = text + (percent > 0 && status !== kDone ? ' (' + percent + '%)' : '');
    if (status === kFailed) {
        step.state = 'failed';
        refused = step.name + ': ' + text;
    } else if (code === kSaving && status === kDone) {
        MarkDone(step);
    } else {
        step.state = 'running';
        step.fraction = Math.max(step.fraction,
                                 (part + (status === kDone ? 1 : percent / 100)) / kParts);
    }
    Paint();
}

// ---- The run's end ------------------------------------------------------------------

function Stopped() {
    if (!said) Say('The synchronisation was stopped; your shop is as it was.');
    SetRunning(false);
}
function control_Error(number, source, description) {
    failedCall = true;
    if (stopping) return;
    // The control raises its own errors as 0x80040000 + the error's number.
    Say((number & 0xffff) === kFailedToConnect
            ? "The chain's server could not be reached; your shop is as it was."
            : 'Error: ' + description);
}
// A step that fails after the page decided to cancel is part of stopping.
function control_Fail() {
    if (stopping) return Stopped();
    Say('The synchronisation failed' + (refused ? ' (' + refused + ')' : '') +
        '; your shop is as it was.');
    SetRunning(false);
}
function control_Cancel() { Stopped(); }
// The new data is in place. A step the host refused (an upload) does not stop the run, so
// it is said here.
function control_Done() {
    steps.forEach(function (step) {
        if (step.state !== 'failed') MarkDone(step);
    });
    Paint();
    Say(refused ? 'Your shop is up to date, except for ' + refused : 'Your shop is up to date.');
    SetRunning(false);
}

// Once the control has the cancel, no step of the run starts: the page says the run is
// stopping until the control's Cancel says it has. Before the run starts, the page holds
// the cancel itself, and does not start it.
function SendCancel() {
    control.async.CancelSyncronisation().then(function () {
        if (running && !said) Note('Stopping the synchronisation...');
    }, function (error) {
        Say('Error: ' + error.message);
    });
}
function Stop() {
    if (!running || stopping) return;
    stopping = true;
    if (started) SendCancel();
    else Note('Stopping the synchronisation...');
}

// A call that waits on the host runs without blocking the page, which goes on painting
// and answering Cancel meanwhile.
async function Synchronise(postcode) {
    stopping = false;
    started = false;
    refused = '';
    failedCall = false;
    Note('');
    var plan = [['catalogue', 'Catalogue']];
    if (basketId > 0) plan.push(['promotions', 'Your promotions']);
    plan.push(['upload', 'Your store']);
    Plan(plan);
    SetRunning(true);
    await control.async.ClearActions();
    await control.async.AddAction('catalogue', kReplace, 'Store/Products', '', false, false, true, '');
    if (basketId > 0)
        await control.async.AddAction('promotions', kDownload, 'Basket/BasketPromos',
                                      '[@BasketID=' + basketId + ']', false, false, true, '');
    await control.async.AddAction('upload', kUpload, 'CustomerPostcodeStore',
                                  "[@Postcode='" + postcode + "']", false, false, false, '');
    // The login stores the guest's store choice, which the run's upload sends: the run
    // starts only once the host has named the store, so a quick run cannot reach its
    // upload first, and a postcode no store serves starts none.
    Note('Finding the store that delivers to ' + postcode + '...');
    document.body.dataset.waiting = 'store';
    var guest;
    try {
        guest = await control.async.AuthenticateGuestOnServer(postcode);
    } finally {
        delete document.body.dataset.waiting;
    }
    if (stopping) return Stopped();
    if (failedCall) return SetRunning(false);  // the control's error has said why
    if (guest === '') {
        Say('Sorry, no store delivers to ' + postcode + ' yet.');
        return SetRunning(false);
    }
    Note('');
    await control.async.StartSyncronisation();
    // The run could not start, or has ended already; a cancel meanwhile has no event to
    // say it.
    if (failedCall || !running) return stopping ? Stopped() : SetRunning(false);
    started = true;
    if (stopping) SendCancel();
}

// ---- Another run, and the last one ----------------------------------------------------

var ready = false;      // the control has answered the page's first calls
var elsewhere = false;  // a run of another page (or browser) is under way
var stateSaid = '';     // what the page last said of the host's state
var ownRunEnding = false;  // this page's run has ended here, not yet at the host

function ControlState() {
    return fetch('/.control/state', { credentials: 'same-origin' }).then(function (reply) {
        return reply.json();
    });
}

// A run of another page keeps this page from starting one until it ends; a run whose page
// was left or reloaded was stopped by the host, which the page says. The page asks the
// host every second from its load on, so that a run started elsewhere while it is open is
// shown as well as one already going when it opened. It says what it sees only when that
// changes, so the outcome of its own run stays: an answer to a question asked while its
// run went on (the host may answer late) speaks of that run, and until the host has seen
// the run end it is not taken for another's.
function ShowState(state, askedWhileRunning) {
    if (running || askedWhileRunning) {
        stateSaid = '';
        ownRunEnding = true;
        return;
    }
    if (ownRunEnding && state.syncing) return;
    ownRunEnding = false;
    elsewhere = state.syncing;
    document.getElementById('start').disabled = !ready || elsewhere;
    var text = elsewhere ? 'Your shop is being updated: try again in a moment.'
             : state.stopped ? 'The last synchronisation was stopped before it finished; your shop is as it was.'
             : '';
    if (text === stateSaid) return;
    stateSaid = text;
    if (text) Say(text);
    else Note('');
}
function WatchState() {
    var asked = running;
    ControlState().then(function (state) {
        ShowState(state, asked);
    }, function () {
        // The host holds requests while it swaps a run's data in: the next look says.
    }).then(function () {
        setTimeout(WatchState, 1000);
    });
}

window.addEventListener('load', function () {
    document.getElementById('cancel').addEventListener('click', Stop);
    document.getElementById('sync').addEventListener('submit', function (e) {
        e.preventDefault();
        if (running || elsewhere) return;
        var postcode = document.getElementById('postcode').value.trim().toUpperCase();
        // The postcode becomes part of an object path and of the host's query.
        if (!/^[A-Z]{1,2}[0-9][0-9A-Z]? ?[0-9][A-Z]{2}$/.test(postcode)) {
            Say('Please give a postcode such as AB1 2XY.');
            return;
        }
        Synchronise(postcode).catch(function (error) {
            Say('Error: ' + error.message);
            SetRunning(false);
        });
    });
    WatchState();
    control.async.Init('shop').then(function () {
        return control.async.HasSoftwareUpdate();
    }).then(function (update) {
        document.getElementById('update').hidden = !update;
        ready = true;
        return ControlState().then(function (state) {
            ShowState(state, false);
        });
    }).catch(function (error) {
        Say('Error: ' + error.message);
    });
});
</script>
<% Foot(); %>
