// The script page engine: a page that builds a 100-row table from a script array,
// run through the engine with its compiled-page cache (every request a hit) and
// without it (every request compiles the page), in the same run; and, as the
// floor, reading the same output from a plain file. Prints each figure per request
// and the ratios (target: a cache hit at least 10x faster than a cold compile of
// the page; the whole request is shown beside it).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Script/PageCompiler.h"
#include "Platform/Script/PageEngine.h"

using namespace Brenmoor::Platform;
namespace fs = std::filesystem;

namespace {

const char kEmptyPage[] = "x";
const char kPage[] =
    "<%@ Language=\"JScript\" %>\n"
    "<% var rows = [];\n"
    "   for (var i = 0; i < 100; i++) rows.push({id: i, name: 'Item <' + i + '>', price: i * "
    "1.25});\n"
    "%><html><body><table>\n"
    "<% for (var i = 0; i < rows.length; i++) { var r = rows[i]; %>"
    "<tr><td><%= r.id %></td><td><%= Server.HTMLEncode(r.name) %></td>"
    "<td><%= r.price.toFixed(2) %></td></tr>\n"
    "<% } %></table></body></html>\n";

// Best seconds per call over three rounds of `runs` calls.
double Best(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) f();
        double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, took / runs);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    CoInitialize(nullptr);
    Brenmoor::Testing::TempDir dir;
    fs::path page = dir.path() / "shop" / "table.asp";
    fs::create_directories(page.parent_path());
    std::ofstream(page) << kPage;

    PageEngine::Options cached;
    cached.root = dir.path();
    PageEngine::Options cold = cached;
    cold.cacheEntries = 0;
    PageEngine hit(cached), compile(cold);
    PageRequest request;
    request.path = "/shop/table.asp";
    // A browser sends its session cookie back.
    PageResponse response;
    hit.Execute(page, request, response);
    for (const auto& [name, value] : response.headers) {
        if (name == "Set-Cookie")
            request.headers.emplace_back("Cookie", value.substr(0, value.find(';')));
    }
    if (response.status != 200) {
        std::fprintf(stderr, "page failed:\n%s\n", response.body.c_str());
        return 1;
    }
    fs::path staticFile = dir.path() / "table.html";
    std::ofstream(staticFile, std::ios::binary) << response.body;

    double hitSeconds = Best(runs, [&] { hit.Execute(page, request, response); });
    double coldSeconds = Best(runs / 4 + 1, [&] { compile.Execute(page, request, response); });
    double fileSeconds = Best(runs, [&] {
        std::ifstream in(staticFile, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (body.empty()) std::abort();
    });
    std::size_t size = response.body.size();
    fs::path empty = dir.path() / "shop" / "empty.asp";
    std::ofstream(empty) << kEmptyPage;
    double emptySeconds = Best(runs, [&] { hit.Execute(empty, request, response); });
    // What a cache hit does before running: read and expand the page (and hash it);
    // what a cold compile adds: translate it, then compile (cold - hit).
    PageTree tree(dir.path());
    double expandSeconds = Best(runs, [&] { ExpandPage(page, tree); });
    ExpandedPage expanded = ExpandPage(page, tree);
    double translateSeconds = Best(runs, [&] { TranslatePage(expanded); });
    double compileSeconds = coldSeconds - hitSeconds;
    std::printf("page of a 100-row table (%zu bytes of output)\n", size);
    std::printf("  cache hit      %8.1f us/request\n", hitSeconds * 1e6);
    std::printf("  cold compile   %8.1f us/request   (%.1fx the cache hit)\n", coldSeconds * 1e6,
                coldSeconds / hitSeconds);
    std::printf(
        "  compile step: a hit reads and expands the page in %.1f us; a cold compile\n"
        "  adds %.1f us (translate %.1f us, compile the rest): %.1fx the hit's step\n",
        expandSeconds * 1e6, compileSeconds * 1e6, translateSeconds * 1e6,
        (expandSeconds + compileSeconds) / expandSeconds);
    std::printf("  empty page     %8.1f us/request   (the engine's own cost)\n",
                emptySeconds * 1e6);
    std::printf("  plain file read %7.1f us/request   (page = %.1fx the file)\n", fileSeconds * 1e6,
                hitSeconds / fileSeconds);
    CoUninitialize();
    return 0;
}
