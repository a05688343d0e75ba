// The script page engine in process: a page that builds a 100-row table from a script
// array with the engine's compile cache (every request a hit) and without it (every
// request compiles), in the same run (target: a cache hit at least 10x faster than a
// cold compile); beside them an empty page (the engine's own cost per request) and,
// as the floor, reading the same output from a plain file.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "bench/Platform/PageFigures.h"

using namespace Brenmoor::Platform;
using Brenmoor::Bench::PerCall;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    CoInitialize(nullptr);
    Brenmoor::Testing::TempDir dir;
    const Brenmoor::Bench::CacheFigures figures = Brenmoor::Bench::MeasureCache(dir.path(), runs);
    if (figures.output == 0) {
        std::fprintf(stderr, "the page failed\n");
        return 1;
    }
    Brenmoor::Bench::PrintCache(figures);

    PageEngine::Options options;
    options.root = dir.path();
    PageEngine engine(options);
    const fs::path empty = dir.path() / "shop" / "empty.asp";
    std::ofstream(empty) << "x";
    PageRequest request;
    PageResponse response;
    engine.Execute(empty, request, response);
    for (const auto& [name, value] : response.headers) {
        if (name == "Set-Cookie")
            request.headers.emplace_back("Cookie", value.substr(0, value.find(';')));
    }
    const double emptySeconds = PerCall(runs, [&] { engine.Execute(empty, request, response); });
    const fs::path file = dir.path() / "table.html";
    std::ofstream(file, std::ios::binary) << std::string(figures.output, 'x');
    const double fileSeconds = PerCall(runs, [&] {
        std::ifstream in(file, std::ios::binary);
        const std::string body{std::istreambuf_iterator<char>(in), {}};
        if (body.empty()) std::abort();
    });
    std::printf("  empty page             %8.1f us   (the engine's own cost)\n",
                emptySeconds * 1e6);
    std::printf("  plain file read        %8.1f us   (page = %.1fx the file)\n", fileSeconds * 1e6,
                figures.hit / fileSeconds);
    CoUninitialize();
    return 0;
}
