// Fuzz target: what a page sees of its request (Platform/Script/PageEngine.h: the
// Request object over the query, the form body, the cookies and the server variables).
//
// The input is read as chunks: the method, the decoded path, the query, the body, then
// header names and values. A fixed page lists every collection as JSON: for each key,
// the key, its value, and the value Request(key) gives. Checked: in an application that
// asks for form tokens, a POST, which cannot carry the token of a session made afresh, is
// refused (403) with nothing run; in one that does not, every request runs the page (200);
// what it wrote is valid UTF-8 and JSON; every key a collection lists finds its value.
//
// One engine serves the whole run. Its script heap frees objects that refer to each other
// (a page's closures, the request's collections) only when its collector runs, so most
// inputs would leave more blocks allocated than they freed, and libFuzzer answers that
// with a scan of the whole heap for leaks, most of an input's time. The page collects
// first thing, so each input frees what the one before it left, and a real leak still
// shows.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Script/PageEngine.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Platform;

namespace {

constexpr const char* kPage = R"(<%
Duktape.gc();
var out = {};
['QueryString', 'Form', 'Cookies', 'ServerVariables'].forEach(function (kind) {
    var c = Request[kind], list = [];
    for (var i = 1; i <= c.Count; i++) list.push([c.Key(i), c(c.Key(i)), c(i)]);
    out[kind] = list;
});
out.raw = [String(Request.QueryString), String(Request.Form)];
Response.Write(JSON.stringify(out));
Session.Abandon();
%>)";

struct Scratch {
    Brenmoor::Testing::TestEnvironment env;
    std::filesystem::path root = env / "tree";
    std::unique_ptr<PageEngine> engine;
    Scratch() {
        for (const char* app : {"app", "asks"}) {
            std::filesystem::create_directories(root / app);
            std::ofstream(root / app / "list.asp") << kPage;
        }
        std::ofstream(root / "asks" / "global.asa") << "<%@ FormToken=\"Required\" %>";
        PageEngine::Options options;
        options.root = root;
        options.expiryTimerMs = 0;
        engine = std::make_unique<PageEngine>(std::move(options));
    }
};

bool IsUtf8(const std::string& text) { return WideToUtf8(Utf8ToWide(text)) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    PageRequest request;
    request.method = in.Chunk();
    request.path = in.Chunk();
    request.query = in.Chunk();
    request.body = in.Chunk();
    while (!in.AtEnd()) {
        std::string name(in.Chunk());
        request.headers.emplace_back(std::move(name), in.Chunk());
    }
    PageResponse response;
    if (request.method == "POST") {
        scratch.engine->Execute(scratch.root / "asks" / "list.asp", request, response);
        FUZZ_CHECK(response.status == 403 &&
                       response.body.find("nothing was changed") != std::string::npos,
                   "a POST without its session's form token runs nothing");
    }
    scratch.engine->Execute(scratch.root / "app" / "list.asp", request, response);
    if (response.status != 200) std::fprintf(stderr, "%s\n", response.body.c_str());
    FUZZ_CHECK(response.status == 200, "the page runs whatever else the request holds");
    FUZZ_CHECK(IsUtf8(response.body), "request text reaches the page as valid UTF-8");
    const nlohmann::json listed = nlohmann::json::parse(response.body, nullptr, false);
    FUZZ_CHECK(listed.is_object(), "the page's list is JSON");
    for (const auto& [kind, entries] : listed.items()) {
        if (kind == "raw") continue;
        for (const nlohmann::json& entry : entries) {
            FUZZ_CHECK(entry[1].is_string() && entry[1] == entry[2],
                       "a listed key finds its value, by name and by number");
        }
    }
    return 0;
}
