// ControlBridge: how pages reach the synchronisation control, which lives in the host.
// The host's request road hands it every request first; it answers those under
// /.control/ and lets the others go on, with the start's token cookie added:
//
//   GET  /.control/control.js    the shim that turns the page's <object>s into proxies
//   POST /.control/new           a new control -> {"id"}
//   POST /.control/<id>/call     {"member", "args"} -> {"value", "byref", "events", "error"}
//   GET  /.control/<id>/events   the instance's events as an EventSource
//   POST /.control/<id>/release  the instance destroyed
//   GET  /.control/state         {"syncing", "stopped"}: whether a run is under way, and
//                                whether the last run ended with its page (Syncing())
//
// Only the host's own pages may drive a control: nothing is answered to a request that a
// page of another origin made (RequestOrigin.h), a POST needs an Origin naming the host
// it was sent to and an X-Control-Call header (so a foreign page fails at the preflight,
// which the server refuses), every route but the shim needs the token cookie, which
// is HttpOnly, SameSite=Strict and set for Path=/. Every token cookie a request carries
// counts: a page of the same site may add one of its own, for a longer path, which the
// browser sends first. Instance ids are 128 random bits. An argument
// {"ref": v} is passed by reference; its new value comes back at its index of
// "byref". Events a call raised come back with it; the others wait for the stream.
//
// A control serves the page that asked for it: the bridge names to it the application
// that page was served from, by the page's address the browser sends with the request
// (Referer), so that the page writes only its own application's values (the control's
// ITidewellControlPage). All applications share the host's origin, so this keeps a page
// to its own application's values only as far as the pages of one application cannot
// script another's (the README's "Security").
//
// A run is under way from a StartSyncronisation call that raised no Error until its
// instance raises Done, Cancel or Fail or is destroyed (EventSink). An instance destroyed
// mid-run (its page was left or reloaded) ends the run through the control, which rolls
// it back, and the bridge keeps that the last run was stopped until the next start.
//
// At most a fixed number of instances live; one whose stream stayed closed for the
// limit is destroyed (a page that left without releasing), looked for by a main-loop
// timer and at each bridge request.
//
// Threads: the main thread (the web server's callback), the streams aside.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Kernel/Message.h"
#include "Platform/Web/Server/IWebServer.h"
#include "ZORRuntime/ControlEvents.h"

namespace Brenmoor::ZORRuntime {

struct BridgeLimits {
    std::size_t instances = 16;
    Clock::duration closedStream = std::chrono::seconds(30);
    Clock::duration heartbeat = std::chrono::seconds(15);
    std::size_t mostJson = 64 * 1024;  // a call's body
};

class ControlBridge {
public:
    // The application a page of the host belongs to, by its path as sent
    // ("/shop/sync.asp?x"): nothing for a path of none.
    using PageApplication = std::function<std::optional<std::u16string>(std::u16string_view)>;

    // `pageApplication` names the application of the page that asks for a control (none
    // named without it).
    explicit ControlBridge(BridgeLimits limits = {}, PageApplication pageApplication = {});
    ~ControlBridge();
    // Destroys every instance and ends their streams.
    void Clear();
    ControlBridge(const ControlBridge&) = delete;
    ControlBridge& operator=(const ControlBridge&) = delete;

    // Answers a request under /.control/ (true); adds the token cookie to any other.
    bool Serve(IRequest* request, IResponse* response);

    // The cookie pages carry ("name=value").
    std::string Cookie() const { return kCookie + std::string("=") + token_; }
    // The Set-Cookie value that gives a page the cookie. Safe on any thread.
    std::string SetCookie() const { return Cookie() + "; Path=/; HttpOnly; SameSite=Strict"; }
    // Whether a request's path and query (as sent) is the bridge's to answer.
    static bool Routes(std::string_view page);
    std::size_t Instances() const { return instances_.size(); }
    // Whether a control of the host has a run under way: the host's data is then about
    // to be replaced by the run's copy, so pages must not change it.
    bool Syncing() const;

private:
    struct Instance;
    static constexpr const char* kCookie = "control_token";

    void Route(const std::string& method, const std::string& path, IRequest* request,
               IResponse* response);
    void New(IRequest* request, IResponse* response);
    // The application of the page that made `request`, by its Referer on this host.
    std::optional<std::u16string> PageApplicationOf(IRequest* request) const;
    void Call(Instance& instance, IRequest* request, IResponse* response);
    void Events(Instance& instance, IResponse* response);
    void State(IResponse* response) const;
    bool Allowed(const std::string& method, IRequest* request) const;
    void Sweep();
    // The sweep's timer runs from the first request under /.control/ until Clear: a host
    // that never served one (or ends through exit) leaves no timer to kill late.
    void StartSweeping();
    void StopSweeping();
    static void Tick(HWND, UINT, UINT_PTR id, DWORD);

    const BridgeLimits limits_;
    const PageApplication pageApplication_;
    const std::string token_;
    bool lastRunStopped_ = false;  // outlives the instances, which set it
    std::map<std::string, std::shared_ptr<Instance>> instances_;
    UINT_PTR timer_ = 0;
};

}  // namespace Brenmoor::ZORRuntime
