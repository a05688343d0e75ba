// The run loop: the next action, the poll of the running one, the finish of a run.
#include <chrono>

#include "BrowserCleaner/IClean.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Com/Variant.h"
#include "SyncControl/Control.h"
#include "SyncControl/HostWindow.h"

namespace Brenmoor::SyncControl {

using Platform::Basic::CheckCall;
using Platform::Basic::Error;
using Platform::Basic::Value;

namespace {

// How long a poll lets the component wait for news (in its 100 ms steps).
constexpr SHORT kProgressWait = 2000;
// How long a cancellation waits for the component's operation to end: its worker may still
// be writing into the sync copy that the rollback deletes.
constexpr auto kCancelWait = std::chrono::seconds(30);
constexpr SHORT kCancelStep = 100;

// Waits until the component is no longer busy, in its own progress waits: they keep the
// thread's messages flowing, which the operation may need in order to end.
void WaitUntilIdle(ISynchronise& sync) {
    const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
    LONG busy = 0;
    while (SUCCEEDED(sync.get_IsBusy(&busy)) && busy != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        Platform::ComPtr<IProgress> progress;
        CheckCall(
            sync.get_Progress(Value(kCancelStep).Variant(), progress.ReleaseAndGetAddressOf()));
    }
}

// Every occurrence of `part` removed, exact case.
std::u16string Without(std::u16string text, std::u16string_view part) {
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

std::u16string LowerAscii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

SHORT Increment(SHORT n) {
    if (n == 32767) Platform::Basic::Raise(Platform::Basic::kOverflow);
    return static_cast<SHORT>(n + 1);
}

LONG Number(IProgressMessage& item, HRESULT (IProgressMessage::*get)(LONG*)) {
    LONG value = 0;
    CheckCall((item.*get)(&value));
    return value;
}

std::u16string Text(IProgressMessage& item, HRESULT (IProgressMessage::*get)(BSTR*)) {
    BSTR text = nullptr;
    const HRESULT hr = (item.*get)(&text);
    std::u16string result(text ? text : u"", SysStringLen(text));
    SysFreeString(text);
    CheckCall(hr);
    return result;
}

Platform::ComPtr<IProgressMessage> Item(IProgress& progress, LONG index) {
    VARIANT at, item;
    VariantInit(&at);
    VariantInit(&item);
    at.vt = VT_I4;
    at.lVal = index;
    CheckCall(progress.get_Item(at, &item));
    Value held = Value::Take(item);
    Platform::ComPtr<IProgressMessage> message;
    IDispatch* object = Platform::Basic::ObjectOf(held);
    if (FAILED(object->QueryInterface(IID_IProgressMessage, message.ReleaseAndGetVoidAddress())))
        Platform::Basic::Raise(Platform::Basic::kTypeMismatch);
    return message;
}

// The text of a step's Message event: its action, and for a failed step the reason, the
// first line of its error description (the package's message or the request's failure;
// the rest is the trace), cut short when a server's error page is long.
std::u16string StepText(const CW_Message& slot) {
    constexpr std::size_t kMaxReason = 300;
    if (slot.Status != failed) return slot.Action;
    std::u16string reason =
        slot.ErrorDescription.substr(0, slot.ErrorDescription.find_first_of(u"\r\n"));
    if (reason.empty()) return slot.Action;
    if (reason.size() > kMaxReason) reason = reason.substr(0, kMaxReason) + u"...";
    return slot.Action + u": " + reason;
}

}  // namespace

// ---- The next action ---------------------------------------------------------------

void Control::SyncroniseNext() {
    Trap(
        u"SyncroniseNext", {},
        [&] {
            helpers_.Step(u"Increment Action Counter");
            current_ = Increment(current_);
            helpers_.Step(u"Check for end of actions");
            if (current_ > last_) {
                helpers_.Step(u"Stop timer");
                timer_.SetEnabled(false);
                helpers_.Step(u"Finish Syncronisation");
                FinishSyncronisation();
                return;
            }
            helpers_.Step(u"Check online status");
            if (!IsOnline()) RaiseOwn(kFailedToConnect, u"SyncroniseNext");
            helpers_.Step(u"Reset Progress and messages");
            CheckCall(helpers_.Sync().ProgressReset());
            nextMessage_ = 1;
            ResetMessages();
            helpers_.Step(u"Get Current Action");
            const CW_Action action = GetCurrentAction();
            if (const auto folder = MediaFolder(action)) {
                helpers_.Step(u"OpenSync for media " + *folder);
                helpers_.OpenSync(*folder);
                helpers_.Step(u"OpenSync for media " + *folder + u" successful");
            }
            helpers_.Step(u"Check Sync Direction");
            StartTransfer(action);
        },
        [&](const Error&) {
            if (paused_) PostZORRuntime(kResumeMessage);
            helpers_.CancelSync();
            runOpen_ = false;
            events_.Raise(DISPID_Fail, {});
        });
}

void Control::StartTransfer(const CW_Action& action) {
    const bool replace = action.Direction == Direction_InReplace;
    if (action.Direction == Direction_Out) return StartUpload(action);
    if (action.Direction != Direction_In && !replace) {
        // Left alone, such a run would hang with no event; it fails instead.
        throw Error(
            Platform::Basic::kInvalidProcedureCall, u"TidewellControl.SyncroniseNext",
            u"Action '" + action.ID + u"' has an unknown direction " + Decimal(action.Direction));
    }
    ISynchronise& sync = helpers_.Sync();
    helpers_.Step(u"Set Port");
    CheckCall(sync.put_HostPort(settings_.Port(action.IsSecure)));
    helpers_.Log(u"SyncroniseNext", replace ? u"SyncReplacing '" + action.ZORObject + u"'"
                                            : u"Syncronising '" + action.ZORObject + u"' ");
    helpers_.Step(replace ? u"Start ReplaceFromServer" : u"Start SyncFromServer");
    const Platform::OwnedBstr client(settings_.Client_Revision_Schema),
        server(settings_.Server_Revision_Schema), object(action.ZORObject), xpath(action.XPath);
    const auto flag = [](bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; };
    const auto start = replace ? &ISynchronise::ReplaceFromServer : &ISynchronise::SyncFromServer;
    CheckCall((sync.*start)(client.Get(), server.Get(), object.Get(), flag(action.IsCollection),
                            xpath.Get(), flag(action.IsDeep), VARIANT_FALSE,
                            flag(action.IsSecure)));
    timer_.SetEnabled(true);
}

CW_Action Control::GetCurrentAction() const {
    if (current_ < 0 || static_cast<size_t>(current_) >= queue_.size())
        Platform::Basic::Raise(Platform::Basic::kSubscriptOutOfRange);
    return queue_[static_cast<size_t>(current_)];
}

void Control::ResetMessages() { slots_.fill(CW_Message{}); }

std::optional<std::u16string> Control::MediaFolder(const CW_Action& action) {
    const std::u16string name = Without(action.ZORObject, u"/Revisions");
    helpers_.Step(u"Check for media Action [" + name + u"]");
    const bool media = LowerAscii(name.substr(0, 5)) == u"media";
    helpers_.Step(u"Check for media Action [" + name + u"] value " + (media ? u"True" : u"False"));
    if (!media) return std::nullopt;
    return LowerAscii(name.substr(5));
}

// ---- The poll -----------------------------------------------------------------------

void Control::UpdateStatus() {
    Trap(
        u"UpdateStatus", {},
        [&] {
            timer_.SetEnabled(false);
            helpers_.Step(u"Check for cancel request");
            if (cancel_) {
                RollBack();
                cancel_ = false;
                events_.Raise(DISPID_Cancel, {});
                return;
            }
            helpers_.Step(u"Check Action not incremented above max action");
            if (current_ > last_) return;
            helpers_.Step(u"Get current action");
            const CW_Action action = GetCurrentAction();
            helpers_.Step(u"Check direction");
            if (action.Direction == Direction_Out) return PollUpload(action);
            PollDownload(action);
        },
        [&](const Error&) {
            if (paused_) PostZORRuntime(kResumeMessage);
            events_.Raise(DISPID_Fail, {});
        });
}

void Control::RollBack() {
    helpers_.Step(u"Cancel current operation");
    CheckCall(helpers_.Sync().Cancel());
    WaitUntilIdle(helpers_.Sync());
    helpers_.Step(u"Rollback data file");
    helpers_.CancelSync();
    runOpen_ = false;
}

void Control::PollDownload(const CW_Action& action) {
    helpers_.Step(u"Instantiate Progress and Message objects");
    helpers_.Step(u"Get Progress reference");
    Platform::ComPtr<IProgress> progress;
    CheckCall(helpers_.Sync().get_Progress(Value(kProgressWait).Variant(),
                                           progress.ReleaseAndGetAddressOf()));
    helpers_.Step(u"Loop busy messages");
    const bool failed = PollMessages(*progress, action);
    progress = nullptr;
    helpers_.Step(u"Check Action is complete");
    const CW_Message& last = slots_[3];
    // After a failure the run stops here: the next tick carries out the cancellation
    // (moving on to the next action could raise Done after Fail).
    if (failed || last.ActionCode != saving || last.Status != Done) {
        timer_.SetEnabled(true);
        return;
    }
    FinishAction(action);
}

// Turns the messages not yet seen as done into Message events; true when one failed.
bool Control::PollMessages(IProgress& progress, const CW_Action& action) {
    INT count = 0;
    CheckCall(progress.get_Count(&count));
    bool failedAny = false;
    for (LONG i = nextMessage_; i <= count; ++i) {
        const auto item = Item(progress, i);
        const LONG status = Number(*item, &IProgressMessage::get_Status);
        // The component reports at most four steps; a fifth has no slot.
        if (i > static_cast<LONG>(slots_.size()))
            Platform::Basic::Raise(Platform::Basic::kSubscriptOutOfRange);
        CW_Message& slot = slots_[static_cast<size_t>(i - 1)];
        bool raise = true;
        if (slot.ActionCode != None) {
            helpers_.Step(u"Check message changed");
            raise = MessageChanged(*item, slot);
            if (raise) helpers_.Step(u"Update message");
        } else {
            helpers_.Step(u"Add new message");
            slot.Action = Text(*item, &IProgressMessage::get_Action);
            slot.ActionCode = Number(*item, &IProgressMessage::get_ActionCode);
        }
        if (raise) {
            slot.Bytes = Number(*item, &IProgressMessage::get_Bytes);
            slot.TotalBytes = Number(*item, &IProgressMessage::get_TotalBytes);
            slot.Percent = Number(*item, &IProgressMessage::get_Percent);
            slot.Status = Number(*item, &IProgressMessage::get_Status);
            slot.ErrorCode = Number(*item, &IProgressMessage::get_ErrorCode);
            slot.ErrorDescription = Text(*item, &IProgressMessage::get_ErrorDescription);
            helpers_.Step(u"Raise message to container");
            events_.Raise(DISPID_Message,
                          {Value(action.ID), Value(status), Value(slot.ActionCode),
                           Value(StepText(slot)), Value(Platform::Basic::CInt(Value(slot.Percent))),
                           Value(slot.Bytes), Value(slot.TotalBytes)});
            if (slot.Status == failed) {
                helpers_.Log(u"TidewellControl.UpdateStatus",
                             u"Syncronisation of package '" + slot.Action + u"' failed. Error[" +
                                 Decimal(slot.ErrorCode) + u"]: " + slot.ErrorDescription);
                CancelSyncronisation();
                events_.Raise(DISPID_Fail, {});
                failedAny = true;
            }
        }
        if (status == Done) nextMessage_ = Increment(nextMessage_);
    }
    return failedAny;
}

bool Control::MessageChanged(IProgressMessage& item, const CW_Message& slot) {
    return Number(item, &IProgressMessage::get_Percent) != slot.Percent ||
           Number(item, &IProgressMessage::get_Status) != slot.Status;
}

// A complete action: its checksum, the swap of its media folder, then the next action.
void Control::FinishAction(const CW_Action& action) {
    if (!action.Checksum.empty()) {
        const size_t slash = action.ZORObject.find(u'/');
        // The checksum object belongs to a collection's parent; a name without one is
        // an invalid argument, as it always was.
        if (slash == std::u16string::npos)
            Platform::Basic::Raise(Platform::Basic::kInvalidProcedureCall,
                                   u"TidewellControl.UpdateStatus");
        CheckChecksum(action.ZORObject.substr(0, slash), action.Checksum, action.XPath);
    }
    if (const auto folder = MediaFolder(action)) {
        helpers_.Step(u"CloseSync for media " + *folder);
        PostZORRuntime(kPauseMessage);
        helpers_.CloseSync(*folder);
        PostZORRuntime(kResumeMessage);
        helpers_.Step(u"CloseSync for media " + *folder + u" successful");
    }
    SyncroniseNext();
}

// ---- The finish ----------------------------------------------------------------------

void Control::FinishSyncronisation() {
    Trap(
        u"FinishSyncronisation", {},
        [&] {
            helpers_.Step(u"Close syncronisation session");
            PostZORRuntime(kPauseMessage);
            helpers_.CloseSync(u"Data");
            runOpen_ = false;
            PostZORRuntime(kResumeMessage);
            helpers_.Log(u"FinishSyncronisation", u"Revision Sync Closed");
            helpers_.Log(u"FinishSyncronisation", u"Browser clean started");
            helpers_.Step(u"Clean browser");
            const auto clean = CreateByClass<IClean>(CLSID_Clean);
            CheckCall(clean->TempFiles(Platform::OwnedBstr(application_).Get()));
            helpers_.Log(u"FinishSyncronisation", u"Browser clean successfull");
            helpers_.Log(u"FinishSyncronisation", u"Syncronisation session closed successfully");
            events_.Raise(DISPID_Done, {});
        },
        [&](const Error& e) {
            if (paused_) PostZORRuntime(kResumeMessage);
            RaiseError(e);
        });
}

bool Control::PostZORRuntime(LONG message) {
    helpers_.Log(u"PostZORRuntime", u"Called With MessageID " + Decimal(message));
    if (message == kPauseMessage) paused_ = true;
    if (message == kResumeMessage) paused_ = false;
    const LONG posted = PostToRuntimeHost(static_cast<UINT>(message));
    helpers_.Log(u"PostZORRuntime",
                 u"Message " + Decimal(message) + u" Posted with return value " + Decimal(posted));
    return posted == 1;
}

}  // namespace Brenmoor::SyncControl
