// The script page of the page benchmarks (a 100-row table built from a script array)
// and the engine's compile-cache figures: the page through an engine with its cache
// (every request a hit) and one without (every request compiles), in the same run.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Script/PageCompiler.h"
#include "Platform/Script/PageEngine.h"
#include "bench/Timing.h"

namespace Brenmoor::Bench {

inline constexpr char kTablePage[] =
    "<%@ Language=\"JScript\" %>\n"
    "<% var rows = [];\n"
    "   for (var i = 0; i < 100; i++) rows.push({id: i, name: 'Item <' + i + '>', price: i * "
    "1.25});\n"
    "%><html><body><table>\n"
    "<% for (var i = 0; i < rows.length; i++) { var r = rows[i]; %>"
    "<tr><td><%= r.id %></td><td><%= Server.HTMLEncode(r.name) %></td>"
    "<td><%= r.price.toFixed(2) %></td></tr>\n"
    "<% } %></table></body></html>\n";

// Seconds per call: the median of five rounds of `runs` calls after a cold round
// (bench/Timing.h).
inline double PerCall(int runs, const std::function<void()>& f) {
    const std::optional<double> ms = MedianOfRuns(5, [&] {
        for (int i = 0; i < runs; ++i) f();
        return true;
    });
    return *ms / 1000.0 / runs;
}

struct CacheFigures {
    double hit = 0, cold = 0;  // seconds per request
    double expand = 0;         // reading and expanding the page (both paths do it)
    double lookup = 0;         // what a hit adds: hashing and comparing the expanded text
    std::size_t output = 0;    // bytes of the page's output
};

// Writes the table page to `root`/shop/table.asp and measures it there.
inline CacheFigures MeasureCache(const std::filesystem::path& root, int runs) {
    using namespace Brenmoor::Platform;
    const std::filesystem::path page = root / "shop" / "table.asp";
    std::filesystem::create_directories(page.parent_path());
    std::ofstream(page) << kTablePage;
    PageEngine::Options cached;
    cached.root = root;
    PageEngine::Options uncached = cached;
    uncached.cacheEntries = 0;
    PageEngine hit(cached), cold(uncached);
    PageRequest request;
    request.path = "/shop/table.asp";
    PageResponse response;
    hit.Execute(page, request, response);
    // A browser sends its session cookie back.
    for (const auto& [name, value] : response.headers) {
        if (name == "Set-Cookie")
            request.headers.emplace_back("Cookie", value.substr(0, value.find(';')));
    }
    CacheFigures figures;
    figures.output = response.status == 200 ? response.body.size() : 0;
    figures.hit = PerCall(runs, [&] { hit.Execute(page, request, response); });
    figures.cold = PerCall(runs / 4 + 1, [&] { cold.Execute(page, request, response); });
    const PageTree tree(root);
    figures.expand = PerCall(runs, [&] { ExpandPage(page, tree); });
    const ExpandedPage expanded = ExpandPage(page, tree);
    const std::string copy = expanded.text;
    figures.lookup = PerCall(runs, [&] {
        const std::size_t h = std::hash<std::string_view>()(expanded.text);
        if (h == 0 || copy != expanded.text) std::abort();
    });
    return figures;
}

// The cache hit against the cold compile: from the expanded page (the compile
// against the look-up), and with the page's read that both do.
inline void PrintCache(const CacheFigures& f) {
    const double compile = f.cold - f.hit;
    std::printf("page of a 100-row table (%zu bytes of output)\n", f.output);
    std::printf("  request, cache hit     %8.1f us\n", f.hit * 1e6);
    std::printf("  request, cold compile  %8.1f us   (%.1fx; target >= 10x)\n", f.cold * 1e6,
                f.cold / f.hit);
    std::printf("  compile step: cold %.1f us against a hit's look-up %.2f us: %.0fx\n",
                compile * 1e6, f.lookup * 1e6, compile / f.lookup);
    std::printf("  with the page's read (%.1f us) on both sides: %.1fx\n", f.expand * 1e6,
                (f.expand + compile) / (f.expand + f.lookup));
}

}  // namespace Brenmoor::Bench
