// The script page compiler: page text -> one script program and a line map.
//
// Two steps, both pure functions of their input files:
//   ExpandPage reads a page and splices in its include directives
//     (<!-- #include file="name" -->, the directive matched without regard to case
//     and with exactly that spacing, as the host's include scan matches it). A name
//     resolves from the including file's folder and must stay inside `root` (the
//     host's temporary tree); each file is spliced once (a later directive for the
//     same file is dropped), and a file that includes itself, directly or through
//     others, is a page error, as is a missing file.
//   TranslatePage turns the expanded text into a program: literal text becomes
//     `__w(n)` (n indexes `literals`, kept as bytes), <% code %> is copied,
//     <%= expr %> becomes `Response.Write(expr)`, <script runat="server"> bodies
//     are copied, and <%@ Language=... %> must name JScript or JavaScript.
// Every line of the program maps back to a file and line (`lines`), so an error
// reports the include's own line. Failures throw PageError. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// A page error with where it happened (file as given to ExpandPage or as named by
// its include directive; line counts from 1, 0 when unknown).
class PLATFORM_API PageError : public std::runtime_error {
public:
    PageError(std::string file, int line, std::string description)
        : std::runtime_error(description), file(std::move(file)), line(line) {}
    std::string file;
    int line;
};

struct PageOrigin {
    std::uint32_t file;  // index into the file names
    std::uint32_t line;
};

struct ExpandedPage {
    std::string text;
    std::vector<std::string> files;  // names as written, [0] = the page itself
    struct Segment {
        std::size_t start;  // offset in text
        PageOrigin origin;  // where text[start] came from
    };
    std::vector<Segment> segments;
};

struct TranslatedPage {
    std::string program;                // script source
    std::vector<std::string> literals;  // literal text, bytes as in the page
    std::vector<PageOrigin> lines;      // origin of program line n + 1 at [n]
};

// `page` lies under `root`; `displayName` names it in errors and in files[0].
PLATFORM_API ExpandedPage ExpandPage(const std::filesystem::path& page,
                                     const std::filesystem::path& root,
                                     const std::string& displayName);
PLATFORM_API TranslatedPage TranslatePage(const ExpandedPage& page);

}  // namespace Brenmoor::Platform
