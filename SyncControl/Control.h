// TidewellControl's behaviour: its state and settings, the action queue, the run loop
// (start, the next action, the poll, the finish) and its events, apart from the
// component plumbing (CTidewellControl.h).
//
// A run: StartSyncronisation copies the data folder to its sync copy and starts the
// first queued action; downloads and replacements run on the synchronisation
// component's worker and are polled on the container timer (UpdateStatus), whose
// progress becomes Message events; a complete action starts the next; past the last,
// the host's page serving is paused, the sync copy swapped into place, serving resumed,
// the browsers' caches emptied and Done raised. A failed action raises Fail and the
// next poll cancels: the transfer stops, the sync copies are deleted, Cancel is raised.
//
// Traced members open a call-stack frame "TidewellControl.<member>" and name each step
// before doing it; a member that traps errors reports them as its event, records them
// on the call stack, writes the trace to the sync log and closes its frame.
//
// Safeguards: after Fail the run neither moves on nor raises Done; StartSyncronisation
// drops a cancel request left from an earlier run; a trapped error closes its frame
// (left open, 200 errors would fill the call stack and every later member would fail);
// ports go to 65535; an action of an unknown direction fails the run;
// a control destroyed while its run is open (the page was left or reloaded) cancels the
// run as Cancel would, without the event, so no sync copy outlives it.
//
// Thread-safety: none. Everything runs on the thread that created the control, which
// runs a message loop (the timer and the component's progress wait dispatch on it).
// Events call the page synchronously and may call back into the control.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Basic/Value.h"
#include "SyncControl/ContainerTimer.h"
#include "SyncControl/Helpers.h"
#include "SyncControl/ITidewellControl.h"
#include "SyncControl/PageSettings.h"
#include "SyncControl/Settings.h"

namespace Brenmoor::SyncControl {

// Where the control's events go: the component's connection point.
class EventSink {
public:
    // Raises event `id` with its parameters first to last.
    virtual void Raise(DISPID id, std::vector<Platform::Basic::Value> args) = 0;
    // A reference that keeps the control alive while a timer tick runs (a page may
    // release it from an event).
    virtual Platform::ComPtr<IUnknown> KeepAlive() = 0;

protected:
    ~EventSink() = default;
};

class Control {
public:
    // Creation: the helpers, the first log line, the label, the purge of old logs.
    explicit Control(EventSink& events);
    // Termination: a log line, then the helpers released.
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // ---- Members -------------------------------------------------------------
    void Init(const std::u16string& application);
    void ClearActions();
    void AddAction(CW_Action action);
    SHORT ActionCount() const { return last_; }
    void StartSyncronisation();
    void CancelSyncronisation() { cancel_ = true; }
    bool IsOnline();

    // ---- Host queries (HostQueries.cc) and further members (Members.cc) -------
    std::u16string AuthenticateGuestOnServer(const std::u16string& postcode);
    std::u16string AuthenticateUserOnServer(const std::u16string& loginId,
                                            const std::u16string& password, bool secure);
    bool HasRemoteData(const std::u16string& object, const std::u16string& xpath, bool collection);
    bool UpdateServerLastAddressID(const std::u16string& sessionGuid, LONG lastAddressId);
    std::u16string GetSetting(const std::u16string& name, const Platform::Basic::Value& fallback);
    std::u16string GetM5Setting(const std::u16string& name, const Platform::Basic::Value& fallback);
    // Writes the value of the page's application, whatever application Init was given,
    // and only First_Run (PageSettings.h); refused while the host has named none.
    void SetSetting(const std::u16string& name, const std::u16string& value);
    // Refuses every name: pages write no product value (PageSettings.h).
    [[noreturn]] void SetM5Setting(const std::u16string& name, LONG value);
    bool Connect();
    bool IsModemOnline();
    bool Disconnect();
    bool CheckChecksum(const std::u16string& object, const std::u16string& checksum,
                       const std::u16string& xpath);
    bool HasLocalData(const std::u16string& object, const std::u16string& xpath, bool collection);
    bool HasSoftwareUpdate();
    bool CloseZORRuntime();

    // ---- Host side -----------------------------------------------------------
    // The application of the page the control serves, as the host tells it.
    void SetPageApplication(std::u16string application) {
        pageApplication_ = std::move(application);
    }
    const std::u16string& Caption() const { return caption_; }
    bool Initialised() const { return initialised_; }
    // True while a poll runs (the component's progress wait dispatches other work).
    bool Polling() const { return polling_; }
    // True while a run goes on: its timer is set or a poll runs. Once it is false, nothing
    // of the run can follow.
    bool Running() const { return timer_.Enabled() || polling_; }
    const Settings& CurrentSettings() const { return settings_; }

private:
    // Runs a traced member: opens its frame, runs `body`, closes the frame. An error
    // goes to `onError` (the member's own handling), is recorded and traced, and the
    // frame is closed.
    void Trap(std::u16string_view member, const std::vector<std::u16string>& params,
              const std::function<void()>& body,
              const std::function<void(const Platform::Basic::Error&)>& onError);
    // Raises the string table's error `code` from `member`.
    [[noreturn]] static void RaiseOwn(LONG code, std::u16string_view member);
    // Raises 1012 from `member` with `refusal`'s text, and a warning in the event log,
    // for a page's write of `value` to the setting `name` (PageSettings.h).
    [[noreturn]] void RefuseSetting(std::u16string_view member, const std::u16string& name,
                                    const std::u16string& value,
                                    const SettingRefusal& refusal) const;
    void RaiseError(const Platform::Basic::Error& error);
    void Create();
    // A timer tick: the poll, with the control kept alive and marked as polling.
    void Tick();
    void LoadSettings(Settings& loaded);

    // ---- Run loop (RunLoop.cc) -----------------------------------------------
    void SyncroniseNext();
    void StartTransfer(const CW_Action& action);
    void UpdateStatus();
    void PollDownload(const CW_Action& action);
    bool PollMessages(IProgress& progress, const CW_Action& action);
    void FinishAction(const CW_Action& action);
    void FinishSyncronisation();
    // Stops the component's operation, waits for it to end and deletes the sync copies.
    void RollBack();
    bool PostZORRuntime(LONG message);
    CW_Action GetCurrentAction() const;
    void ResetMessages();
    static bool MessageChanged(IProgressMessage& item, const CW_Message& slot);
    // The media folder an action names, after stepping through the media test.
    std::optional<std::u16string> MediaFolder(const CW_Action& action);

    // ---- Host queries and the upload (HostQueries.cc, Upload.cc) ----------------
    // Runs a traced query member: its frame, and on an error the Error event.
    void TrapQuery(std::u16string_view member, const std::vector<std::u16string>& params,
                   const std::function<void()>& body);
    // The reply document of a query, or 1001 from `member`.
    Platform::ComPtr<IDispatch> Query(std::u16string_view member, const std::u16string& url);
    // The reply's root element, and an attribute of it; 1002 from `member` when missing.
    static Platform::ComPtr<IDispatch> ReplyRoot(std::u16string_view member, IDispatch* reply);
    static std::u16string Required(std::u16string_view member, IDispatch* root,
                                   std::u16string_view name);
    void StartUpload(const CW_Action& action);
    void PollUpload(const CW_Action& action);

    EventSink& events_;
    Helpers helpers_;
    ContainerTimer timer_;
    Platform::ComPtr<IDispatch> uploadRequest_;
    std::u16string application_;                     // as Init was given it
    std::optional<std::u16string> pageApplication_;  // the page's, as the host named it
    std::u16string caption_;
    Settings settings_;
    bool initialised_ = false;
    bool cancel_ = false;
    bool paused_ = false;
    bool polling_ = false;
    bool runOpen_ = false;  // from the copy at the start until the swap or the rollback
    std::vector<CW_Action> queue_;
    SHORT last_ = -1;
    SHORT current_ = -1;
    SHORT nextMessage_ = 1;
    std::array<CW_Message, 4> slots_{};
    std::u16string sessionGuid_;
};

}  // namespace Brenmoor::SyncControl
