// Requests, sessions and applications of the page engine.
#include <algorithm>
#include <vector>

#include "Platform/Base/Random.h"
#include "Platform/Com/Variant.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Script/PageEngineImpl.h"
#include "Platform/Script/RefusalPage.h"
#include "Platform/Script/ScriptText.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

std::string LowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The application of a page below the root: its first folder ("" for the root).
std::string ApplicationOf(const fs::path& root, const fs::path& page) {
    fs::path rel = page.lexically_relative(root);
    auto first = rel.begin();
    return std::next(first) == rel.end() ? "" : first->string();
}

// The attributes of every session cookie the engine sets or removes.
constexpr const char* kCookieAttributes = "; HttpOnly; SameSite=Strict";

// Every Path a cookie sent with a request for `path` can have: "/", each folder of it
// with and without its closing slash, and the page itself. A browser sends a cookie only
// where its Path leads to the page, so a cookie set by someone else for the page's
// application is at one of these. The list ends at a folder that a Set-Cookie line cannot
// name safely (a control character, ';', a byte past ASCII), and after kMostFolders
// folders: each path is a line of the answer's head, which holds a bounded number of them.
std::vector<std::string> CookiePathsTo(const std::string& path) {
    constexpr int kMostFolders = 8;
    std::vector<std::string> paths{"/"};
    std::size_t from = 1;
    for (int folders = 0; folders <= kMostFolders && from < path.size(); ++folders) {
        const std::size_t slash = path.find('/', from);
        const std::string prefix = path.substr(0, slash);
        const bool nameable = std::all_of(prefix.begin(), prefix.end(), [](char c) {
            return c >= 0x20 && c <= 0x7e && c != ';';
        });
        if (!nameable) break;
        paths.push_back(prefix);
        if (slash == std::string::npos || folders == kMostFolders) break;
        paths.push_back(prefix + "/");
        from = slash + 1;
    }
    return paths;
}

}  // namespace

// ---- ValueTable ------------------------------------------------------------------------

ValueTable::~ValueTable() { Clear(); }

const VARIANT* ValueTable::Find(const std::string& name) const {
    auto found = values_.find(LowerCase(name));
    return found == values_.end() ? nullptr : &found->second.second;
}

void ValueTable::Set(const std::string& name, VARIANT& value) {
    auto [it, added] = values_.try_emplace(LowerCase(name));
    if (!added) VariantClear(&it->second.second);
    it->second.first = name;
    it->second.second = value;
    VariantInit(&value);
}

std::vector<std::string> ValueTable::Names() const {
    std::vector<std::string> names;
    for (const auto& [key, entry] : values_) names.push_back(entry.first);
    return names;
}

void ValueTable::Clear() {
    // Clearing may release components that call back; take the values out first.
    auto values = std::move(values_);
    values_.clear();
    for (auto& [key, entry] : values) VariantClear(&entry.second);
}

// ---- Sessions ----------------------------------------------------------------------------

std::string PageEngine::Impl::CookieName(const std::string& app) const {
    std::string name = "ZORSESSION";
    if (app.empty()) return name;
    name += '_';
    for (char c : app) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

Session* PageEngine::Impl::SessionOf(Application& app, const PageRequest& request, bool* several) {
    // A browser sends every cookie of the name whose path leads to the page, the longest
    // path first, and the header says nothing of where each came from: one set for
    // /shop/ by a page on another port of this host comes before the server's own.
    const std::string cookie = CookieName(app.name);
    std::optional<std::string> id;
    *several = false;
    for (const auto& [name, value] : request.headers) {
        if (LowerCase(name) != "cookie") continue;
        for (auto& [key, text] : ParseCookieHeader(value)) {
            if (key != cookie) continue;
            *several = id.has_value();
            if (*several) return nullptr;
            id = std::move(text);
        }
    }
    if (!id) return nullptr;
    const auto found = app.sessions.find(*id);
    return found == app.sessions.end() ? nullptr : found->second.get();
}

Session* PageEngine::Impl::NewSession(Application& app, RunState& run, bool forOneRequest) {
    auto session = std::make_unique<Session>();
    session->id = RandomId();
    session->formToken = RandomId();
    session->forOneRequest = forOneRequest;
    session->abandoned = forOneRequest;
    Session* raw = session.get();
    app.sessions[session->id] = std::move(session);
    run.sessionCookieDue = true;
    return raw;
}

void PageEngine::Impl::Renew(RunState& run) {
    Session& session = *run.session;
    auto entry = run.app->sessions.extract(session.id);
    session.id = RandomId();
    session.formToken = RandomId();
    entry.key() = session.id;
    run.app->sessions.insert(std::move(entry));
    run.sessionCookieDue = true;
}

void PageEngine::Impl::EndSession(Application& app, const std::string& id) {
    auto found = app.sessions.find(id);
    if (found == app.sessions.end()) return;
    RunHandler(app, found->second.get(), "Session_OnEnd");
    app.sessions.erase(id);
}

std::uint64_t Session::Expiry() const {
    return lastUsed + static_cast<std::uint64_t>(timeoutMinutes) * 60000u;
}

void PageEngine::Impl::Touch(Session& session) {
    session.lastUsed = options.clock();
    nextExpiry = std::min(nextExpiry, session.Expiry());
}

void PageEngine::Impl::ExpireSessions() {
    std::uint64_t now = options.clock();
    if (now < nextExpiry || run) return;  // a timer tick inside a run waits for the next
    nextExpiry = UINT64_MAX;
    for (auto& [name, app] : apps) {
        std::vector<std::string> expired;
        for (const auto& [id, s] : app->sessions) {
            if (now >= s->Expiry())
                expired.push_back(id);
            else
                nextExpiry = std::min(nextExpiry, s->Expiry());
        }
        for (const std::string& id : expired) EndSession(*app, id);
    }
}

namespace {
// The engines with an expiry timer on this thread, by timer id.
thread_local std::map<UINT_PTR, PageEngine::Impl*> timerEngines;

void ExpiryTick(HWND, UINT, UINT_PTR id, DWORD) {
    if (auto found = timerEngines.find(id); found != timerEngines.end())
        found->second->ExpireSessions();
}
}  // namespace

void PageEngine::Impl::StartTimer() {
    if (options.expiryTimerMs == 0) return;
    timer = SetTimer(nullptr, 0, options.expiryTimerMs, ExpiryTick);
    if (timer) timerEngines[timer] = this;
}

void PageEngine::Impl::StopTimer() {
    if (!timer) return;
    KillTimer(nullptr, timer);
    timerEngines.erase(timer);
    timer = 0;
}

void PageEngine::ExpireSessions() { impl_->ExpireSessions(); }

// ---- Requests ----------------------------------------------------------------------------

NameValues FormFields(const PageRequest& request) {
    for (const auto& [name, value] : request.headers)
        if (LowerCase(name) == "content-type" &&
            LowerCase(value).rfind("application/x-www-form-urlencoded", 0) == 0)
            return ParseUrlEncoded(request.body);
    return {};
}

namespace {

// Whether a POST carries the form token of `session` (null: none) in its form body.
bool CarriesFormToken(const Session* session, const PageRequest& request) {
    if (session == nullptr) return false;
    for (const auto& [name, value] : FormFields(request))
        if (name == "FormToken") return SameSecret(value, session->formToken);
    return false;
}

bool HasHeader(const HeaderList& headers, const std::string& lowerName) {
    for (const auto& [name, value] : headers)
        if (LowerCase(name) == lowerName) return true;
    return false;
}

}  // namespace

void PageEngine::Impl::RefuseForm(RunState& run, const std::string& appName) {
    run.response->status = 403;
    run.response->reason = "Forbidden";
    run.output = FormNotSentPage(appName);
}

void PageEngine::Impl::Start(RunState& run, PageSource source, const std::string& appName) {
    auto& slot = apps[appName];
    if (!slot) {
        slot = std::make_unique<Application>();
        slot->name = appName;
    }
    run.app = slot.get();
    auto global = GlobalAsa(appName);
    bool several = false;
    Session* session = SessionOf(*run.app, *run.request, &several);
    run.severalSessionCookies = several;
    if (run.request->method == "POST" && global && global->formTokenRequired &&
        !CarriesFormToken(session, *run.request))
        return RefuseForm(run, appName);
    auto program = ProgramOf(std::move(source), "p");
    const bool isNew = session == nullptr;
    run.session = isNew ? NewSession(*run.app, run, several) : session;
    Touch(*run.session);
    RunPage(run, program, global, isNew);
}

void PageEngine::Impl::Finish(RunState& run) {
    PageResponse& response = *run.response;
    // Every page runs in a session and may show what it holds: a page kept by the browser
    // would show it again after the visitor signed out (Back), or to the next visitor.
    if (!HasHeader(response.headers, "cache-control"))
        response.headers.emplace_back("Cache-Control", "no-store");
    if (run.app == nullptr) return;
    const std::string cookie = CookieName(run.app->name) + "=";
    const auto removal = [&](const std::string& path) {
        return cookie + "; Path=" + path + kCookieAttributes + "; Max-Age=0";
    };
    // Which of the cookies is the visitor's own the request does not say: all go, so
    // that a cookie set by a page on another port does not make every later request a
    // guest's. The visitor signs in again.
    if (run.severalSessionCookies)
        for (const std::string& path : CookiePathsTo(run.request->path))
            response.headers.emplace_back("Set-Cookie", removal(path));
    if (!run.session) return;
    Session& session = *run.session;
    if (session.abandoned && !session.forOneRequest)
        response.headers.emplace_back("Set-Cookie", removal("/"));
    else if (run.sessionCookieDue && !session.forOneRequest)
        response.headers.emplace_back("Set-Cookie",
                                      cookie + session.id + "; Path=/" + kCookieAttributes);
    if (session.abandoned) EndSession(*run.app, session.id);
}

PageEngine::PageEngine(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PageEngine::~PageEngine() = default;

PageEngine::Stats PageEngine::GetStats() const {
    Stats stats = impl_->stats;
    for (const auto& [name, app] : impl_->apps) stats.sessions += app->sessions.size();
    return stats;
}

void PageEngine::Execute(const fs::path& page, const PageRequest& request, PageResponse& response) {
    const RegistrySnapshot snapshot;  // a page's look-ups share one stat of the registry
    ExpireSessions();
    Impl& e = *impl_;
    response = PageResponse();
    RunState r;
    r.request = &request;
    r.response = &response;
    try {
        PageSource source = e.Read(page, "p");
        r.page = e.tree.Root() / e.tree.Below(page);
        e.Start(r, std::move(source), ApplicationOf(e.root, r.page));
    } catch (const PageError& error) {
        e.FailCompile(r, error);
    }
    e.Finish(r);
    response.headers.emplace_back("Content-Type", r.contentType);
    response.body = std::move(r.output);
}

}  // namespace Brenmoor::Platform
