/*
 * Creates the control's helper components, loads its settings, keeps the queue of actions and
 * opens a synchronisation run. Init must succeed before settings are in force; the queue is then
 * cleared and filled, and StartSyncronisation opens the session and takes the first step, with the
 * timer's ticks polling afterwards. Init and the start run inside Trap, which turns failures into
 * Error events, while the queue members and IsOnline let errors through to their caller. The
 * helpers, the queue indices and the open-run flag are shared by these steps and by the
 * destructor, which rolls back a run left open.
 */
#include "SyncControl/Control.h"

#include <new>

#include "FileRegManager/Components.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Com/ComCall.h"

namespace Brenmoor::SyncControl {

using Platform::Basic::Call;
using Platform::Basic::Error;
using Platform::Basic::Value;

namespace {

// CStr raises an error for Null, so Null is turned into empty text first.
std::u16string TextOf(const Value& value) {
    return value.IsNull() ? std::u16string() : Platform::Basic::CStr(value);
}

// A code without an entry gives empty text, not an error.
const char16_t* StringTableText(LONG code) {
    switch (code) {
        case kFailedToConnect:
            return u"Failed to connect to server.";
        case kInvalidServerResponse:
            return u"Invalid server response";
        case kControlNotInitialised:
            return u"Control not initialised.";
        case kFailedToParseXml:
            return u"Failed to parse XML.";
    }
    return u"";
}

}  // namespace

// Runs a body under a call-stack frame and hands its failure to onError. Out of memory is first
// made into an Error; other exception types pass through. Whatever onError or the recording throws
// also leaves this function, which is why Tick has a catch of its own.
void Control::Trap(std::u16string_view member, const std::vector<std::u16string>& params,
                   const std::function<void()>& body,
                   const std::function<void(const Error&)>& onError) {
    // Tells whether a frame is still on the stack when something fails: false if Push itself
    // failed, true while the body runs, and false again before Pop, so that a failing Pop is not
    // repeated below.
    bool open = false;
    std::optional<Error> failure;
    try {
        helpers_.Push(u"TidewellControl." + std::u16string(member), params);
        open = true;
        body();
        open = false;
        helpers_.Pop();
    } catch (const std::bad_alloc&) {
        failure.emplace(Platform::Basic::kOutOfMemory,
                        u"TidewellControl." + std::u16string(member));
    } catch (const Error& error) {
        // Copied so that the handling can run after the catch block, where the caught object no
        // longer exists.
        failure = error;
    }
    if (!failure) return;
    // The event goes out before the error is recorded, and the frame is popped last, so the trace
    // still sees the member that failed.
    onError(*failure);
    helpers_.RecordAndTrace(member, *failure);
    if (open) helpers_.Pop();  // a frame left open stays: the call stack holds 200
}

// An uninitialised control is reported under the number of an invalid server response but with its
// own text, "Control not initialised.", so the two can be told apart only by the description.
void Control::RaiseOwn(LONG code, std::u16string_view member) {
    const LONG number = Platform::Basic::ObjectError(
        code == kControlNotInitialised ? kInvalidServerResponse : code);
    throw Error(number, u"TidewellControl." + std::u16string(member), StringTableText(code));
}

void Control::RaiseError(const Error& error) {
    events_.Raise(DISPID_Error,
                  {Value(error.Number()), Value(error.Source()), Value(error.Description())});
}

// ---- Creation and termination -------------------------------------------------

Control::Control(EventSink& events) : events_(events), timer_([this] { Tick(); }) {
    // An Error during creation does not leave the constructor: the object then exists with the
    // helpers made so far. The log is one of those helpers, so its presence is checked before the
    // failure is written.
    try {
        Create();
    } catch (const Error& e) {
        if (helpers_.HasLog()) {
            helpers_.Log(u"UserControl_Initialize",
                         u"Failed to initialize TidewellControl.ocx: Error[" + Decimal(e.Number()) +
                             u"]" + e.Source() + u" --> " + e.Description());
        }
    }
}

// `alive` is declared before all else so that it is let go last. If a handler drops the page's
// last reference, the control still exists when polling_ is reset below.
void Control::Tick() {
    const auto alive = events_.KeepAlive();  // an event may make the page release it
    polling_ = true;
    try {
        UpdateStatus();
    } catch (const std::exception&) {
        // Only the error handling itself can fail here (a helper that could not be
        // created); a timer tick has no caller to tell, and the timer stays off.
    }
    polling_ = false;
}

// The log is made first so that a failure in a later step can be written to it. A failing step
// skips the rest, the caption and the purge included.
void Control::Create() {
    helpers_.CreateLog();
    helpers_.CreateSynchronise();
    helpers_.CreateSyncFiles();
    helpers_.CreateCallStack();
    helpers_.Log(u"UserControl_Initialize", u"TidewellControl.ocx Initialized");
    caption_ = u"TidewellControl V" + Decimal(kVersionMajor) + u"." + Decimal(kVersionMinor);
    helpers_.Purge();
}

Control::~Control() {
    // Stopped before anything is released, so no later tick can reach a control being torn down.
    timer_.SetEnabled(false);
    // Set only once a session was opened, so a control that never started, or whose start failed
    // before that, has nothing to roll back.
    if (runOpen_) {
        Trap(
            u"UserControl_Terminate", {},
            [&] {
                helpers_.Log(u"UserControl_Terminate",
                             u"Syncronisation stopped: the control was released");
                RollBack();
            },
            [](const Error&) {});
    }
    try {
        // The log may be missing if creation failed. It is released only after this last entry.
        if (helpers_.HasLog())
            helpers_.Log(u"UserControl_Terminate", u"TidewellControl.ocx Terminated");
    } catch (const Error&) {
        // The log never fails; a destructor lets nothing out either way.
    }
    helpers_.ReleaseSynchronise();
    helpers_.ReleaseLog();
    helpers_.ReleaseSyncFiles();
    uploadRequest_ = nullptr;
    helpers_.ReleaseCallStack();
}

// ---- Init -----------------------------------------------------------------------

void Control::Init(const std::u16string& application) {
    Trap(
        u"Init", {application},
        [&] {
            // Set before loading because LoadSettings reads the registry values under this name.
            application_ = application;
            Settings loaded;
            LoadSettings(loaded);
            helpers_.Step(u"Initantiate XMLHTTP Object");
            // Created from the freshly loaded class name while settings_ is still untouched; if
            // that class cannot be created, the earlier settings and request object stay in use.
            Platform::ComPtr<IDispatch> request =
                Platform::Basic::CreateObject(loaded.MSXMLHTTP_ProgID);
            helpers_.Step(u"Check FirstRun");
            // From here the new settings and request object replace the old ones together.
            settings_ = std::move(loaded);
            uploadRequest_ = std::move(request);
            if (settings_.First_Run) events_.Raise(DISPID_FirstRun, {});
            // Reached only when all steps passed. With "HostPort" set to "70000" a first Init ends
            // in an Error event, and a following AuthenticateGuestOnServer reports the control as
            // not initialised.
            initialised_ = true;
        },
        [&](const Error& e) { RaiseError(e); });
}

// The steps of Init that read the settings; the control takes them only when all
// were read, so a failed Init leaves the settings in force before it.
void Control::LoadSettings(Settings& s) {
    helpers_.Step(u"Instantiate RegHandler Object");
    const auto reg = CreateByClass<IDispatch>(FileRegManager::CLSID_ClsRegHandler);
    // Reads one value of the current application as text, with the fallback passed along for the
    // component to apply. Numbers and flags also come back as text and are converted by PortValue,
    // BoolValue and IntervalValue.
    const auto app = [&](const char16_t* name, const Value& fallback) {
        return TextOf(Call(reg.Get(), u"LoadApplicationRegValue",
                           {Value(application_), Value(name), fallback}));
    };
    const auto product = [&](const char16_t* name, const std::u16string& fallback) {
        return TextOf(Call(reg.Get(), u"LoadMarlo5RootValue", {Value(name), Value(fallback)}));
    };
    helpers_.Step(u"Initialise SyncHandler Object");
    helpers_.InitSyncFiles(application_);
    helpers_.Step(u"Load Tidewell Settings from Registry");
    s.HostServer = app(u"HostServer", Value(u""));
    s.HostPort = PortValue(u"HostPort", app(u"HostPort", Value(LONG{80})));
    s.HostPortSecure = PortValue(u"HostPortSecure", app(u"HostPortSecure", Value(LONG{433})));
    s.HostApplication = app(u"HostApplication", Value(u""));
    s.LoginApplication = app(u"LoginApplication", Value(u""));
    s.First_Run = BoolValue(u"First_Run", app(u"First_Run", Value(false)));
    // Goes straight to the shared component, not into `s`, so it remains there even if a later
    // step of this Init fails; StartSyncronisation puts the host in force again.
    Platform::Basic::CheckCall(
        helpers_.Sync().put_HostServer(Platform::OwnedBstr(s.HostServer).Get()));
    s.Application_Install_Directory = app(u"Application_Install_Directory", Value(u""));
    s.ChecksumApplication = app(u"ChecksumApplication", Value(u""));
    helpers_.Step(u"Load Revision Settings from registry");
    s.Client_Revision_Schema = app(u"Client_Revision_Schema", Value(u""));
    s.Server_Revision_Schema = app(u"Server_Revision_Schema", Value(u""));
    // The interval is in milliseconds, 100 if none is stored.
    s.Update_Poll_Interval =
        IntervalValue(u"Update_Poll_Interval", app(u"Update_Poll_Interval", Value(SHORT{100})));
    helpers_.Step(u"Load MSXML Version Settings from registry");
    // The field's present value serves as the fallback, so the default from Settings stays when
    // the registry has none.
    s.MSXML_ProgID = product(u"MSXML_ProgID", s.MSXML_ProgID);
    s.MSXMLHTTP_ProgID = product(u"MSXMLHTTP_ProgID", s.MSXMLHTTP_ProgID);
}

// ---- The queue ----------------------------------------------------------------

void Control::ClearActions() {
    helpers_.Log(u"ClearActions", u"Called");
    // One blank entry remains although the queue is empty; last_ at -1 says so, not the size. The
    // first AddAction overwrites that blank.
    queue_.assign(1, CW_Action{});
    last_ = -1;
    current_ = -1;
    helpers_.Log(u"ClearActions", u"Actions cleared");
}

void Control::AddAction(CW_Action action) {
    helpers_.Log(u"AddAction", u"Adding " + action.ID + u" Action");
    // Indices stop at 32767, the largest signed 16-bit value. The overflow is raised before last_
    // or the queue changes, so a refused action leaves both as they were.
    if (last_ == 32767) Platform::Basic::Raise(Platform::Basic::kOverflow);
    ++last_;
    // last_ is the index of the newest action, so the size is one more: the third action gets
    // index 2 in a queue of 3.
    queue_.resize(static_cast<size_t>(last_) + 1);
    // Copied because the move on the next line may empty the action's ID, which the log entry
    // after it still needs.
    const std::u16string id = action.ID;
    queue_[static_cast<size_t>(last_)] = std::move(action);
    helpers_.Log(u"TidewellControl.AddAction", id + u" Action Added");
}

// ---- Start, online ----------------------------------------------------------------

void Control::StartSyncronisation() {
    Trap(
        u"StartSyncronisation", {},
        [&] {
            cancel_ = false;  // a request left from an earlier run is not this run's
            helpers_.Step(u"Set timer");
            // Sets only the period; a timer that is not enabled does not begin to tick by this.
            timer_.SetInterval(settings_.Update_Poll_Interval);
            helpers_.Step(u"Set Tidewell");
            ISynchronise& sync = helpers_.Sync();
            // Repeated from settings_ because a failed Init may have left another host in the
            // component.
            Platform::Basic::CheckCall(
                sync.put_HostServer(Platform::OwnedBstr(settings_.HostServer).Get()));
            Platform::Basic::CheckCall(
                sync.put_HostApplication(Platform::OwnedBstr(settings_.HostApplication).Get()));
            helpers_.Step(u"Open Syncronisation session");
            helpers_.OpenSync(u"Data");
            // Set directly after the session opened, so that from now on releasing the control
            // rolls it back.
            runOpen_ = true;
            helpers_.Log(u"StartSyncronisation", u"Revision Sync Opened");
            helpers_.Log(u"StartSyncronisation", u"Syncronisation session opened successfully");
            helpers_.Step(u"Syncronise");
            // Takes the first step within this call. With an empty queue the run can already end
            // here, its Done raised before the call returns.
            SyncroniseNext();
        },
        [&](const Error& e) { RaiseError(e); });
}

bool Control::IsOnline() {
    helpers_.Log(u"IsOnline", u"Check");
    // The component probes the host on its port, which the last transfer may have left at
    // the secure one.
    Platform::Basic::CheckCall(helpers_.Sync().put_HostPort(settings_.HostPort));
    // Compared with VARIANT_FALSE below because a COM true is -1, not 1.
    VARIANT_BOOL online = VARIANT_FALSE;
    Platform::Basic::CheckCall(helpers_.Sync().get_IsOnline(&online));
    const bool result = online != VARIANT_FALSE;
    helpers_.Log(u"IsOnline",
                 u"IsOnline Check value " + std::u16string(result ? u"True" : u"False"));
    return result;
}

}  // namespace Brenmoor::SyncControl
