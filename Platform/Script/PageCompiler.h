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
//     <%= expr %> becomes `__e(expr)` (Response.Write), or `__e(expr, n)` when
//     literal n follows it, <script runat="server"> bodies are copied, and
//     <%@ Language=... %> must name JScript or JavaScript. The program is the body
//     of a function whose parameters are __w and __e. An application's global.asa may
//     hold <%@ FormToken="Required" %> (formTokenRequired); in a page, or with another
//     value, the directive is a page error.
// Every line of the program maps back to a file and line (`lines`), so an error
// reports the include's own line. Failures throw PageError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// A page error with where it happened (the page's name below the root, or an
// include as its directive names it; line counts from 1, 0 when unknown). `number`
// is a syntax error's, or E_ACCESSDENIED for a page outside the root.
class PLATFORM_API PageError : public std::runtime_error {
public:
    PageError(std::string file, int line, std::string description,
              HRESULT number = static_cast<HRESULT>(0x800A03EA))
        : std::runtime_error(description), file(std::move(file)), line(line), number(number) {}
    std::string file;
    int line;
    HRESULT number;
};

struct PageOrigin {
    std::uint32_t file;  // index into the file names
    std::uint32_t line;
};

// One state of a file a page was read from. Every write to a file moves its change time,
// which no one can set back, so an equal stamp means the same contents, provided the file
// was last changed before the clock tick its read began in (`settled`).
struct FileStamp {
    std::filesystem::path path;  // below the tree's root
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

struct ExpandedPage {
    std::filesystem::path path;  // the page's path: the tree's root and its path below
    std::string text;
    std::vector<std::string> files;  // names as written, [0] = the page itself
    std::vector<FileStamp> stamps;   // of every file read
    // Every file was last changed before the expansion's clock tick: a later change shows
    // in its stamp.
    bool settled = true;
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
    bool formTokenRequired = false;     // a global.asa's <%@ FormToken="Required" %>
};

// The tree pages are read from. Files open through the file gate (FileGate.h), walked
// from a descriptor of its root held open: no path, link or ".." leaves the tree. One
// thread at a time.
class PLATFORM_API PageTree {
public:
    explicit PageTree(const std::filesystem::path& root);
    ~PageTree();
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }  // links resolved
    // The path of `page` below the root (as given or resolved); empty when outside.
    std::filesystem::path Below(const std::filesystem::path& page) const;
    // A descriptor for reading `relative` (below the root), or -1 with errno (EXDEV for
    // a path that leaves the tree). Not blocking: a pipe is never waited on.
    int Open(const std::filesystem::path& relative) const;
    // Whether every file still has its stamp (false when one is gone or unreadable).
    bool Unchanged(const std::vector<FileStamp>& stamps) const;

private:
    std::filesystem::path given_, root_;
    mutable int fd_ = -1;  // opened at the first use: the tree may be made later
};

// `page` lies in `tree`; files[0] names it by its path below the root.
PLATFORM_API ExpandedPage ExpandPage(const std::filesystem::path& page, const PageTree& tree);
PLATFORM_API TranslatedPage TranslatePage(const ExpandedPage& page);

}  // namespace Brenmoor::Platform
