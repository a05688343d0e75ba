// The native functions behind the page objects, and the prelude that builds the
// objects from them for each run.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Platform/Com/Variant.h"
#include "Platform/Files/Path.h"
#include "Platform/Script/PageEngineImpl.h"
#include "Platform/Script/ScriptText.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

// The natives look the run up on each call instead of keeping a pointer. EngineOf(ctx).run can be
// null, and a native called then fails with an error instead of reading a missing run.
RunState& Run(duk_context* ctx) {
    RunState* r = EngineOf(ctx).run;
    if (!r) throw ScriptFailure(E_UNEXPECTED, "", "No page is running");
    return *r;
}

// Wraps the body of a native. A body reports failure by throwing, usually a ScriptFailure, and
// otherwise returns Duktape's result count: 0 gives the script undefined, 1 gives it the value on
// top of the stack. A C++ exception must not unwind through the engine's own C frames, so new
// natives that can throw belong in this wrapper too.
template <class Body>
duk_ret_t Native(duk_context* ctx, Body&& body) {
    return Protect(ctx, ScriptBridge::Of(ctx).Pending(), body);
}

// The script bytes of value idx's string form (a string as it is: the protected
// conversion other values need costs a protected call).
std::string_view ScriptBytes(duk_context* ctx, duk_idx_t idx) {
    // Runs before the conversion below, because duk_safe_to_lstring replaces the stack slot with
    // its string form and the original value is then gone.
    ScriptBridge::ThrowIfFailedRead(ctx, idx);
    duk_size_t length = 0;
    const char* text = duk_is_string(ctx, idx) ? duk_get_lstring(ctx, idx, &length)
                                               : duk_safe_to_lstring(ctx, idx, &length);
    // The view points into a string the engine owns. It holds as long as that string stays in its
    // stack slot, so callers use it before they pop or replace idx.
    return {text, length};
}

// Argument idx as text: "" for undefined and null, else its string form.
std::string Arg(duk_context* ctx, duk_idx_t idx) {
    if (duk_is_undefined(ctx, idx) || duk_is_null(ctx, idx)) return {};
    return ScriptToUtf8(ScriptBytes(ctx, idx));
}

// Pushes by length, so a NUL inside the text does not cut it short. The top of the stack is then
// the value a native hands back with return 1.
void PushText(duk_context* ctx, const std::string& text) {
    duk_push_lstring(ctx, text.data(), text.size());
}

// Header names are tokens; values never carry a line break.
void CheckHeader(const std::string& name, const std::string& value) {
    bool ok = !name.empty();
    // An empty name has already failed at this point; the loop can only turn ok from true to
    // false. The cast matters because isalnum is undefined for negative char values, which bytes
    // above 127 can be.
    for (char c : name)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    // A CR or LF in the value would end the header and start another one. Redirect, Status,
    // ContentType and Cookie pass a fixed, valid name, so for them this value test is the one that
    // decides.
    if (!ok || value.find_first_of("\r\n") != std::string::npos ||
        value.find('\0') != std::string::npos)
        throw ScriptFailure(E_INVALIDARG, "Response", "Invalid header '" + name + "'");
}

// A run need not have a response, for example when it handles a session's end. Natives that change
// the response go through here and so fail there with a script error.
PageResponse& ResponseOf(RunState& r) {
    if (!r.response) throw ScriptFailure(E_UNEXPECTED, "Response", "There is no response here");
    return *r.response;
}

Session& SessionOf(RunState& r) {
    if (!r.session) throw ScriptFailure(E_UNEXPECTED, "Session", "There is no session here");
    return *r.session;
}

// Copies a piece of the page's fixed text to the output. Once the run has ended, or if the index
// is past the program's literals, nothing is written and no error is raised.
void WriteLiteral(RunState& r, duk_context* ctx, duk_idx_t idx) {
    auto i = static_cast<std::size_t>(duk_get_uint(ctx, idx));
    if (!r.ended && r.program && i < r.program->literals.size()) r.output += r.program->literals[i];
}

// The text of value idx; nothing for undefined and null. Whole numbers, the most
// written, skip the engine's general number formatting (same digits).
void WriteValue(RunState& r, duk_context* ctx, duk_idx_t idx) {
    if (r.ended || duk_is_undefined(ctx, idx) || duk_is_null(ctx, idx)) return;
    if (duk_is_number(ctx, idx)) {
        double value = duk_get_number(ctx, idx);
        // Below 2^53 a whole double converts to long long exactly. NaN fails the first comparison
        // and infinity the second, so both take the general path; -0 becomes 0 and prints "0", as
        // script does. At most 16 digits and a sign are written, well within the 24 characters.
        if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
            char digits[24];
            auto end =
                std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
            r.output.append(digits, end);
            return;
        }
    }
    AppendScriptText(r.output, ScriptBytes(ctx, idx));
}

// __w(n): literal n of the running program.
duk_ret_t Literal(duk_context* ctx) {
    return Native(ctx, [&] {
        WriteLiteral(Run(ctx), ctx, 0);
        return 0;
    });
}

// __e(value[, n]): <%= value %>, then the literal n that follows it.
duk_ret_t Expression(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        WriteValue(r, ctx, 0);
        // Registered with two arguments, so a call that passes one finds undefined at index 1.
        // Joining the value and the text after it in one call saves a crossing from script to
        // native for such a pair.
        if (!duk_is_undefined(ctx, 1)) WriteLiteral(r, ctx, 1);
        return 0;
    });
}

// Write(value)
duk_ret_t Write(duk_context* ctx) {
    return Native(ctx, [&] {
        WriteValue(Run(ctx), ctx, 0);
        return 0;
    });
}

duk_ret_t Clear(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        // Checked before the output is touched: with buffering off the script gets an error and
        // what it has written stays in place.
        if (!r.buffer) throw ScriptFailure(E_FAIL, "Response", "Output is not buffered");
        r.output.clear();
        return 0;
    });
}

duk_ret_t End(duk_context* ctx) {
    return Native(ctx, [&] {
        // Only the flag is set here; the script itself is not unwound by this native. WriteValue
        // and WriteLiteral test the flag and drop whatever comes later.
        Run(ctx).ended = true;
        return 0;
    });
}

duk_ret_t Redirect(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        std::string url = Arg(ctx, 0);
        // The URL check and the response lookup both come before the first change, so a bad URL or
        // a run without a response leaves status, headers and output as they were.
        CheckHeader("Location", url);
        PageResponse& response = ResponseOf(r);
        response.status = 302;
        response.reason = "Found";
        response.headers.emplace_back("Location", url);
        // Assigned, not appended: text the page has already written is replaced by this short
        // body. The URL goes through HtmlEncode because it stands inside a quoted attribute.
        r.output = "<html><body>Object moved to <a href=\"" + HtmlEncode(url) +
                   "\">here</a>.</body></html>\n";
        r.ended = true;
        return 0;
    });
}

duk_ret_t Status(duk_context* ctx) {
    return Native(ctx, [&] {
        PageResponse& response = ResponseOf(Run(ctx));
        // The argument count tells reading from setting, so an explicit undefined counts as
        // setting. It becomes "", which atoi reads as 0, and the range test below rejects it.
        if (duk_get_top(ctx) == 0) {
            PushText(ctx, std::to_string(response.status) + " " + response.reason);
            return 1;
        }
        std::string status =
            duk_is_number(ctx, 0) ? std::to_string(duk_get_int(ctx, 0)) : Arg(ctx, 0);
        // "404 Not Found" gives code 404 and reason "Not Found", split at the first blank. The
        // number 404 has no blank and leaves the reason empty. Both parts are checked before
        // either is stored, so a refused status keeps the old one.
        int code = std::atoi(status.c_str());
        std::size_t blank = status.find(' ');
        std::string reason = blank == std::string::npos ? "" : status.substr(blank + 1);
        CheckHeader("Status", reason);
        if (code < 100 || code > 599)
            throw ScriptFailure(E_INVALIDARG, "Response", "Invalid status '" + status + "'");
        response.status = code;
        response.reason = reason;
        return 0;
    });
}

duk_ret_t ContentType(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        if (duk_get_top(ctx) == 0) {
            PushText(ctx, r.contentType);
            return 1;
        }
        std::string type = Arg(ctx, 0);
        CheckHeader("Content-Type", type);
        // Kept on the run, not on the response, so reading and setting the type also work in a run
        // that has no response.
        r.contentType = type;
        return 0;
    });
}

duk_ret_t Buffer(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        if (duk_get_top(ctx) == 0) {
            duk_push_boolean(ctx, r.buffer);
            return 1;
        }
        // Any value is accepted and taken by its truth in script terms: 0, "" and null switch
        // buffering off. Output already collected is not touched; Clear is the native here that
        // depends on the flag.
        r.buffer = duk_to_boolean(ctx, 0);
        return 0;
    });
}

duk_ret_t AddHeader(duk_context* ctx) {
    return Native(ctx, [&] {
        std::string name = Arg(ctx, 0), value = Arg(ctx, 1);
        CheckHeader(name, value);
        // Appends without looking for an earlier header of that name, so adding the same name
        // twice yields two entries. Cookie relies on the same behaviour to set several cookies in
        // one response.
        ResponseOf(Run(ctx)).headers.emplace_back(name, value);
        return 0;
    });
}

// cookie(name, value, expires (milliseconds, text or undefined), path, domain)
duk_ret_t Cookie(duk_context* ctx) {
    return Native(ctx, [&] {
        std::string name = Arg(ctx, 0), path = Arg(ctx, 3), domain = Arg(ctx, 4);
        std::string line = UrlEncode(name) + "=" + UrlEncode(Arg(ctx, 1));
        if (duk_is_number(ctx, 2)) {
            // Beyond the years of a date (or not a number) the cookie lasts for the session.
            const double seconds = duk_get_number(ctx, 2) / 1000.0;
            const std::string date =
                std::abs(seconds) < 1e12 ? HttpDate(static_cast<LONGLONG>(seconds)) : "";
            if (!date.empty()) line += "; Expires=" + date;
        } else if (duk_is_string(ctx, 2)) {
            line += "; Expires=" + Arg(ctx, 2);
        }
        // A path is written even when the script gives none. Without it a browser would limit the
        // cookie to the folder of the page that set it.
        line += "; Path=" + (path.empty() ? std::string("/") : path);
        if (!domain.empty()) line += "; Domain=" + domain;
        CheckHeader("Set-Cookie", line);
        // Path and domain go into the line as given, and a ';' in them would begin a further
        // cookie attribute. The test stands before the header is added, so a refused cookie leaves
        // the response unchanged.
        if (path.find(';') != std::string::npos || domain.find(';') != std::string::npos)
            throw ScriptFailure(E_INVALIDARG, "Response", "Invalid cookie '" + name + "'");
        ResponseOf(Run(ctx)).headers.emplace_back("Set-Cookie", line);
        return 0;
    });
}

duk_ret_t CreateObject(duk_context* ctx) {
    return Native(ctx, [&] {
        std::string progId = Arg(ctx, 0);
        std::u16string wide = Utf8ToWide(progId);
        ComPtr<IDispatch> object;
        HRESULT hr = object.CreateInstance(wide.c_str());
        if (FAILED(hr))
            throw ScriptFailure(hr, "Server.CreateObject",
                                "Invalid class string or the object cannot be created: '" + progId +
                                    "' (" + WideToUtf8(ComErrorMessage(hr)) + ")");
        // The local ComPtr gives up its reference when the body ends, so the script's object can
        // outlive this call only through a reference the bridge holds itself.
        ScriptBridge::Of(ctx).PushDispatch(ctx, object.Get());
        return 1;
    });
}

duk_ret_t MapPath(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        PageEngine::Impl& e = EngineOf(ctx);
        std::string path = Arg(ctx, 0);
        std::u16string wide = Utf8ToWide(path);
        // Tested before any folder is worked out, against a placeholder base: the decision rests
        // on the shape of the path alone, not on where the application lies or what exists on
        // disk.
        if (!ConfineToBase(u"base", wide))
            throw ScriptFailure(E_INVALIDARG, "Server.MapPath",
                                "The path '" + path + "' is not allowed (relative paths only)");
        std::string app = r.app ? r.app->name : "";
        // The applicationFolder option, when set, decides where the application's files lie.
        // Otherwise it is the folder named after the application under the root, or the root
        // itself when the run has no named application.
        fs::path base = e.options.applicationFolder ? e.options.applicationFolder(app)
                                                    : (app.empty() ? e.root : e.root / app);
        fs::path folder = base;
        if (!r.page.empty()) {
            // Relative paths start at the running page's folder. The page's subfolder is measured
            // under the root and then added to base: for application "shop" and a page in
            // root/shop/admin, rel is "admin" and "img/a.png" maps to base/admin/img/a.png. A page
            // directly in the application folder gives ".", which adds nothing.
            fs::path rel =
                r.page.parent_path().lexically_relative(app.empty() ? e.root : e.root / app);
            if (!rel.empty() && rel != ".") folder /= rel;
        }
        // Scripts may write either separator. Where '\' is an ordinary file name character,
        // "img\a.png" would otherwise be taken as one name.
        std::replace(path.begin(), path.end(), '\\', '/');
        PushText(ctx, (folder / path).lexically_normal().string());
        return 1;
    });
}

duk_ret_t UrlEncodeNative(duk_context* ctx) {
    return Native(ctx, [&] {
        PushText(ctx, UrlEncode(Arg(ctx, 0)));
        return 1;
    });
}

// Encoding touches ASCII bytes only, so it works on the script's own string, and
// a text with nothing to encode comes back as it is.
duk_ret_t HtmlEncodeNative(duk_context* ctx) {
    return Native(ctx, [&] {
        if (duk_is_undefined(ctx, 0) || duk_is_null(ctx, 0)) {
            duk_push_string(ctx, "");
            return 1;
        }
        std::string_view text = ScriptBytes(ctx, 0);
        if (text.find_first_of("&<>\"'") == std::string_view::npos) {
            // ScriptBytes has replaced argument 0 by its string form, so the copy is a string even
            // if the script passed a number: 42 comes back as "42".
            duk_dup(ctx, 0);
            return 1;
        }
        PushText(ctx, HtmlEncode(text));
        return 1;
    });
}

// One lookup serves both stores, so the value natives differ only in their first argument. A run
// that lacks the wanted session or application gets a script error, not an empty table.
ValueTable& TableOf(duk_context* ctx, bool session) {
    RunState& r = Run(ctx);
    if (session) return SessionOf(r).values;
    if (!r.app) throw ScriptFailure(E_UNEXPECTED, "Application", "There is no application here");
    return r.app->values;
}

// valueGet(isSession, name)
duk_ret_t ValueGet(duk_context* ctx) {
    return Native(ctx, [&] {
        const VARIANT* value = TableOf(ctx, duk_get_boolean(ctx, 0)).Find(Arg(ctx, 1));
        // A name that is not in the table gives undefined, not an error, so a script can test for
        // it.
        if (value)
            ScriptBridge::Of(ctx).Push(ctx, *value);
        else
            duk_push_undefined(ctx);
        return 1;
    });
}

// valueSet(isSession, name, value)
duk_ret_t ValueSet(duk_context* ctx) {
    return Native(ctx, [&] {
        // Resolved first, so a run without that session or application fails before there is a
        // VARIANT to clean up.
        ValueTable& table = TableOf(ctx, duk_get_boolean(ctx, 0));
        VARIANT value;
        VariantInit(&value);
        try {
            ScriptBridge::Of(ctx).ToVariant(ctx, 2, &value, false);
        } catch (...) {
            // A conversion can fail after it has put something into the VARIANT, and a VARIANT
            // does not release its contents by itself, so they are cleared before the exception
            // goes on.
            VariantClear(&value);
            throw;
        }
        table.Set(Arg(ctx, 1), value);
        return 0;
    });
}

// valueNames(isSession)
duk_ret_t ValueNames(duk_context* ctx) {
    return Native(ctx, [&] {
        std::vector<std::string> names = TableOf(ctx, duk_get_boolean(ctx, 0)).Names();
        duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < names.size(); ++i) {
            PushText(ctx, names[i]);
            // Takes the string off the stack again, which leaves the array on top for the next
            // name and, after the last one, as the result. With no names the script gets an empty
            // array.
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
        return 1;
    });
}

duk_ret_t SessionId(duk_context* ctx) {
    return Native(ctx, [&] {
        PushText(ctx, SessionOf(Run(ctx)).id);
        return 1;
    });
}

duk_ret_t SessionFormToken(duk_context* ctx) {
    return Native(ctx, [&] {
        PushText(ctx, SessionOf(Run(ctx)).formToken);
        return 1;
    });
}

duk_ret_t SessionTimeout(duk_context* ctx) {
    return Native(ctx, [&] {
        Session& s = SessionOf(Run(ctx));
        if (duk_get_top(ctx) == 0) {
            duk_push_int(ctx, s.timeoutMinutes);
            return 1;
        }
        double minutes = duk_get_number_default(ctx, 0, 0);
        // Written as a negated range so that NaN is refused too. A value that is not a number has
        // been read as 0 and fails as well. Fractions are cut off after the test: 20.9 is stored
        // as 20.
        if (!(minutes >= 1 && minutes <= 525600))
            throw ScriptFailure(E_INVALIDARG, "Session", "Invalid time-out");
        s.timeoutMinutes = static_cast<int>(minutes);
        // Called after the new time-out is stored, so the engine works with the new value and not
        // the old one.
        EngineOf(ctx).Touch(s);
        return 0;
    });
}

duk_ret_t SessionAbandon(duk_context* ctx) {
    return Native(ctx, [&] {
        // Marks the session only. Neither SessionOf nor TableOf looks at the flag, so the rest of
        // the run can still read and write its values.
        SessionOf(Run(ctx)).abandoned = true;
        return 0;
    });
}

duk_ret_t SessionRenew(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        // Called for its error alone; the reference is not needed. With both lookups done first,
        // Renew starts only when the run has a session and a response.
        SessionOf(r);
        ResponseOf(r);  // a session's end has no browser to tell the new id
        EngineOf(ctx).Renew(r);
        return 0;
    });
}

// newEnum(object) -> a handle for enumNext; the object's _NewEnum.
duk_ret_t NewEnum(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        ScriptBridge& bridge = ScriptBridge::Of(ctx);
        IDispatch* object = bridge.DispatchOf(ctx, 0);
        if (!object) throw ScriptFailure(DISP_E_TYPEMISMATCH, "Enumerator", "Not a collection");
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO info{};
        // Asks for a method and a property at once, because collections expose _NewEnum as either.
        HRESULT hr = DispatchInvoke(object, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                    nullptr, 0, &result, &info);
        if (FAILED(hr)) ThrowCallFailure(hr, info, "_NewEnum");
        ComPtr<IEnumVARIANT> items;
        if (result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) {
            if (result.punkVal)
                result.punkVal->QueryInterface(IID_IEnumVARIANT, items.ReleaseAndGetVoidAddress());
        }
        VariantClear(&result);
        if (!items) throw ScriptFailure(DISP_E_NOTACOLLECTION, "Enumerator", "Not a collection");
        r.enums.push_back(items);
        // The handle is the enumerator's index in r.enums. The natives here only append to that
        // list, so a handle given out earlier keeps its meaning while new ones are added.
        duk_push_uint(ctx, static_cast<duk_uint_t>(r.enums.size() - 1));
        return 1;
    });
}

// enumNext(handle) -> [true, item] or [false]; enumReset(handle).
duk_ret_t EnumNext(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        auto i = static_cast<std::size_t>(duk_get_uint(ctx, 0));
        if (i >= r.enums.size()) throw ScriptFailure(E_INVALIDARG, "Enumerator", "Bad enumerator");
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        HRESULT hr = r.enums[i]->Next(1, &item, &fetched);
        duk_idx_t array = duk_push_array(ctx);
        // Next reports the end with S_FALSE, which is a success code, so a FAILED test would miss
        // it. An error from Next is treated like the end: the script gets [false].
        bool got = hr == S_OK && fetched == 1;
        duk_push_boolean(ctx, got);
        duk_put_prop_index(ctx, array, 0);
        if (got) {
            try {
                // The item belongs to this function, so it is cleared whether Push succeeds or
                // throws.
                ScriptBridge::Of(ctx).Push(ctx, item);
            } catch (...) {
                VariantClear(&item);
                throw;
            }
            VariantClear(&item);
            duk_put_prop_index(ctx, array, 1);
        }
        return 1;
    });
}

duk_ret_t EnumReset(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        auto i = static_cast<std::size_t>(duk_get_uint(ctx, 0));
        if (i >= r.enums.size()) throw ScriptFailure(E_INVALIDARG, "Enumerator", "Bad enumerator");
        r.enums[i]->Reset();
        return 0;
    });
}

NameValues ServerVariables(const RunState& r);
std::string Lower(std::string text);

// pairs(kind): the name-value pairs of Request.<kind> (none outside a request).
duk_ret_t Pairs(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        std::string kind = Arg(ctx, 0);
        NameValues pairs;
        if (r.request) {
            const PageRequest& q = *r.request;
            if (kind == "QueryString") pairs = ParseUrlEncoded(q.query);
            if (kind == "ServerVariables") pairs = ServerVariables(r);
            if (kind == "Form") pairs = FormFields(q);
            // A request can carry several Cookie headers; their pairs are joined in the order
            // received, and a repeated name stays repeated. An unknown kind matches nothing and
            // yields an empty array.
            for (const auto& [name, value] : q.headers) {
                if (kind == "Cookies" && Lower(name) == "cookie") {
                    NameValues more = ParseCookieHeader(value);
                    pairs.insert(pairs.end(), more.begin(), more.end());
                }
            }
        }
        duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            duk_idx_t pair = duk_push_array(ctx);
            PushText(ctx, UntrustedToScript(pairs[i].first));
            duk_put_prop_index(ctx, pair, 0);
            PushText(ctx, UntrustedToScript(pairs[i].second));
            duk_put_prop_index(ctx, pair, 1);
            // The inner array is on top once both its fields are set; storing it removes it and
            // leaves the outer array on top for the next pair.
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
        return 1;
    });
}

// raw(kind): the undecoded text of Request.QueryString or Request.Form.
duk_ret_t Raw(duk_context* ctx) {
    return Native(ctx, [&] {
        RunState& r = Run(ctx);
        std::string kind = Arg(ctx, 0);
        std::string raw;
        if (r.request && kind == "QueryString") raw = r.request->query;
        if (r.request && kind == "Form") raw = r.request->body;
        // Any other kind, or a run without a request, gives an empty string. The bytes come from
        // the client, so they pass through the same conversion as the pairs do.
        PushText(ctx, UntrustedToScript(raw));
        return 1;
    });
}

// Whether |x| * 10^f lies exactly halfway between two integers: x = m * 2^e exactly,
// and x * 2 * 10^f = m * 5^f * 2^(e + 1 + f) is then an odd integer.
bool HalfwayAt(double x, int f) {
    int e = 0;
    const double fraction = std::frexp(std::fabs(x), &e);
    // Scaling the fraction, which lies in [0.5, 1), by 2^53 makes the double's whole significand
    // an integer, so nothing is lost in the cast.
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int k = e - 53 + 1 + f;
    // 5^f is odd, so the product is odd exactly when 2^k cancels all factors of two in m. For
    // 0.125 and f = 2, m is 2^52 and k is -2 - 53 + 1 + 2 = -52: a tie between 0.12 and 0.13. Zero
    // is ruled out first, as it has no lowest set bit.
    return m != 0 && k <= 0 && std::countr_zero(m) == -k;
}

// Adds one unit in the last place to the decimal text [start, end) (sign and point
// kept); a carry out of the first digit takes the place before `start`. The new start.
char* AddUnit(char* start, char* end) {
    // Works from the right: a 9 turns into 0 and carries on, the first other digit takes the unit.
    // "1.29" becomes "1.30".
    char* digit = end - 1;
    for (; digit >= start; --digit) {
        if (*digit == '.' || *digit == '-') continue;
        if (*digit != '9') break;
        *digit = '0';
    }
    if (digit >= start) {
        ++*digit;
        return start;
    }
    // Only nines were found, so a 1 goes in front of the digits, after the sign: "-9" has become
    // "-0", the sign moves one place left and the result is "-10". The caller must leave the
    // character before start free.
    char* first = *start == '-' ? start + 1 : start;
    std::memmove(start - 1, start, static_cast<std::size_t>(first - start));
    first[-1] = '1';
    return start - 1;
}

// Number.prototype.toFixed of the runs' globals. The engine's own formats through
// arbitrary-precision arithmetic, a fifth of a page that prints prices; a primitive
// number with 0 to 20 digits below 1e21 is formatted exactly here instead (the exact
// decimal value rounded to f digits, a tie to the larger magnitude, as the language
// defines it); anything else goes to the engine's own.
duk_ret_t ToFixed(duk_context* ctx) {
    duk_push_this(ctx);
    if (duk_is_number(ctx, -1) && (duk_is_undefined(ctx, 0) || duk_is_number(ctx, 0))) {
        double x = duk_get_number(ctx, -1);
        const double digits = duk_is_undefined(ctx, 0) ? 0 : duk_get_number(ctx, 0);
        if (std::isfinite(x) && std::fabs(x) < 1e21 && digits >= 0 && digits <= 20 &&
            digits == std::trunc(digits)) {
            const int f = static_cast<int>(digits);
            if (x == 0) x = 0;  // -0 prints without its sign
            // Large enough for the longest case: a sign, a carried digit, 21 digits before the
            // point, the point and 21 after it make 45 characters.
            char text[64];
            // to_chars rounds the exact value correctly except for the tie rule: it would take the
            // even neighbour and print 0.125 with two digits as 0.12, where script expects 0.13.
            if (!HalfwayAt(x, f)) {
                const char* end =
                    std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, f).ptr;
                duk_push_lstring(ctx, text, static_cast<duk_size_t>(end - text));
                return 1;
            }
            // A tie: the exact value ends in a 5 one digit further; the digits before it,
            // one unit up, are the larger neighbour.
            char* start = text + 1;  // room for a carried digit in front
            char* end =
                std::to_chars(start, text + sizeof text, x, std::chars_format::fixed, f + 1).ptr -
                1;
            // With f = 0 the point is left over once the 5 is gone: 2.5 is written as "2.5", cut
            // to "2." and then to "2", and AddUnit makes it "3".
            if (end[-1] == '.') --end;
            start = AddUnit(start, end);
            duk_push_lstring(ctx, start, static_cast<duk_size_t>(end - start));
            return 1;
        }
    }
    // Calls the original function with the same this value and argument, so unusual digits, Number
    // objects and wrong types get the engine's own result or error.
    duk_push_heapptr(ctx, EngineOf(ctx).engineToFixed);
    duk_dup(ctx, -2);
    duk_dup(ctx, 0);
    duk_call_method(ctx, 1);
    return 1;
}

// The prelude receives these as properties of one object. The number is the argument count:
// Duktape fills missing arguments with undefined, which lets Cookie read index 4 unconditionally.
// DUK_VARARGS keeps the real count for natives that read or set depending on it. The null row ends
// the list.
const duk_function_list_entry kNatives[] = {
    {"pairs", Pairs, 1},
    {"raw", Raw, 1},
    {"write", Write, 1},
    {"clear", Clear, 0},
    {"end", End, 0},
    {"redirect", Redirect, 1},
    {"status", Status, DUK_VARARGS},
    {"contentType", ContentType, DUK_VARARGS},
    {"buffer", Buffer, DUK_VARARGS},
    {"addHeader", AddHeader, 2},
    {"cookie", Cookie, 5},
    {"createObject", CreateObject, 1},
    {"mapPath", MapPath, 1},
    {"urlEncode", UrlEncodeNative, 1},
    {"htmlEncode", HtmlEncodeNative, 1},
    {"valueGet", ValueGet, 2},
    {"valueSet", ValueSet, 3},
    {"valueNames", ValueNames, 1},
    {"sessionId", SessionId, 0},
    {"sessionFormToken", SessionFormToken, 0},
    {"sessionTimeout", SessionTimeout, DUK_VARARGS},
    {"sessionAbandon", SessionAbandon, 0},
    {"sessionRenew", SessionRenew, 0},
    {"newEnum", NewEnum, 1},
    {"enumNext", EnumNext, 1},
    {"enumReset", EnumReset, 1},
    {nullptr, nullptr, 0},
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The CGI variables and one HTTP_<NAME> per header.
NameValues ServerVariables(const RunState& r) {
    // Needs a run with a request; Pairs calls it only inside its own test for one.
    const PageRequest& q = *r.request;
    std::string contentType, contentLength, host;
    NameValues vars;
    for (const auto& [name, value] : q.headers) {
        // "Accept-Language" becomes HTTP_ACCEPT_LANGUAGE. A header sent twice gives two entries,
        // while for contentType and host the last one counts.
        std::string key = "HTTP_";
        for (char c : name)
            key += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        vars.emplace_back(key, value);
        if (Lower(name) == "content-type") contentType = value;
        if (Lower(name) == "host") host = value;
    }
    NameValues cgi = {
        {"REQUEST_METHOD", q.method},
        {"QUERY_STRING", q.query},
        {"SCRIPT_NAME", q.path},
        {"PATH_INFO", q.path},
        {"URL", q.path},
        {"PATH_TRANSLATED", r.page.string()},
        {"REMOTE_ADDR", q.clientAddress},
        {"REMOTE_HOST", q.clientAddress},
        {"SERVER_NAME",
         host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'))},
        {"SERVER_PORT", std::to_string(q.serverPort)},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SOFTWARE", "ZORRuntime"},
        {"HTTPS", "off"},
        {"CONTENT_TYPE", contentType},
        {"CONTENT_LENGTH", std::to_string(q.body.size())},
    };
    // The fixed variables come first and the HTTP_ ones after them, in the order of the request's
    // headers.
    cgi.insert(cgi.end(), vars.begin(), vars.end());
    return cgi;
}

// Protected: [source, filename] -> [setup function].
duk_ret_t CompilePrelude(duk_context* t, void*) {
    // Compiling takes both strings off the stack and leaves a function. Running that function
    // evaluates the prelude, whose value is the setup function to be called with the natives.
    duk_compile(t, 0);
    duk_call(t, 0);
    return 1;
}

// Protected: [setup function, natives] -> [].
duk_ret_t CallSetup(duk_context* t, void*) {
    duk_call(t, 1);
    return 0;
}

}  // namespace

// Prepares a script thread: keeps the two output functions, runs the prelude with the natives,
// then replaces toFixed. It empties the stack of t, so a caller must not have values of its own
// there.
void PageEngine::Impl::InstallPrelude(duk_context* t) {
    duk_push_heap_stash(t);
    duk_push_c_function(t, Literal, 1);
    // A heap pointer does not keep its function alive. The entry in the heap stash does, so the
    // pointer stays usable after the stack is emptied.
    writeLiteral = duk_get_heapptr(t, -1);
    duk_put_prop_string(t, -2, DUK_HIDDEN_SYMBOL("literal"));
    duk_push_c_function(t, Expression, 2);
    writeExpression = duk_get_heapptr(t, -1);
    duk_put_prop_string(t, -2, DUK_HIDDEN_SYMBOL("expression"));
    duk_pop(t);
    duk_push_string(t, kPagePrelude);
    duk_push_string(t, "prelude");
    // Runs protected, so an error in the prelude comes back as a value on the stack and can be
    // thrown as a C++ exception with its message, instead of reaching the engine's fatal handler.
    if (duk_safe_call(t, CompilePrelude, nullptr, 2, 1) != DUK_EXEC_SUCCESS)
        throw std::logic_error(std::string("page prelude: ") + duk_safe_to_string(t, -1));
    duk_push_object(t);
    duk_put_function_list(t, -1, kNatives);
    if (duk_safe_call(t, CallSetup, nullptr, 2, 0) != DUK_EXEC_SUCCESS)
        throw std::logic_error(std::string("page prelude: ") + duk_safe_to_string(t, -1));
    duk_set_top(t, 0);
    duk_get_global_string(t, "Number");
    duk_get_prop_string(t, -1, "prototype");
    duk_get_prop_string(t, -1, "toFixed");
    // Must be read before the replacement below; otherwise ToFixed would find itself here and call
    // itself without end. The stash entry keeps the original alive once the prototype no longer
    // refers to it.
    engineToFixed = duk_get_heapptr(t, -1);
    duk_push_heap_stash(t);
    duk_dup(t, -2);
    duk_put_prop_string(t, -2, DUK_HIDDEN_SYMBOL("toFixed"));
    duk_pop_2(t);
    duk_push_string(t, "toFixed");
    duk_push_c_function(t, ToFixed, 1);
    // Same attributes as the built-in method: writable and configurable, but not enumerable, so a
    // for-in loop over a number does not list it.
    duk_def_prop(t, -3,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                     DUK_DEFPROP_SET_CONFIGURABLE);
    duk_set_top(t, 0);
}

}  // namespace Brenmoor::Platform
