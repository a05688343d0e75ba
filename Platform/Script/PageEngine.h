// The script page engine: runs a page of the host's temporary tree for one HTTP
// request and fills in the response.
//
// Pages are UTF-8 text with literal markup, <% code %>, <%= expression %>,
// <%@ Language=JScript %> and <script runat="server"> blocks, and include
// directives (PageCompiler.h). Script is JavaScript (ECMAScript 5.1 with Proxy),
// one heap for the engine and a fresh global environment for every request. The
// compiled program of a page is cached by a hash of its expanded text, so a page
// whose temporary copy is rewritten for each request compiles once.
//
// Page objects: Request (QueryString, Form, Cookies, ServerVariables, and
// Request(name) over them in that order), Response (Write, Redirect, End, Clear,
// Buffer, ContentType, Status, AddHeader, Cookies), Server (CreateObject, MapPath,
// URLEncode, HTMLEncode), Session and Application (named values; Session has
// SessionID, FormToken, Timeout in minutes (20), Abandon and Renew), Ref and Enumerator.
// The application of a page is the first folder of its path below the tree's root
// ("" for a page in the root itself); its global.asa in that folder gives
// Application_OnStart (before its first page), Session_OnStart (before a new
// session's first page), Session_OnEnd (when a session expires or is abandoned)
// and Application_OnEnd (when the engine ends).
//
// A session is kept by an HttpOnly, SameSite=Strict cookie per application (Path=/). A
// request that carries more than one cookie of that name (one set for a longer path by a
// page on another port of this host, say) is served as a new visitor: its session ends
// with the request, and its answer removes the cookie of that name at every path that
// leads to the page, the visitor's own among them, so that the next request carries none
// and the visitor can sign in again. Session.Renew() gives the session a new
// SessionID and FormToken at once, keeping its values, and the answer sets the new
// cookie: a page calls it when the visitor signs in, so an id someone else knew does not
// become a signed-in session. Session.Abandon() ends the session after its page, and
// the answer removes the cookie: the next request starts a new session with a new id.
// Every answer carries Cache-Control: no-store unless the page sets Cache-Control
// itself, as a page may show what its session holds.
//
// An application whose global.asa holds the directive <%@ FormToken="Required" %> takes
// a POST only with its session's form token (Session.FormToken, drawn at random for each
// session) in the form field "FormToken" of an application/x-www-form-urlencoded body, so
// that only its own pages can make a change: without it the answer is 403 with a short
// page that leads back to the application's home, nothing runs, and no session is made
// (a new one would replace the visitor's cookie). Other applications' pages take every
// POST the server lets through (it refuses those from another origin).
//
// A page that fails (a syntax error, an uncaught exception, a failed component
// call, a missing include) is answered with status 500 and a page naming the
// file, line, number, source and description, and one warning goes to the event
// log; the engine stays ready for the next request.
//
// One engine per thread: every call, and every component the pages create, stays
// on the thread that made the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a page sees of its request. Texts are UTF-8 bytes as received.
struct PageRequest {
    std::string method = "GET";
    std::string path;   // decoded request path, "/" first, without the query
    std::string query;  // raw query string, without '?'
    std::string body;
    HeaderList headers;
    std::string clientAddress = "127.0.0.1";
    int serverPort = 80;
};

// What the page answers. Headers include Content-Type, Location and Set-Cookie.
struct PageResponse {
    int status = 200;
    std::string reason = "OK";
    HeaderList headers;
    std::string body;
};

class PLATFORM_API PageEngine {
public:
    struct Options {
        std::filesystem::path root;  // the temporary tree pages run from
        // The folder Server.MapPath maps into for an application (default: its
        // folder in the tree).
        std::function<std::filesystem::path(const std::string& application)> applicationFolder;
        std::size_t cacheEntries = 64;  // compiled pages kept; 0 compiles every time
        // Milliseconds of a monotonic clock (session expiry); default the system's.
        std::function<std::uint64_t()> clock;
        // Period of the timer on the engine's thread's message queue that ends
        // expired sessions; 0: none (the caller calls ExpireSessions).
        unsigned expiryTimerMs = 30000;
    };

    explicit PageEngine(Options options);
    // Ends the remaining sessions and applications (their global.asa handlers).
    ~PageEngine();
    PageEngine(const PageEngine&) = delete;
    PageEngine& operator=(const PageEngine&) = delete;

    // Runs `page` (a file under the root) and writes the whole answer.
    void Execute(const std::filesystem::path& page, const PageRequest& request,
                 PageResponse& response);
    // Ends the sessions whose time-out has passed: from the engine's timer while
    // its thread dispatches messages, and first thing in every Execute.
    void ExpireSessions();

    struct Stats {
        std::uint64_t compiles = 0, cacheHits = 0;
        std::size_t sessions = 0;  // live sessions
    };
    Stats GetStats() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Brenmoor::Platform
