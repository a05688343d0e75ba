// The page engine's state, shared by its source files (not for other users).
#pragma once

#include <duktape.h>

#include <list>
#include <map>
#include <optional>
#include <unordered_map>

#include "Platform/Com/ComPtr.h"
#include "Platform/Script/PageCompiler.h"
#include "Platform/Script/PageEngine.h"
#include "Platform/Script/ScriptBridge.h"
#include "Platform/Script/ScriptText.h"

namespace Brenmoor::Platform {

// Named values of a Session or Application (names without regard to case).
class ValueTable {
public:
    ValueTable() = default;
    ValueTable(const ValueTable&) = delete;
    ValueTable& operator=(const ValueTable&) = delete;
    ~ValueTable();
    const VARIANT* Find(const std::string& name) const;
    void Set(const std::string& name, VARIANT& value);  // takes value over
    std::vector<std::string> Names() const;
    void Clear();

private:
    std::map<std::string, std::pair<std::string, VARIANT>> values_;  // lower-cased -> name, value
};

struct Session {
    std::string id;
    std::string formToken;  // what its pages' forms carry back (random, like the id)
    ValueTable values;
    int timeoutMinutes = 20;
    std::uint64_t lastUsed = 0;
    bool abandoned = false;
    // Made for a request that carried more than one cookie of the application: it ends
    // with that request, and no cookie is set for it, so the visitor's own stays.
    bool forOneRequest = false;
    std::uint64_t Expiry() const;  // clock time at which it ends
};

struct Application {
    std::string name;
    ValueTable values;
    bool started = false;
    std::map<std::string, std::unique_ptr<Session>> sessions;
};

// A compiled page or global.asa: a function of the runner's global environment,
// kept in the heap stash's "programs" at `slot` for as long as this lives.
struct CompiledProgram {
    CompiledProgram(duk_context* heap, duk_uarridx_t slot) : heap(heap), slot(slot) {}
    ~CompiledProgram();
    CompiledProgram(const CompiledProgram&) = delete;
    CompiledProgram& operator=(const CompiledProgram&) = delete;

    duk_context* heap;
    duk_uarridx_t slot;
    void* function = nullptr;
    std::string text;  // the expanded page (checked on a hash hit)
    std::vector<std::string> files;
    std::vector<std::string> literals;
    std::vector<PageOrigin> lines;
    bool formTokenRequired = false;  // a global.asa's: every POST carries the form token
    std::size_t lastOutput = 0;      // bytes the last run wrote: the next one reserves them
};

// One run of script: a page request, or a session's or application's end.
struct RunState {
    Application* app = nullptr;
    Session* session = nullptr;
    const PageRequest* request = nullptr;
    PageResponse* response = nullptr;
    std::filesystem::path page;
    const CompiledProgram* program = nullptr;  // whose literals __w writes
    std::string output;
    bool ended = false;
    bool buffer = true;
    bool sessionCookieDue = false;  // the session is new or renewed: the browser gets its id
    // The request carried more than one session cookie of its application: the answer
    // removes them all.
    bool severalSessionCookies = false;
    std::string contentType = "text/html; charset=utf-8";
    std::vector<ComPtr<IEnumVARIANT>> enums;  // Enumerators of this run
};

// A page or global.asa to run: its compiled program when none of its files changed since
// it was compiled, else its expanded text to compile.
struct PageSource {
    std::string key;  // of the program's stamps
    std::shared_ptr<CompiledProgram> program;
    ExpandedPage expanded;
};

struct PageEngine::Impl {
    explicit Impl(Options options);
    ~Impl();

    // Compiling and the cache.
    // `marker` names the program in stack traces ("p" a page, "g" a global.asa).
    std::shared_ptr<CompiledProgram> Compile(ExpandedPage expanded, const char* marker);
    // The program of `page` whose files still have their stamps, else its expanded text;
    // throws PageError.
    PageSource Read(const std::filesystem::path& page, const char* marker);
    // The source's program, compiled when it has none.
    std::shared_ptr<CompiledProgram> ProgramOf(PageSource source, const char* marker);
    // Script runs.
    void RunPage(RunState& run, const std::shared_ptr<CompiledProgram>& page,
                 const std::shared_ptr<CompiledProgram>& global, bool newSession);
    void RunHandler(Application& app, Session* session, const char* handler);
    duk_context* Enter(RunState& run);
    void Leave();
    std::uint32_t GlobalEntries();  // entries used in the global object's property table
    bool CallProgram(duk_context* t, const CompiledProgram& program);
    bool CallHandler(duk_context* t, const char* name);
    void SetUpRunner();
    void Fail(RunState& run, duk_context* t, const CompiledProgram* program,
              const CompiledProgram* global);
    void FailCompile(RunState& run, const PageError& error);
    void ErrorPage(RunState& run, const std::string& file, int line, HRESULT number,
                   const std::string& source, const std::string& description);
    void InstallPrelude(duk_context* t);
    std::shared_ptr<CompiledProgram> GlobalAsa(const std::string& app);
    // The request's session of the application: its live session, or null with `several`
    // set when it carries more than one cookie of the application (which then names none).
    Session* SessionOf(Application& app, const PageRequest& request, bool* several);
    // A new session of the application for `run`.
    Session* NewSession(Application& app, RunState& run, bool forOneRequest);
    // Runs the page for the request (a new session when it has none).
    void Start(RunState& run, PageSource source, const std::string& appName);
    // Answers a POST without its form token: nothing runs, no session is made.
    static void RefuseForm(RunState& run, const std::string& appName);
    // Gives the run's session a new id and form token; its values stay.
    void Renew(RunState& run);
    // After the run: ends an abandoned session, tells the browser its session's id (or
    // removes its session cookies), and keeps the answer out of the browser's caches.
    void Finish(RunState& run);
    void EndSession(Application& app, const std::string& id);
    void ExpireSessions();
    void StartTimer();
    void StopTimer();
    // Marks a session used now (or its time-out changed).
    void Touch(Session& session);
    std::string CookieName(const std::string& app) const;

    Options options;
    PageTree tree;
    std::filesystem::path root;          // the tree's, links resolved
    ScriptBridge* bridgeSlot = nullptr;  // the heap's user data
    duk_context* heap = nullptr;
    PendingError pending;
    std::unique_ptr<ScriptBridge> bridge;
    duk_context* runner = nullptr;    // the thread and global environment of every run
    RunState* run = nullptr;          // the run in progress
    std::uint32_t globalEntries = 0;  // GlobalEntries() after the last reset
    std::map<std::string, std::unique_ptr<Application>> apps;
    // Cache: hash -> entry, most recently used first.
    std::list<std::pair<std::size_t, std::shared_ptr<CompiledProgram>>> cache;
    // The stamps of the files each cached program was read from, by marker and page: a
    // request whose files all keep theirs runs the program without reading them.
    struct Stamped {
        std::weak_ptr<CompiledProgram> program;  // gone with its cache entry
        std::vector<FileStamp> stamps;
    };
    std::unordered_map<std::string, Stamped> stamped;
    duk_uarridx_t nextSlot = 0;
    // The programs' parameters __w (literal n) and __e (a value, then literal n).
    void* writeLiteral = nullptr;
    void* writeExpression = nullptr;
    void* engineToFixed = nullptr;  // the script engine's own Number.prototype.toFixed
    Stats stats;
    std::uint64_t nextExpiry = UINT64_MAX;  // no session ends before this
    UINT_PTR timer = 0;                     // the expiry timer
};

// The fields of a request's form body (none unless it is application/x-www-form-urlencoded).
NameValues FormFields(const PageRequest& request);

// The engine behind a native function.
PageEngine::Impl& EngineOf(duk_context* ctx);
// The natives object the prelude receives (PageNatives.cc).
void PushNatives(duk_context* ctx);
// The prelude's source: a program giving function(natives) that sets up the page
// objects and the globals __begin(), __finish() and __reset().
extern const char kPagePrelude[];

}  // namespace Brenmoor::Platform
