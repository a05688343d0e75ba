#include <cstdio>

#include "Platform/Base/Log.h"
#include "Platform/Com/Variant.h"
#include "Platform/Script/PageEngineImpl.h"
#include "Platform/Script/ScriptText.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

// The number of an error the script engine raises without one of its own.
constexpr HRESULT kRuntimeError = static_cast<HRESULT>(0x800A01F4);

std::size_t Hash(const std::string& text, const std::vector<std::string>& files) {
    std::size_t h = std::hash<std::string_view>()(text);
    for (const std::string& f : files) h = h * 31 + std::hash<std::string_view>()(f);
    return h;
}

// The program's own line of the first frame in `marker`'s code in a stack trace.
int LineFromStack(const std::string& stack, const char* marker) {
    std::string needle = std::string("(") + marker + ":";
    std::size_t at = stack.find('\n');
    at = at == std::string::npos ? at : stack.find(needle, at);
    if (at == std::string::npos) return 0;
    return std::atoi(stack.c_str() + at + needle.size());
}

std::string StringProp(duk_context* t, duk_idx_t idx, const char* name) {
    duk_get_prop_string(t, idx, name);
    std::string value = duk_is_string(t, -1) ? duk_get_string(t, -1) : "";
    duk_pop(t);
    return value;
}

void Warn(const std::string& text) {
    HANDLE log = RegisterEventSourceW(nullptr, u"ZORRuntime");
    if (!log) return;
    std::u16string wide = Utf8ToWide(text);
    LPCWSTR strings[] = {wide.c_str()};
    ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
}

void FatalHandler(void*, const char* message) {
    Warn(std::string("Script engine failure: ") + (message ? message : ""));
    std::abort();
}

// Compiles [source, filename] on ctx into a function; an error is left on top.
duk_ret_t CompileFunction(duk_context* ctx, void*) {
    duk_compile(ctx, DUK_COMPILE_FUNCTION);
    return 1;
}

// What a global.asa's function gives back: its handlers.
constexpr const char kHandlers[] =
    "\nreturn {Application_OnStart: typeof Application_OnStart == 'function' ? "
    "Application_OnStart : null, Application_OnEnd: typeof Application_OnEnd == 'function' ? "
    "Application_OnEnd : null, Session_OnStart: typeof Session_OnStart == 'function' ? "
    "Session_OnStart : null, Session_OnEnd: typeof Session_OnEnd == 'function' ? Session_OnEnd : "
    "null};";

}  // namespace

PageEngine::Impl& EngineOf(duk_context* ctx) {
    return *static_cast<PageEngine::Impl*>(ScriptBridge::Of(ctx).owner);
}

PageEngine::Impl::Impl(Options opts)
    : options(std::move(opts)), tree(options.root), root(tree.Root()) {
    if (!options.clock) options.clock = [] { return static_cast<std::uint64_t>(GetTickCount64()); };
    heap = duk_create_heap(nullptr, nullptr, nullptr, &bridgeSlot, FatalHandler);
    if (!heap) throw std::bad_alloc();
    bridge = std::make_unique<ScriptBridge>(heap, pending);
    bridgeSlot = bridge.get();
    bridge->owner = this;
    SetUpRunner();
    StartTimer();
}

PageEngine::Impl::~Impl() {
    StopTimer();
    for (auto& [name, app] : apps) {
        while (!app->sessions.empty()) EndSession(*app, app->sessions.begin()->first);
        if (app->started) RunHandler(*app, nullptr, "Application_OnEnd");
    }
    apps.clear();
    cache.clear();
    bridge.reset();
    if (heap) duk_destroy_heap(heap);
}

CompiledProgram::~CompiledProgram() {
    duk_push_heap_stash(heap);
    duk_get_prop_string(heap, -1, DUK_HIDDEN_SYMBOL("programs"));
    duk_del_prop_index(heap, -1, slot);
    duk_pop_2(heap);
}

std::shared_ptr<CompiledProgram> PageEngine::Impl::Compile(ExpandedPage expanded,
                                                           const char* marker) {
    std::size_t key = Hash(expanded.text, expanded.files);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first != key || it->second->text != expanded.text ||
            it->second->files != expanded.files)
            continue;
        cache.splice(cache.begin(), cache, it);
        ++stats.cacheHits;
        return it->second;
    }
    TranslatedPage translated = TranslatePage(expanded);
    // A page runs as the body of a function, so its variables are its own and its
    // writers are registers; the wrapper sits on the first line and shifts no line.
    // Compiled on the runner, the function sees the runs' global environment, so
    // the cache keeps it ready to call.
    std::string source = "function(__w,__e){" + translated.program;
    source += std::string_view(marker) == "g" ? kHandlers : "";
    source += "\n}";
    duk_push_lstring(runner, source.data(), source.size());
    duk_push_string(runner, marker);
    if (duk_safe_call(runner, CompileFunction, nullptr, 2, 1) != DUK_EXEC_SUCCESS) {
        duk_get_prop_string(runner, -1, "lineNumber");
        int line = duk_get_int(runner, -1);
        duk_pop(runner);
        std::string message = StringProp(runner, -1, "message");
        duk_pop(runner);
        PageOrigin origin = line > 0 && static_cast<std::size_t>(line) <= translated.lines.size()
                                ? translated.lines[line - 1]
                                : PageOrigin{0, 0};
        throw PageError(expanded.files[origin.file], static_cast<int>(origin.line),
                        "Syntax error: " + message);
    }
    auto program = std::make_shared<CompiledProgram>(heap, nextSlot++);
    duk_push_heap_stash(runner);
    duk_get_prop_string(runner, -1, DUK_HIDDEN_SYMBOL("programs"));
    duk_dup(runner, -3);
    duk_put_prop_index(runner, -2, program->slot);
    program->function = duk_get_heapptr(runner, -3);
    duk_pop_3(runner);
    program->text = std::move(expanded.text);
    program->files = std::move(expanded.files);
    program->literals = std::move(translated.literals);
    program->lines = std::move(translated.lines);
    program->formTokenRequired = translated.formTokenRequired;
    ++stats.compiles;
    if (options.cacheEntries > 0) {
        cache.emplace_front(key, program);
        if (cache.size() > options.cacheEntries) cache.pop_back();
    }
    return program;
}

PageSource PageEngine::Impl::Read(const fs::path& page, const char* marker) {
    PageSource source;
    source.key = marker + tree.Below(page).string();
    if (auto found = stamped.find(source.key); found != stamped.end()) {
        source.program = found->second.program.lock();
        if (source.program && tree.Unchanged(found->second.stamps)) {
            for (auto it = cache.begin(); it != cache.end(); ++it) {
                if (it->second != source.program) continue;
                cache.splice(cache.begin(), cache, it);
                break;
            }
            ++stats.cacheHits;
            return source;
        }
        source.program.reset();
        stamped.erase(found);
    }
    source.expanded = ExpandPage(page, tree);
    return source;
}

std::shared_ptr<CompiledProgram> PageEngine::Impl::ProgramOf(PageSource source,
                                                             const char* marker) {
    if (source.program) return source.program;
    std::vector<FileStamp> stamps = source.expanded.stamps;
    const bool settled = source.expanded.settled;
    auto program = Compile(std::move(source.expanded), marker);
    if (settled && options.cacheEntries > 0) {
        // Entries whose programs left the cache go before the table outgrows it.
        if (stamped.size() >= 4 * options.cacheEntries)
            std::erase_if(stamped,
                          [](const auto& entry) { return entry.second.program.expired(); });
        stamped[source.key] = {program, std::move(stamps)};
    }
    return program;
}

// The thread every run uses: its own global environment with the page objects,
// built once (PageNatives.cc).
void PageEngine::Impl::SetUpRunner() {
    duk_push_heap_stash(heap);
    duk_push_thread_new_globalenv(heap);
    runner = duk_get_context(heap, -1);
    duk_put_prop_string(heap, -2, DUK_HIDDEN_SYMBOL("runner"));
    duk_push_bare_object(heap);
    duk_put_prop_string(heap, -2, DUK_HIDDEN_SYMBOL("programs"));
    duk_pop(heap);
    InstallPrelude(runner);
    duk_push_global_object(runner);
    duk_compact(runner, -1);
    duk_pop(runner);
    globalEntries = GlobalEntries();
}

namespace {
// Protected: [function, args...] -> [result].
duk_ret_t CallTop(duk_context* t, void* argc) {
    duk_call(t, static_cast<duk_idx_t>(reinterpret_cast<std::intptr_t>(argc)));
    return 1;
}
}  // namespace

// Starts run `r` on the runner: the page objects take r's request.
duk_context* PageEngine::Impl::Enter(RunState& r) {
    run = &r;
    bridge->SetCurrent(runner);
    duk_get_global_string(runner, "__begin");
    if (duk_safe_call(runner, CallTop, nullptr, 1, 1) != DUK_EXEC_SUCCESS)
        throw std::logic_error(std::string("page objects: ") + duk_safe_to_string(runner, -1));
    duk_pop(runner);
    bridge->BeginRequest(runner);
    return runner;
}

// Ends the run: the globals it added go, its components are released. Listing the
// global object's names costs more than most pages, so __reset runs only when the
// object's entry count moved: an added property is appended, and the object is
// compacted after each reset, so an unchanged count means nothing was added.
void PageEngine::Impl::Leave() {
    duk_set_top(runner, 0);
    bool fresh = true;
    if (GlobalEntries() != globalEntries) {
        duk_get_global_string(runner, "__reset");
        fresh = duk_safe_call(runner, CallTop, nullptr, 1, 1) == DUK_EXEC_SUCCESS &&
                duk_get_boolean(runner, -1);
        duk_push_global_object(runner);
        duk_compact(runner, -1);
        duk_set_top(runner, 0);
        globalEntries = GlobalEntries();
    }
    bridge->EndRequest();
    run = nullptr;
    // A global the run made undeletable (not configurable) goes with the whole global
    // environment; the compiled programs belong to it and go too.
    if (!fresh) {
        cache.clear();
        SetUpRunner();
    }
}

std::uint32_t PageEngine::Impl::GlobalEntries() {
    duk_push_global_object(runner);
    duk_inspect_value(runner, -1);
    duk_get_prop_string(runner, -1, "enext");
    auto entries = static_cast<std::uint32_t>(duk_get_uint(runner, -1));
    duk_pop_3(runner);
    return entries;
}

bool PageEngine::Impl::CallProgram(duk_context* t, const CompiledProgram& program) {
    duk_push_heapptr(t, program.function);
    duk_push_heapptr(t, writeLiteral);
    duk_push_heapptr(t, writeExpression);
    return duk_safe_call(t, CallTop, reinterpret_cast<void*>(std::intptr_t{2}), 3, 1) ==
           DUK_EXEC_SUCCESS;
}

// Calls handler `name` of the handlers object on top (kept there); true when it
// ran or there is none, false with the error on top.
bool PageEngine::Impl::CallHandler(duk_context* t, const char* name) {
    duk_get_prop_string(t, -1, name);
    if (!duk_is_function(t, -1)) {
        duk_pop(t);
        return true;
    }
    if (duk_safe_call(t, CallTop, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return false;
    duk_pop(t);
    return true;
}

void PageEngine::Impl::RunPage(RunState& r, const std::shared_ptr<CompiledProgram>& page,
                               const std::shared_ptr<CompiledProgram>& global, bool newSession) {
    duk_context* t = Enter(r);
    bool ok = true;
    if (global) {
        r.program = nullptr;  // a global.asa's markup is never sent
        ok = CallProgram(t, *global);
        if (ok && !r.app->started) {
            r.app->started = true;
            ok = CallHandler(t, "Application_OnStart");
        }
        if (ok && newSession) ok = CallHandler(t, "Session_OnStart");
    }
    if (ok) {
        r.program = page.get();
        r.output.reserve(page->lastOutput);
        ok = CallProgram(t, *page);
        page->lastOutput = r.output.size();
    }
    if (!ok && !r.ended) Fail(r, t, page.get(), global.get());
    // Cookies set through Response.Cookies are written out by the page objects.
    if (ok || r.ended) {
        duk_get_global_string(t, "__finish");
        duk_safe_call(t, CallTop, nullptr, 1, 1);
    }
    Leave();
}

void PageEngine::Impl::RunHandler(Application& app, Session* session, const char* handler) {
    std::shared_ptr<CompiledProgram> global;
    try {
        global = GlobalAsa(app.name);
    } catch (const PageError& e) {
        Warn("global.asa of '" + app.name + "': " + e.what());
        return;
    }
    if (!global) return;
    RunState r;
    r.app = &app;
    r.session = session;
    duk_context* t = Enter(r);
    bool ok = CallProgram(t, *global) && CallHandler(t, handler);
    if (!ok) Fail(r, t, nullptr, global.get());
    Leave();
}

std::shared_ptr<CompiledProgram> PageEngine::Impl::GlobalAsa(const std::string& app) {
    fs::path file = app.empty() ? root / "global.asa" : root / app / "global.asa";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    return ProgramOf(Read(file, "g"), "g");
}

// The error on top of t as the 500 page; `program` is the page (null in a handler
// run), `global` the application's global.asa (or null).
void PageEngine::Impl::Fail(RunState& r, duk_context* t, const CompiledProgram* program,
                            const CompiledProgram* global) {
    HRESULT number = kRuntimeError;
    std::string source = "Script", description, stack;
    if (duk_is_object(t, -1)) {
        duk_get_prop_string(t, -1, "number");
        if (duk_is_number(t, -1)) number = static_cast<HRESULT>(duk_get_int(t, -1));
        duk_pop(t);
        std::string name = StringProp(t, -1, "name");
        std::string src = StringProp(t, -1, "source");
        source = !src.empty() ? src : !name.empty() ? name : source;
        description = StringProp(t, -1, "description");
        if (description.empty()) description = StringProp(t, -1, "message");
        stack = StringProp(t, -1, "stack");
    }
    if (description.empty()) description = ScriptToUtf8(duk_safe_to_string(t, -1));
    duk_pop(t);
    // The innermost frame in either program names the line.
    std::string file = (program ? program : global)->files.front();
    int line = 0;
    std::size_t p = stack.find("(p:"), g = stack.find("(g:");
    const CompiledProgram* where = nullptr;
    if (p != std::string::npos && (g == std::string::npos || p < g)) {
        where = program;
        line = LineFromStack(stack, "p");
    } else if (g != std::string::npos) {
        where = global;
        line = LineFromStack(stack, "g");
    }
    if (where && line > 0 && static_cast<std::size_t>(line) <= where->lines.size()) {
        PageOrigin origin = where->lines[line - 1];
        file = where->files[origin.file];
        line = static_cast<int>(origin.line);
    } else {
        line = 0;
    }
    ErrorPage(r, file, line, number, source, description);
}

void PageEngine::Impl::FailCompile(RunState& r, const PageError& error) {
    ErrorPage(r, error.file, error.line, error.number, "Page compiler", error.what());
}

void PageEngine::Impl::ErrorPage(RunState& r, const std::string& file, int line, HRESULT number,
                                 const std::string& source, const std::string& description) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(number));
    Warn("Page error in '" + file + "' line " + std::to_string(line) + ": " + description + " (" +
         code + ", " + source + ")");
    if (!r.response) return;
    r.ended = true;
    r.output = "<html><head><title>Page error</title></head><body><h1>Page error</h1>\n<p>Page: " +
               HtmlEncode(file) + "<br>\nLine: " + std::to_string(line) + "<br>\nNumber: " + code +
               "<br>\nSource: " + HtmlEncode(source) +
               "<br>\nDescription: " + HtmlEncode(description) + "</p></body></html>\n";
    r.contentType = "text/html; charset=utf-8";
    r.response->status = 500;
    r.response->reason = "Internal Server Error";
    std::erase_if(r.response->headers, [](const auto& h) { return h.first != "Set-Cookie"; });
}

}  // namespace Brenmoor::Platform
