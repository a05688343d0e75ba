/*
 * Writes small sites into a temporary folder, runs them through the two compile steps and checks
 * the resulting text, program, origins or error. The fixture holds the folder and the tree opened
 * on it, and gives the tests one helper that stops after expansion and another that runs both
 * steps and turns a failure into a string. Each test must write its files before it expands the
 * page that reads them. No script is executed: programs are searched as text.
 */
#include "Platform/Script/PageCompiler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

class PageCompilerTest : public ::testing::Test {
protected:
    // Binary mode keeps newlines and non-ASCII bytes exactly as given. The stream is a temporary,
    // so the file is closed when the statement ends and a following Expand reads all of it.
    void Put(const std::string& name, const std::string& text) {
        fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    ExpandedPage Expand(const std::string& name) { return ExpandPage(root_ / name, tree_); }
    // The error ExpandPage + TranslatePage give, as "file:line: text".
    std::string ErrorOf(const std::string& name) {
        // Both steps sit inside the try because include errors come from the first and block or
        // language errors from the second. An exception of another type passes through and fails
        // the test.
        try {
            TranslatePage(Expand(name));
        } catch (const PageError& e) {
            return e.file + ":" + std::to_string(e.line) + ": " + e.what();
        }
        return "no error";
    }
    Brenmoor::Testing::TempDir dir_;
    // Members initialize in declaration order, and each of these needs the one above it. The
    // folder itself appears with the first Put, which works because the tree opens its root at
    // first use.
    fs::path root_ = dir_.path() / "tree";
    PageTree tree_{root_};
};

TEST_F(PageCompilerTest, TranslatesBlocksAndKeepsLiteralBytes) {
    Put("a.asp",
        "<%@ Language=\"JScript\" %>\n<p>\xC3\xA9\"\\</p><% var x = 1; %>\n<%= x + 1 %>"
        "<script language=\"javascript\" runat=\"server\">function f() {}</script>"
        "<script>client()</script>");
    TranslatedPage page = TranslatePage(Expand("a.asp"));
    // The literals are the text after the language directive, the newline between the two blocks,
    // and the client script, which lacks runat="server" and so stays markup.
    ASSERT_EQ(3u, page.literals.size());
    EXPECT_EQ("\n<p>\xC3\xA9\"\\</p>", page.literals[0]);
    EXPECT_EQ("<script>client()</script>", page.literals[2]);
    EXPECT_NE(std::string::npos, page.program.find(" var x = 1; "));
    // The one-argument form appears because a server script, not literal text, follows the
    // expression.
    EXPECT_NE(std::string::npos, page.program.find("__e( x + 1 );"));
    EXPECT_NE(std::string::npos, page.program.find("function f() {}"));
    EXPECT_EQ(std::string::npos, page.program.find("client()"));
}

TEST_F(PageCompilerTest, IncludesNestOnceAndLinesMapToTheirFiles) {
    Put("app/page.asp", "one\n<!-- #INCLUDE FILE=\"inc/a.inc\" -->\n<% bad %>\n");
    Put("app/inc/a.inc",
        "a1\n<!--#include file=\"b.inc\"-->\n<% inA %>\n<!-- #include file=\"b.inc\" -->");
    Put("app/inc/b.inc", "b1\nb2 <% inB %>\n");
    Put("app/skip.asp", "<!-- #include  file=\"missing.inc\" -->");
    ExpandedPage expanded = Expand("app/page.asp");
    EXPECT_EQ("one\na1\nb1\nb2 <% inB %>\n\n<% inA %>\n\n<% bad %>\n", expanded.text);
    EXPECT_EQ((std::vector<std::string>{"app/page.asp", "inc/a.inc", "b.inc"}), expanded.files);
    TranslatedPage page = TranslatePage(expanded);
    // The program line of each block maps back to the file and line it came from.
    auto origin = [&](const std::string& code) {
        std::size_t at = page.program.find(code);
        // Counting the newlines before the match gives a zero-based index, which is how `lines` is
        // indexed. The first match is used, so each block needs its own word.
        std::size_t line = std::count(page.program.begin(), page.program.begin() + at, '\n');
        PageOrigin o = page.lines.at(line);
        return expanded.files[o.file] + ":" + std::to_string(o.line);
    };
    EXPECT_EQ("b.inc:2", origin(" inB "));
    EXPECT_EQ("inc/a.inc:3", origin(" inA "));
    EXPECT_EQ("app/page.asp:3", origin(" bad "));
    // Two blanks before file= is no directive: the comment stays as text.
    EXPECT_EQ("<!-- #include  file=\"missing.inc\" -->", Expand("app/skip.asp").text);
}

TEST_F(PageCompilerTest, BadPagesAreErrorsAtTheirLine) {
    // The loop is c1, c2, c1, so the error belongs to the directive in c2.inc that closes it.
    Put("site/cycle.asp", "x\n<!-- #include file=\"c1.inc\" -->");
    Put("site/c1.inc", "\n\n<!-- #include file=\"c2.inc\" -->");
    Put("site/c2.inc", "<!-- #include file=\"c1.inc\" -->");
    Put("site/missing.asp", "\n<!-- #include file=\"nope.inc\" -->");
    Put("site/escape.asp", "<!-- #include file=\"../../outside.inc\" -->");
    Put("outside.inc", "secret");
    Put("site/absolute.asp", "<!-- #include file=\"/etc/passwd\" -->");
    Put("site/open.asp", "a\nb <% x = 1;\n");
    Put("site/unquoted.asp", "<!-- #include file=\"a.inc -->");
    Put("site/vb.asp", "\n<%@ Language=VBScript %>");
    Put("site/vbtag.asp", "<script runat=server language=vbscript>x</script>");
    // A link in the tree is followed only while it stays inside (relative links).
    std::ofstream(dir_.path() / "secret.inc") << "secret";
    // The links need site/ to exist already, which the Put calls above ensure.
    fs::create_symlink(dir_.path() / "secret.inc", root_ / "site/out.inc");
    fs::create_symlink(dir_.path() / "secret.inc", root_ / "site/out.asp");
    Put("site/link.asp", "\n\n<!-- #include file=\"out.inc\" -->");
    fs::create_symlink("site", root_ / "linked");
    Put("site/page.inc", "<% %>");
    Put("site/linked.asp", "<!-- #include file=\"../linked/page.inc\" -->");
    struct Case {
        const char* page;
        const char* error;
    } cases[] = {
        {"site/cycle.asp", "c2.inc:1: Include file 'c1.inc' includes itself"},
        {"site/missing.asp", "site/missing.asp:2: Include file 'nope.inc' was not found"},
        {"site/escape.asp",
         "site/escape.asp:1: Include file '../../outside.inc' lies outside the site"},
        {"site/absolute.asp",
         "site/absolute.asp:1: Include file name '/etc/passwd' is not allowed"},
        {"site/open.asp", "site/open.asp:2: Script block without its closing '%>'"},
        {"site/unquoted.asp", "site/unquoted.asp:1: Unterminated include directive"},
        {"site/vb.asp",
         "site/vb.asp:2: Script language 'VBScript' is not supported (JScript only)"},
        {"site/vbtag.asp",
         "site/vbtag.asp:1: Script language 'vbscript' is not supported (JScript only)"},
        {"site/link.asp", "site/link.asp:3: Include file 'out.inc' lies outside the site"},
        {"site/out.asp", "site/out.asp:0: The page lies outside the site"},
        {"../outside.asp", "outside.asp:0: The page lies outside the site"},
        {"site/linked.asp", "no error"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, ErrorOf(c.page)) << c.page;
}

}  // namespace
}  // namespace Brenmoor::Platform
