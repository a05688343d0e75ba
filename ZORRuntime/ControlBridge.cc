/*
 * Lets the host's pages drive sync controls over HTTP. Serve takes the requests below the control
 * root, drops expired controls and hands the rest to Route, which checks the caller before it
 * creates, calls, streams or releases a control. Each control lives in an Instance, found by a
 * random id, and its sink passes events either to the call in progress or to a queue that the page
 * reads as a stream. A timer repeats the expiry between requests. Clearing or destroying the
 * bridge lets go of its controls and stops the timer.
 */
#include "ZORRuntime/ControlBridge.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/Base/Random.h"
#include "Platform/Basic/Error.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Script/ScriptText.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/RequestOrigin.h"
#include "Tidewell/TidewellControlIds.h"
#include "ZORRuntime/ControlJson.h"
#include "ZORRuntime/ControlShim.h"

namespace Brenmoor::ZORRuntime {

using nlohmann::json;
using Platform::ComPtr;
using Platform::OwnedBstr;
using Platform::Basic::Value;

namespace {

// The closing slash is part of the match and is cut off with it: "/.control/new" reaches Route as
// "new".
constexpr std::string_view kRoot = "/.control/";

// The header's value; nothing when the request has none.
std::optional<std::string> FindHeader(IRequest* request, const char16_t* name) {
    // Only S_OK counts as present, so a header that is there but empty stays distinct from one
    // that is absent.
    OwnedBstr value;
    return request->get_Header(OwnedBstr(name).Get(), value.Out()) == S_OK
               ? std::optional<std::string>(Platform::WideToUtf8(value.Text()))
               : std::nullopt;
}

std::string Header(IRequest* request, const char16_t* name) {
    return FindHeader(request, name).value_or("");
}

// Whether a page of another origin made the request (RequestOrigin.h).
bool FromElsewhere(IRequest* request) {
    // Both stay optional so that the origin check can tell a missing header from an empty one;
    // Host is passed as plain text.
    const std::optional<std::string> origin = FindHeader(request, u"Origin");
    const std::optional<std::string> site = FindHeader(request, u"Sec-Fetch-Site");
    return Platform::FromAnotherOrigin(origin, site, Header(request, u"Host"));
}

void Write(IResponse* response, int code, std::string_view body, const char16_t* type) {
    response->put_Code(static_cast<SHORT>(code));
    response->AddHeader(OwnedBstr(u"Content-Type").Get(), OwnedBstr(type).Get());
    response->AddHeader(OwnedBstr(u"Cache-Control").Get(), OwnedBstr(u"no-store").Get());
    response->WriteMemBytes(reinterpret_cast<const BYTE*>(body.data()),
                            static_cast<LONG>(body.size()));
    response->put_CancelDefaultProcessing(VARIANT_TRUE);
}

void Reply(IResponse* response, int code, const json& body) {
    Write(response, code, body.dump(), u"application/json; charset=utf-8");
}

// Uses the same three error fields as a failed control call, so the page can read both alike. The
// difference is the status: a refusal has its own code, while an error raised by the control comes
// with 200.
void Refuse(IResponse* response, int code, const std::string& why) {
    Reply(response, code, {{"error", {{"number", 0}, {"source", ""}, {"description", why}}}});
}

// Whether `cookies` (a Cookie header) holds name=value. Every cookie of that name counts:
// a page of the same site may set one of its own for a longer path, which the browser then
// sends first. Each is compared in constant time so the token cannot be guessed byte by
// byte.
bool HoldsCookie(const std::string& cookies, const std::string& name, const std::string& value) {
    // The comparison stands left of the "||", so it still runs for later cookies of that name
    // after one has matched.
    bool held = false;
    for (const auto& [key, given] : Platform::ParseCookieHeader(cookies))
        held = (key == name && Platform::SameSecret(given, value)) || held;
    return held;
}

// Sends a call's events to `events` while it runs (calls may nest: a control can
// pump messages).
class CallEvents {
public:
    // BeginCall returns the target that was set before. Putting it back in the destructor lets an
    // outer call go on gathering its own events after a nested one ends, also when the call
    // throws.
    CallEvents(EventSink& sink, json& events) : sink_(sink), previous_(sink.BeginCall(&events)) {}
    ~CallEvents() { sink_.BeginCall(previous_); }

private:
    EventSink& sink_;
    json* previous_;
};

}  // namespace

// One control with its event connection. Members are released in reverse order, so the control,
// declared first, goes last. New fills an instance step by step and may drop it halfway, which the
// destructor has to cope with.
struct ControlBridge::Instance {
    ComPtr<IDispatch> control;
    ComPtr<IConnectionPoint> point;
    ComPtr<EventSink> sink;
    // Zero means that Advise has not succeeded; the destructor decides by it whether there is
    // anything to cancel and disconnect.
    DWORD cookie = 0;
    // Shared with the event stream, which holds its own reference and can therefore outlast the
    // instance.
    std::shared_ptr<EventQueue> queue;
    // Points at the bridge's own flag, so that State can still report a stopped run after the
    // control is gone.
    bool* lastRunStopped = nullptr;

    ~Instance() {
        // Comes before the early return so that the queue is closed for half-built instances too.
        // It needs a queue, which is why New sets one before its first possible failure after
        // creating the instance.
        queue->Close();
        if (cookie == 0) return;  // never connected: never driven
        // Read before the cancel below, while the sink still shows whether a run was open.
        if (sink->Running()) *lastRunStopped = true;
        // A run in progress is stopped before the control goes (the control rolls back
        // a run still open when it is destroyed).
        try {
            // An error from the control is dropped here, so the disconnect below still follows.
            Platform::Basic::Call(control.Get(), u"CancelSyncronisation");
        } catch (const Platform::Basic::Error&) {
        }
        point->Unadvise(cookie);
    }
};

namespace {

// The bridges by their sweep timers (timer procedures carry no object).
std::map<UINT_PTR, ControlBridge*>& Sweepers() {
    static std::map<UINT_PTR, ControlBridge*> bridges;
    return bridges;
}

}  // namespace

// The token is drawn once per bridge, so cookies handed out by an earlier bridge no longer match.
ControlBridge::ControlBridge(BridgeLimits limits, PageApplication pageApplication)
    : limits_(limits), pageApplication_(std::move(pageApplication)), token_(Platform::RandomId()) {}

// The timer map holds a plain pointer to this bridge, so the entry must go before the bridge does.
ControlBridge::~ControlBridge() { StopSweeping(); }

// The bridge stays usable: the next control request finds no timer and starts one again.
void ControlBridge::Clear() {
    instances_.clear();
    StopSweeping();
}

// Ticks at a third of the allowed closed time, but at least 10 ms apart: a limit of 30 seconds
// gives a tick every 10 seconds, a limit of 15 ms one every 10 ms. If SetTimer fails, timer_ stays
// zero and the next control request tries again.
void ControlBridge::StartSweeping() {
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.closedStream);
    timer_ = SetTimer(nullptr, 0, static_cast<UINT>(std::max<long long>(period.count() / 3, 10)),
                      &ControlBridge::Tick);
    if (timer_ != 0) Sweepers()[timer_] = this;
}

void ControlBridge::StopSweeping() {
    if (timer_ == 0) return;
    KillTimer(nullptr, timer_);
    Sweepers().erase(timer_);
    timer_ = 0;
}

// An id that is no longer in the map is ignored, so a late tick after StopSweeping does not reach
// a bridge that is gone.
void ControlBridge::Tick(HWND, UINT, UINT_PTR id, DWORD) {
    const auto found = Sweepers().find(id);
    if (found != Sweepers().end()) found->second->Sweep();
}

bool ControlBridge::Routes(std::string_view page) { return page.starts_with(kRoot); }

// True means the response is complete, refusals included. False leaves the request to the caller,
// which must go on with the same response, since the cookie may already have been added to it.
bool ControlBridge::Serve(IRequest* request, IResponse* response) {
    OwnedBstr page;
    if (FAILED(request->get_RequestPage(page.Out()))) return false;
    std::string path = Platform::WideToUtf8(page.Text());
    // Cuts off the query; without a '?' the search gives npos and the whole path stays.
    path = path.substr(0, path.find('?'));
    if (!Routes(path)) {
        response->AddHeader(OwnedBstr(u"Set-Cookie").Get(),
                            OwnedBstr(Platform::Utf8ToWide(SetCookie())).Get());
        return false;
    }
    OwnedBstr method;
    request->get_Method(method.Out());
    if (timer_ == 0) StartSweeping();
    // Runs before routing so that expired controls neither count against the limit in New nor can
    // be found by their id.
    Sweep();
    Route(Platform::WideToUtf8(method.Text()), path.substr(kRoot.size()), request, response);
    return true;
}

void ControlBridge::Route(const std::string& method, const std::string& path, IRequest* request,
                          IResponse* response) {
    // Not even the shim is given to a page of another origin.
    if (FromElsewhere(request)) return Refuse(response, 403, "not a call from the host's pages");
    // Answered before Allowed, so loading the script does not need the cookie.
    if (path == "control.js") {
        if (method == "POST") return Refuse(response, 405, "control.js is read with GET");
        return Write(response, 200, kControlShim, u"text/javascript; charset=utf-8");
    }
    // "ab12/call" splits into id "ab12" and action "call"; "new" has no slash and leaves the
    // action empty.
    const std::size_t slash = path.find('/');
    const std::string id = path.substr(0, slash);
    const std::string action = slash == std::string::npos ? "" : path.substr(slash + 1);
    // Only the event stream and the state are read with GET. An unknown route counts as POST, so a
    // GET to it is refused with 405 before the 404 is reached.
    const bool post = action != "events" && path != "state";
    if (method != (post ? "POST" : "GET"))
        return Refuse(response, 405, post ? "this route takes POST" : "this route takes GET");
    if (!Allowed(method, request)) return Refuse(response, 403, "not a call from the host's pages");
    if (path == "new") return New(request, response);
    if (path == "state") return State(response);
    const auto found = instances_.find(id);
    if (found == instances_.end() ||
        (action != "call" && action != "events" && action != "release"))
        return Refuse(response, 404, "no such control");
    // A control can pump messages during its call, and a tick or a nested release may then erase
    // the map's entry.
    const std::shared_ptr<Instance> instance = found->second;  // lives through the call
    if (action == "call") return Call(*instance, request, response);
    if (action == "events") return Events(*instance, response);
    // Only the map's reference goes here. The local one keeps the control until this method
    // returns, so the cancel and disconnect in the destructor run after the reply is written.
    instances_.erase(found);
    Reply(response, 200, json::object());
}

// Reading needs only the cookie. A POST must also name this very host as its origin and carry the
// extra header, which a plain HTML form cannot send.
bool ControlBridge::Allowed(const std::string& method, IRequest* request) const {
    if (!HoldsCookie(Header(request, u"Cookie"), kCookie, token_)) return false;
    if (method != "POST") return true;
    // The server let only its own host names through; the page must come from there.
    const std::string origin = Header(request, u"Origin");
    return !origin.empty() && origin == "http://" + Header(request, u"Host") &&
           !Header(request, u"X-Control-Call").empty();
}

std::optional<std::u16string> ControlBridge::PageApplicationOf(IRequest* request) const {
    const std::string page = Header(request, u"Referer");
    const std::string origin = "http://" + Header(request, u"Host");
    if (!pageApplication_ || !page.starts_with(origin + "/")) return std::nullopt;
    return pageApplication_(Platform::Utf8ToWide(page.substr(origin.size())));
}

// The instance enters the map only after every step has succeeded. An early return destroys it
// instead, and with the cookie still zero its destructor does not call the control.
void ControlBridge::New(IRequest* request, IResponse* response) {
    if (instances_.size() >= limits_.instances)
        return Refuse(response, 503, "too many controls are open");
    auto instance = std::make_shared<Instance>();
    instance->lastRunStopped = &lastRunStopped_;
    instance->queue = std::make_shared<EventQueue>(limits_.heartbeat);
    try {
        instance->control = Platform::Basic::CreateObject(SyncControl::kTidewellControlProgId);
    } catch (const Platform::Basic::Error& e) {
        return Refuse(response, 500, e.what());
    }
    ComPtr<IConnectionPointContainer> points;
    // The second test uses what the first one fetched, so their order must stay.
    if (FAILED(instance->control->QueryInterface(IID_IConnectionPointContainer,
                                                 points.ReleaseAndGetVoidAddress())) ||
        FAILED(points->FindConnectionPoint(SyncControl::DIID___TidewellControl,
                                           instance->point.ReleaseAndGetAddressOf())))
        return Refuse(response, 500, "the control has no events");
    // The control writes only the values of the application named here (none when the
    // page's address is not known).
    ComPtr<SyncControl::ITidewellControlPage> page;
    const std::optional<std::u16string> application = PageApplicationOf(request);
    if (application && SUCCEEDED(instance->control->QueryInterface(
                           SyncControl::IID_ITidewellControlPage, page.ReleaseAndGetVoidAddress())))
        page->SetPageApplication(OwnedBstr(*application).Get());
    instance->sink = ComPtr<EventSink>(new EventSink(instance->queue));
    // Once this fills in the cookie, dropping the instance also cancels a run and disconnects the
    // sink.
    if (FAILED(instance->point->Advise(static_cast<IDispatch*>(instance->sink.Get()),
                                       &instance->cookie)))
        return Refuse(response, 500, "the control's events could not be connected");
    const std::string id = Platform::RandomId();
    instances_.emplace(id, std::move(instance));
    Reply(response, 200, {{"id", id}});
}

// Checks size and shape, converts the arguments, runs the member while gathering its events, then
// answers with value, events, error and the by-reference results together.
void ControlBridge::Call(Instance& instance, IRequest* request, IResponse* response) {
    const BYTE* bytes = nullptr;
    LONG size = 0;
    request->GetBody(&bytes, &size);
    if (static_cast<std::size_t>(size) > limits_.mostJson)
        return Refuse(response, 413,
                      "the call is larger than " + std::to_string(limits_.mostJson) + " bytes");
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next test refuses with 400.
    const json body = json::parse(bytes, bytes + size, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("member") ||
        !body["member"].is_string() || (body.contains("args") && !body["args"].is_array()))
        return Refuse(response, 400, "a call is {\"member\": text, \"args\": [values]}");

    // The arguments, with the values by-reference ones point at.
    const json& given = body.contains("args") ? body["args"] : json::array();
    // Sized in full beforehand, because by-reference arguments point at its elements and growing
    // the vector would move them.
    std::vector<Value> referenced(given.size());
    std::vector<Value> args;
    try {
        for (std::size_t i = 0; i < given.size(); ++i) {
            // {"ref": 5} passes 5 by reference; a bare 5 goes by value.
            const bool byRef = given[i].is_object() && given[i].contains("ref");
            referenced[i] = FromJson(byRef ? given[i]["ref"] : given[i]);
            args.push_back(byRef ? referenced[i].Ref() : referenced[i]);
        }
    } catch (const std::invalid_argument& e) {
        return Refuse(response, 400, e.what());
    }

    // The events array must exist before the call, since CallEvents keeps its address until the
    // call ends.
    json answer = {{"value", nullptr}, {"events", json::array()}, {"error", nullptr}};
    const std::u16string member = Platform::Utf8ToWide(body["member"].get<std::string>());
    // The name is compared without regard to case, so another spelling of the start still marks
    // the run.
    const bool start = Platform::CompareNoCaseAscii(member, u"StartSyncronisation") == 0;
    if (start) {
        // Set before the call, so that Syncing already answers true while the start itself is
        // executing.
        lastRunStopped_ = false;
        instance.sink->MarkRunning(true);
    }
    try {
        const CallEvents gathered(*instance.sink, answer["events"]);
        answer["value"] = ToJson(Platform::Basic::CallWith(instance.control.Get(), member, args));
    } catch (const Platform::Basic::Error& e) {
        // The failure becomes part of a normal answer, next to the events raised before it.
        answer["error"] = {{"number", e.Number()},
                           {"source", Platform::WideToUtf8(e.Source())},
                           {"description", Platform::WideToUtf8(e.Description())}};
    }
    // A start that failed raised Error within the call.
    if (start && (!answer["error"].is_null() ||
                  std::any_of(answer["events"].begin(), answer["events"].end(),
                              [](const json& e) { return e["event"] == "Error"; })))
        instance.sink->MarkRunning(false);
    // One entry for each argument, null for those passed by value. With args [1, {"ref": 2}] and a
    // control that sets the second to 7, the page gets [null, 7].
    json byRef = json::array();
    for (std::size_t i = 0; i < given.size(); ++i)
        byRef.push_back(args[i].Type() & VT_BYREF ? ToJson(referenced[i]) : json(nullptr));
    answer["byref"] = std::move(byRef);
    Reply(response, 200, answer);
}

void ControlBridge::Events(Instance& instance, IResponse* response) {
    if (!instance.queue->Open()) return Refuse(response, 409, "the events are streamed already");
    response->put_Code(200);
    response->AddHeader(OwnedBstr(u"Content-Type").Get(), OwnedBstr(u"text/event-stream").Get());
    response->AddHeader(OwnedBstr(u"Cache-Control").Get(), OwnedBstr(u"no-store").Get());
    // The stream gets a reference of its own on the heap, because it goes on after this method
    // returns and perhaps after the instance is erased.
    response->StreamReply(WriteEvents, new std::shared_ptr<EventQueue>(instance.queue));
}

bool ControlBridge::Syncing() const {
    return std::any_of(instances_.begin(), instances_.end(), [](const auto& entry) {
        return entry.second->sink && entry.second->sink->Running();
    });
}

void ControlBridge::State(IResponse* response) const {
    // "stopped" stays true after the stopped control is gone, until the next start resets it.
    Reply(response, 200, {{"syncing", Syncing()}, {"stopped", lastRunStopped_}});
}

void ControlBridge::Sweep() {
    // Erasing the last reference runs the destructor, which cancels an open run. An instance with
    // a call in progress is held by Route and goes only when that call returns.
    std::erase_if(instances_, [&](const auto& entry) {
        return entry.second->queue->ClosedFor() >= limits_.closedStream;
    });
}

}  // namespace Brenmoor::ZORRuntime
