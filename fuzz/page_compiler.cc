// Fuzz target: the script page compiler (Platform/Script/PageCompiler.h).
//
// The input is read as chunks: the page ("app/page.asp") and two files it may include
// ("app/a.inc", "app/sub/b.inc"), which include each other as they like. Beside the
// tree lies a file of 16 MB that no include may reach. Checked: a page is compiled or
// refused with a PageError; the expanded text is no larger than the tree's files
// together (each spliced once), its segments lie in order inside it; every line of the
// program maps to a file of the page and a line of that file; every literal is text of
// the expanded page.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Script/PageCompiler.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Platform;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kOutsideBytes = 16u << 20;
const char* const kFiles[] = {"app/page.asp", "app/a.inc", "app/sub/b.inc"};

struct Scratch {
    Brenmoor::Testing::TempDir dir;
    fs::path root = dir.path() / "tree";
    PageTree tree{root};
    Scratch() {
        fs::create_directories(root / "app" / "sub");
        std::ofstream(dir.path() / "outside.inc");
        fs::resize_file(dir.path() / "outside.inc", kOutsideBytes);
    }
};

std::size_t Lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    std::string texts[std::size(kFiles)];
    std::size_t total = 0;
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        texts[i] = in.Chunk();
        total += texts[i].size();
        std::ofstream(scratch.root / kFiles[i], std::ios::binary | std::ios::trunc) << texts[i];
    }
    ExpandedPage expanded;
    TranslatedPage translated;
    try {
        expanded = ExpandPage(scratch.root / kFiles[0], scratch.tree);
        translated = TranslatePage(expanded);
    } catch (const PageError&) {
        return 0;
    }
    FUZZ_CHECK(expanded.text.size() <= total, "only the tree's files, each once");
    std::size_t previous = 0;
    for (const ExpandedPage::Segment& segment : expanded.segments) {
        FUZZ_CHECK(segment.start >= previous && segment.start <= expanded.text.size(),
                   "segments lie in order inside the text");
        FUZZ_CHECK(segment.origin.file < expanded.files.size(), "a segment comes from a file");
        previous = segment.start;
    }
    FUZZ_CHECK(translated.lines.size() >= Lines(translated.program) - 1 &&
                   translated.lines.size() <= Lines(translated.program),
               "every program line has an origin");
    for (const PageOrigin& origin : translated.lines) {
        FUZZ_CHECK(origin.file < expanded.files.size(), "a line comes from a file of the page");
        FUZZ_CHECK(origin.line >= 1 && origin.line <= total + 1, "a line of that file");
    }
    for (const std::string& literal : translated.literals)
        FUZZ_CHECK(expanded.text.find(literal) != std::string::npos, "a literal is page text");
    return 0;
}
