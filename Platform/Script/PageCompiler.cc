/*
 * Turns a script page into a program in two steps. ExpandPage splices include files into one text,
 * opening them through PageTree, and records which file and line each stretch came from, with a
 * stamp for each file read. TranslatePage then walks that text: literal stretches become numbered
 * write calls, script is copied, and each program line is mapped back to its origin. Both steps
 * report trouble by throwing PageError. PageTree::Unchanged later compares the stamps with the
 * disk, and answers false until a call of Open has opened the root.
 */
#include "Platform/Script/PageCompiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/WideFolders.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxIncludeDepth = 32;
// Matched as a whole apart from case, so another spelling, such as a blank before the equals sign,
// leaves the comment in the page as plain text.
constexpr std::string_view kDirective = "#include file=\"";

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    // Clamping `at` keeps the unsigned subtraction from wrapping: with 5 characters and at = 9 it
    // gives 0, so a non-empty word does not match.
    if (text.size() - std::min(at, text.size()) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
        if (StartsWithNoCase(text, at, word)) return at;
    }
    return std::string_view::npos;
}

int LineAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One include directive found in a file's text.
struct Directive {
    std::size_t begin, end;  // the whole comment "<!-- ... -->"
    std::string name;
};

// The next directive at or after `from`, or none. A directive without its closing
// quote or "-->" is an error at its line.
bool NextDirective(std::string_view text, std::size_t from, const std::string& file, Directive* d) {
    for (std::size_t open = text.find("<!--", from); open != std::string_view::npos;
         open = text.find("<!--", open + 4)) {
        std::size_t at = open + 4;
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (!StartsWithNoCase(text, at, kDirective)) continue;
        std::size_t nameStart = at + kDirective.size();
        std::size_t quote = text.find('"', nameStart);
        // A missing quote is passed on as npos, so one test covers both a missing quote and a
        // missing "-->".
        std::size_t close = quote == std::string_view::npos ? quote : text.find("-->", quote);
        if (close == std::string_view::npos)
            throw PageError(file, LineAt(text, open), "Unterminated include directive");
        for (std::size_t i = quote + 1; i < close; ++i) {
            if (!IsBlank(text[i]))
                throw PageError(file, LineAt(text, open), "Malformed include directive");
        }
        *d = {open, close + 3, std::string(text.substr(nameStart, quote - nameStart))};
        return true;
    }
    return false;
}

// A file read once: its identity (for includes met twice) and its text.
struct Source {
    std::string identity;
    std::string text;
};

// Times are folded into whole nanoseconds, so two stamps differ even when a file changed twice
// within one second, as far as the file system records it.
FileStamp StampOf(const fs::path& path, const struct stat& st) {
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return {path,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

// Expands depth first into `out`. An identity stays in done_ for good but in stack_ only while
// that file is being expanded. An exception leaves both as they are, so an Expander serves one
// page.
class Expander {
public:
    Expander(const PageTree& tree, ExpandedPage& out) : tree_(tree), out_(out) {}

    // `path` lies below the tree's root.
    void File(const fs::path& path, const std::string& name, int depth) {
        Source source = Read(path, name, depth == 0);
        // This test must come before the one on done_: a file still being expanded is in both
        // lists, and the other order would silently skip a cycle instead of reporting it.
        if (std::find(stack_.begin(), stack_.end(), source.identity) != stack_.end())
            throw PageError(name, 0, "Include file '" + name + "' includes itself");
        // A file met again by any path adds nothing the second time, since device and inode
        // identify it rather than its name.
        if (std::find(done_.begin(), done_.end(), source.identity) != done_.end()) return;
        done_.push_back(source.identity);
        const std::string& text = source.text;
        stack_.push_back(source.identity);
        auto index = static_cast<std::uint32_t>(out_.files.size());
        // Registered before the includes are followed, so the page itself is always files[0];
        // FormToken relies on that.
        out_.files.push_back(name);
        std::size_t pos = 0;
        Directive d;
        while (NextDirective(text, pos, name, &d)) {
            Append(text, pos, d.begin, index);
            int line = LineAt(text, d.begin);
            // The page has depth 0, so an include at depth 32 is still read and a directive inside
            // that one fails.
            if (depth + 1 > kMaxIncludeDepth)
                throw PageError(name, line, "Includes nest too deeply");
            try {
                File(Target(path.parent_path(), d.name, name, line), d.name, depth + 1);
            } catch (PageError& e) {
                if (e.line == 0) e = PageError(name, line, e.what(), e.number);
                throw;
            }
            pos = d.end;
        }
        Append(text, pos, text.size(), index);
        stack_.pop_back();
    }

private:
    // Adds text[from, to) of file `index`, starting a segment there.
    void Append(const std::string& text, std::size_t from, std::size_t to, std::uint32_t index) {
        // Skipping empty stretches keeps segment starts strictly increasing, which lets Cursor
        // step from one to the next.
        if (from >= to) return;
        auto line = static_cast<std::uint32_t>(LineAt(text, from));
        out_.segments.push_back({out_.text.size(), {index, line}});
        out_.text.append(text, from, to - from);
    }

    // Works on the spelling alone; links are judged when PageTree::Open opens the result. From
    // folder "a", "..\inc\x.inc" becomes "inc/x.inc", while "..\..\x.inc" becomes "../x.inc" and
    // is refused.
    static fs::path Target(const fs::path& folder, std::string name, const std::string& file,
                           int line) {
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos ||
            name.find('\0') != std::string::npos)
            throw PageError(file, line, "Include file name '" + name + "' is not allowed");
        fs::path target = (folder / name).lexically_normal();
        if (target.empty() || *target.begin() == "..")
            throw PageError(file, line, "Include file '" + name + "' lies outside the site");
        return target;
    }

    Source Read(const fs::path& path, const std::string& name, bool page) const {
        int fd = tree_.Open(path);
        if (fd < 0 && errno == EXDEV && page)
            throw PageError(name, 0, "The page lies outside the site", E_ACCESSDENIED);
        if (fd < 0 && errno == EXDEV)
            throw PageError(name, 0, "Include file '" + name + "' lies outside the site");
        if (fd < 0) throw PageError(name, 0, "Include file '" + name + "' was not found");
        Source source;
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        // Open uses O_NONBLOCK, so a pipe does not hold up the expansion before being turned away
        // here, as a folder is.
        if (ok && !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw PageError(name, 0, "Include file '" + name + "' was not found");
        }
        if (ok) {
            // The stamp is taken from the open descriptor before reading, so a write that lands
            // during the read shows up as a difference in Unchanged.
            out_.stamps.push_back(StampOf(path, st));
            // A change within the tick the expansion began in could keep the stamp.
            out_.settled = out_.settled && out_.stamps.back().changed < began_;
            source.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
            source.text.resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            while (got < source.text.size()) {
                ssize_t n = ::read(fd, source.text.data() + got, source.text.size() - got);
                if (n < 0 && errno == EINTR) continue;
                ok = n >= 0;
                // A read of 0 means the file shrank after fstat; that is no error, and the text is
                // cut to what arrived. Bytes added beyond the size seen are not read.
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            source.text.resize(got);
        }
        ::close(fd);
        if (!ok) throw PageError(name, 0, "Include file '" + name + "' cannot be read");
        return source;
    }

    const PageTree& tree_;
    ExpandedPage& out_;
    std::vector<std::string> stack_, done_;
    const std::int64_t began_ = FileClockNow();  // taken before any file is read
};

// Walks the expanded text forward, knowing the origin of each offset.
class Cursor {
public:
    // Offsets must not decrease from one call to the next, because At never steps back. The page
    // must outlive the cursor.
    explicit Cursor(const ExpandedPage& page) : page_(page) {}
    PageOrigin At(std::size_t offset) {
        while (segment_ + 1 < page_.segments.size() &&
               page_.segments[segment_ + 1].start <= offset) {
            ++segment_;
            pos_ = page_.segments[segment_].start;
            origin_ = page_.segments[segment_].origin;
        }
        // The loop above loads an origin only when it enters a later segment, so the first
        // segment's origin is loaded here, before any character has been passed.
        if (segment_ == 0 && pos_ == 0 && !page_.segments.empty())
            origin_ = page_.segments[0].origin;
        for (; pos_ < offset; ++pos_) {
            if (page_.text[pos_] == '\n') ++origin_.line;
        }
        return origin_;
    }

private:
    const ExpandedPage& page_;
    std::size_t segment_ = 0, pos_ = 0;
    PageOrigin origin_{0, 1};
};

// Builds the program so that out_.lines holds one entry per program line: the constructor adds the
// first, and whatever appends a newline adds the next. For a<%=b%>c the literals are "a" and "c"
// and the program is __w(0); on one line and __e(b,1); on the next.
class Translator {
public:
    explicit Translator(const ExpandedPage& page) : page_(page), text_(page.text), cursor_(page) {
        out_.lines.push_back(cursor_.At(0));
    }

    TranslatedPage Run() {
        std::size_t pos = 0;
        while (pos < text_.size()) {
            std::size_t open = NextOpen(pos);
            Literal(pos, open);
            // Does something only when no literal followed the expression, as in <%=b%><%=c%>; the
            // call must be closed before the next block writes its code.
            CloseExpression();
            if (open == std::string_view::npos) break;
            pos = text_[open + 1] == '%' ? Block(open) : ScriptTag(open);
        }
        CloseExpression();
        // Moves the result out, so Run can be called once per Translator.
        return std::move(out_);
    }

private:
    // The next "<%" or server script tag at or after pos.
    std::size_t NextOpen(std::size_t pos) {
        std::size_t block = text_.find("<%", pos);
        // Only tags ahead of the next "<%" matter. Script tags not meant for the server are passed
        // over and stay in the literal text.
        for (std::size_t tag = FindNoCase(text_, "<script", pos); tag < block;
             tag = FindNoCase(text_, "<script", tag + 7)) {
            std::size_t end = text_.find('>', tag);
            if (end == std::string_view::npos) break;
            if (IsServerTag(text_.substr(tag, end - tag))) return tag;
        }
        return block;
    }

    static bool IsServerTag(std::string_view tag) {
        std::size_t at = FindNoCase(tag, "runat", 0);
        if (at == std::string_view::npos) return false;
        std::string rest;
        // Drops blanks, equals signs and quotes and compares the next six letters in lower case,
        // so runat = "Server" is reduced to "server".
        for (char c : tag.substr(at + 5)) {
            if (!IsBlank(c) && c != '=' && c != '"' && c != '\'')
                rest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (rest.size() == 6) break;
        }
        return rest == "server";
    }

    // The value of attribute `name` in a tag or directive ("" when absent).
    static std::string Attribute(std::string_view tag, std::string_view name) {
        std::size_t at = FindNoCase(tag, name, 0);
        if (at == std::string_view::npos) return "";
        at += name.size();
        while (at < tag.size() && IsBlank(tag[at])) ++at;
        if (at >= tag.size() || tag[at] != '=') return "";
        ++at;
        while (at < tag.size() && IsBlank(tag[at])) ++at;
        // A quoted value runs to the same kind of quote, an unquoted one to a blank or '>';
        // without an end it runs to the end of the tag.
        char quote = at < tag.size() && (tag[at] == '"' || tag[at] == '\'') ? tag[at++] : 0;
        std::size_t end = at;
        while (end < tag.size() &&
               (quote ? tag[end] != quote : !IsBlank(tag[end]) && tag[end] != '>'))
            ++end;
        return std::string(tag.substr(at, end - at));
    }

    void CheckLanguage(const std::string& language, std::size_t at) {
        // No language given counts as JScript. The size tests are needed because StartsWithNoCase
        // alone would accept longer names.
        if (language.empty() ||
            (StartsWithNoCase(language, 0, "jscript") && language.size() == 7) ||
            (StartsWithNoCase(language, 0, "javascript") && language.size() == 10))
            return;
        Fail(at, "Script language '" + language + "' is not supported (JScript only)");
    }

    // An application asks for form tokens in its global.asa: in a page the directive
    // would protect nothing while looking as if it did.
    void FormToken(const std::string& value, std::size_t at) {
        if (value.empty()) return;
        if (value.size() != 8 || !StartsWithNoCase(value, 0, "required"))
            Fail(at, "FormToken=\"" + value + "\" is not a setting (only FormToken=\"Required\")");
        // The outermost page decides, even if the directive stands in an include. For
        // "admin/global.asa" the name starts at 6, and 16 - 6 gives the 10 letters tested.
        const std::string& page = page_.files.front();
        const std::size_t name = page.find_last_of('/') + 1;  // 0 without a folder
        if (page.size() - name != 10 || !StartsWithNoCase(page, name, "global.asa"))
            Fail(at, "FormToken is a setting of the application: it belongs in its global.asa");
        out_.formTokenRequired = true;
    }

    [[noreturn]] void Fail(std::size_t at, const std::string& what) {
        // Uses a fresh cursor because cursor_ may already be past `at`.
        PageOrigin o = Cursor(page_).At(at);
        throw PageError(page_.files[o.file], static_cast<int>(o.line), what);
    }

    // Literal text [from, to) becomes __w(n); or, right after an expression whose
    // __e( call is still open, its second argument: nothing runs between the two
    // writes, so one call keeps their order and saves a call per literal.
    void Literal(std::size_t from, std::size_t to) {
        to = std::min(to, text_.size());
        if (from >= to) return;
        const std::string index = std::to_string(out_.literals.size());
        out_.program += expressionOpen_ ? "," + index + ");" : "__w(" + index + ");";
        expressionOpen_ = false;
        out_.literals.emplace_back(text_.substr(from, to - from));
        // The next program line starts where the literal ended, however many lines the literal
        // itself spans.
        NewLine(to);
    }

    void CloseExpression() {
        if (!expressionOpen_) return;
        out_.program += ");";
        NewLine(expressionEnd_);
        expressionOpen_ = false;
    }

    // Copies script text, mapping each of its lines.
    void Code(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            out_.program += text_[i];
            // The origin is that of the character after the newline, where the new program line
            // begins.
            if (text_[i] == '\n') out_.lines.push_back(cursor_.At(i + 1));
        }
    }

    void NewLine(std::size_t next) {
        out_.program += '\n';
        out_.lines.push_back(cursor_.At(next));
    }

    std::size_t Block(std::size_t open) {
        // A plain search: "%>" ends the block even inside a script string or comment.
        std::size_t close = text_.find("%>", open + 2);
        if (close == std::string_view::npos) Fail(open, "Script block without its closing '%>'");
        std::size_t body = open + 2;
        if (text_[body] == '@') {
            const std::string_view directive = text_.substr(body, close - body);
            CheckLanguage(Attribute(directive, "language"), open);
            FormToken(Attribute(directive, "formtoken"), open);
        } else if (text_[body] == '=') {
            // The page objects cannot be replaced, so this is Response.Write.
            out_.program += "__e(";
            Code(body + 1, close);
            expressionOpen_ = true;
            expressionEnd_ = close + 2;
            return close + 2;
        } else {
            Code(body, close);
        }
        // The line break also ends a trailing // comment in the script, which would otherwise
        // swallow the call that follows.
        NewLine(close + 2);
        return close + 2;
    }

    std::size_t ScriptTag(std::size_t open) {
        std::size_t end = text_.find('>', open);
        CheckLanguage(Attribute(text_.substr(open, end - open), "language"), open);
        std::size_t close = FindNoCase(text_, "</script>", end + 1);
        if (close == std::string_view::npos) Fail(open, "Server script without its '</script>'");
        // The current program line was mapped before the tag was read. Its code starts only after
        // the '>', which may be on a later line when the tag is spread over several.
        out_.lines.back() = cursor_.At(end + 1);
        Code(end + 1, close);
        NewLine(close + 9);
        return close + 9;
    }

    const ExpandedPage& page_;
    std::string_view text_;
    Cursor cursor_;
    TranslatedPage out_;
    bool expressionOpen_ = false;  // an __e( call waits for its literal
    std::size_t expressionEnd_ = 0;
};

}  // namespace

// Keeps both the root as given and the root with links resolved, since Below accepts pages spelled
// either way. If resolving fails, both are the same.
PageTree::PageTree(const fs::path& root) : given_(root.lexically_normal()) {
    std::error_code ec;
    root_ = fs::weakly_canonical(root, ec);
    if (ec) root_ = given_;
}

PageTree::~PageTree() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path PageTree::Below(const fs::path& page) const {
    for (const fs::path* base : {&given_, &root_}) {
        fs::path rel = page.lexically_normal().lexically_relative(*base);
        // An empty result, "." or a leading ".." means the page is not below this base. With root
        // /srv/site linked to /data/site, /data/site/a.asp fails the first base and gives "a.asp"
        // on the second.
        if (!rel.empty() && rel != "." && *rel.begin() != "..") return rel;
    }
    return {};
}

int PageTree::Open(const fs::path& relative) const {
    // The root is opened on first use and then held, so later opens start from the same folder
    // even if its path is renamed. A failed attempt is repeated on the next call.
    if (fd_ < 0 &&
        OpenThroughGate(root_.string(), O_RDONLY | O_DIRECTORY, 0, &fd_) != ERROR_SUCCESS)
        fd_ = -1;
    if (fd_ < 0) return -1;
    // Through the gate, walked from the held root: a ".." never climbs above it, and a
    // link that leads elsewhere leaves the tree.
    const std::string held = "/proc/self/fd/" + std::to_string(fd_);
    int fd = -1;
    std::string place;
    const DWORD error =
        OpenThroughGate(held + "/" + relative.string(), O_RDONLY | O_NONBLOCK, 0, &fd, &place);
    if (error == ERROR_SUCCESS && IsAtOrAbove(held, place)) return fd;
    // Closed before errno is set, as close may change errno. Read depends on EXDEV to tell a path
    // outside the tree from a missing file, and that partly rests on the wording of the gate's
    // refusal.
    if (fd >= 0) ::close(fd);
    errno =
        error == ERROR_SUCCESS || LastGateRefusal().find("leads outside") != std::string::npos
            ? EXDEV
            : (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
    return -1;
}

bool PageTree::Unchanged(const std::vector<FileStamp>& stamps) const {
    if (fd_ < 0) return false;
    for (const FileStamp& stamp : stamps) {
        struct stat st {};
        // Flag 0 follows links, so the stamp is that of the target, as fstat gave it in Read. A
        // file that cannot be examined counts as changed.
        if (::fstatat(fd_, stamp.path.c_str(), &st, 0) != 0 || !(StampOf(stamp.path, st) == stamp))
            return false;
    }
    return true;
}

ExpandedPage ExpandPage(const fs::path& page, const PageTree& tree) {
    ExpandedPage out;
    fs::path below = tree.Below(page);
    if (below.empty())
        throw PageError(page.filename().string(), 0, "The page lies outside the site",
                        E_ACCESSDENIED);
    out.path = tree.Root() / below;
    // Names the page by its path below the root, whereas includes are listed as their directives
    // spell them.
    Expander(tree, out).File(below, below.string(), 0);
    return out;
}

TranslatedPage TranslatePage(const ExpandedPage& page) { return Translator(page).Run(); }

}  // namespace Brenmoor::Platform
