/*
 * Checks the path mapper at three levels: text mapping alone, lookup against real folders, and the
 * temporary folder built on both. Tests that depend on the drive root or the disk set up a
 * TestEnvironment first and expect drives below its "drives" folder. Confinement and splitting are
 * pure text and need no such setup.
 */
#include "Platform/Files/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"

using namespace Brenmoor::Platform;
namespace fs = std::filesystem;

namespace {

// Gives a refusal as a text no mapping produces, so refused and mapped paths fit in one table.
std::string Mapped(std::u16string_view path) {
    std::string native;
    return MapPathLexically(path, &native) ? native : "<refused>";
}

// Like Mapped, but with the disk lookup, so its results depend on what the test has created.
std::string Resolved(std::u16string_view path) {
    std::string native;
    return NativePath(path, &native) ? native : "<refused>";
}

TEST(Path, MappingTable) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string drives = (env / "drives").string();
    struct Case {
        const char16_t* path;
        std::string want;
    };
    const Case cases[] = {
        {u"C:\\Data\\x.txt", drives + "/c/Data/x.txt"},
        {u"d:/a//b\\", drives + "/d/a/b/"},
        {u"C:", drives + "/c"},
        {u"C:\\", drives + "/c"},
        {u"\\Program Files\\x", drives + "/c/Program Files/x"},  // the root of the current drive
        {u"C:\\..\\..\\etc\\passwd", drives + "/c/etc/passwd"},  // ".." stops at the drive's root
        {u"C:\\a\\..\\b", drives + "/c/b"},
        {u"/usr/lib/x", "/usr/lib/x"},  // native, as it stands
        {u"/tmp\\mixed", "/tmp/mixed"},
        {u"rel\\.\\sub", "rel/sub"},
        {u"..\\up", "../up"},
        {u".", "."},
        {u"\\\\server\\share\\f", "<refused>"},
        {u"", "<refused>"},
        {u"\u00E9t\u00E9\\\u20AC", "\xC3\xA9t\xC3\xA9/\xE2\x82\xAC"},  // UTF-8 at the boundary
    };
    for (const Case& c : cases) EXPECT_EQ(Mapped(c.path), c.want) << WideToUtf8(c.path);
    // The explicit length is needed: built from the pointer alone, the view would end at the NUL
    // and hold just "a".
    EXPECT_EQ(Mapped(std::u16string_view(u"a\0b", 3)), "<refused>");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// Both variables are changed after `env` is made, so that the fallback below HOME is what
// DriveRoot sees.
TEST(Path, DriveRootDefaultsUnderHome) {
    Brenmoor::Testing::TestEnvironment env;
    ::unsetenv("BRENMOOR_DRIVES");
    ::setenv("HOME", env.dir().str().c_str(), 1);
    EXPECT_EQ(DriveRoot(), env.dir().str() + "/.local/share/brenmoor/drives");
    EXPECT_EQ(DriveFolder(u'Q'), DriveRoot() + "/q");
}

TEST(Path, ExistingNamesAreFoundWithoutRegardToCase) {
    Brenmoor::Testing::TestEnvironment env;
    const fs::path c = env / "drives" / "c";
    // The folder starts with a capital accented letter and ends with a small one; the lookup below
    // reverses both, which exercises folding beyond ASCII.
    fs::create_directories(c / "Data" / "\xC3\x89t\xC3\xA9");  // "Été"
    std::ofstream(c / "Data" / "Orders.XML") << "x";
    // Two folders differing only in case need a case-sensitive file system; on another one the
    // second call would make nothing new.
    fs::create_directories(c / "dup" / "a");
    fs::create_directories(c / "dup" / "A");
    EXPECT_EQ(Resolved(u"C:\\DATA\\orders.xml"), (c / "Data" / "Orders.XML").string());
    // Three existing components are matched by folding, then the missing file name is appended as
    // written.
    EXPECT_EQ(Resolved(u"c:\\data\\\u00E9T\u00C9\\New.TXT"),
              (c / "Data" / "\xC3\x89t\xC3\xA9" / "New.TXT").string());
    // New names keep their case, also below a folder that does not exist yet.
    EXPECT_EQ(Resolved(u"C:\\data\\NewDir\\Sub\\f.Txt"),
              (c / "Data" / "NewDir" / "Sub" / "f.Txt").string());
    // An exact match wins over a case-insensitive one.
    EXPECT_EQ(Resolved(u"C:\\DUP\\A"), (c / "dup" / "A").string());
    // Together with the line before, this shows that the exact name wins in both directions; byte
    // order alone would pick "A" each time.
    EXPECT_EQ(Resolved(u"C:\\DUP\\a"), (c / "dup" / "a").string());
}

TEST(Path, ConfinementRefusesEscapes) {
    struct Case {
        const char16_t* relative;
        const char16_t* want;  // null: refused
    };
    // Among the refused rows, "a/../b" would stay inside the base and is refused all the same,
    // while "..." passes because only a component of exactly two dots counts as a step up.
    const Case cases[] = {
        {u"a\\b.txt", u"C:\\base\\a\\b.txt"},
        {u"a/./b//c", u"C:\\base\\a\\b\\c"},
        {u"", u"C:\\base"},
        {u"...", u"C:\\base\\..."},  // a name, not a step up
        {u"..", nullptr},
        {u"..\\x", nullptr},
        {u"a\\..\\..\\x", nullptr},
        {u"a/../b", nullptr},
        {u"\\x", nullptr},
        {u"/etc/passwd", nullptr},
        {u"\\\\server\\share", nullptr},
        {u"C:\\x", nullptr},
        {u"C:x", nullptr},
        {u"a:stream", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = ConfineToBase(u"C:\\base", c.relative);
        if (c.want == nullptr) {
            EXPECT_FALSE(got.has_value()) << WideToUtf8(c.relative);
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << WideToUtf8(c.relative);
            EXPECT_EQ(*got, c.want);
        }
    }
    EXPECT_FALSE(ConfineToBase(u"C:\\base", std::u16string_view(u"a\0b", 3)).has_value());
    // A base that already ends in a separator does not get a second one.
    EXPECT_EQ(*ConfineToBase(u"C:\\base\\", u"f"), u"C:\\base\\f");
}

TEST(Path, SplitAndJoin) {
    // Either separator can be the last one, and the folder part keeps it as written.
    EXPECT_EQ(PathFolderPart(u"a\\b/c.txt"), u"a\\b/");
    EXPECT_EQ(PathFileName(u"a\\b/c.txt"), u"c.txt");
    EXPECT_EQ(PathFolderPart(u"C:x.txt"), u"C:");
    EXPECT_EQ(PathFileName(u"C:x.txt"), u"x.txt");
    EXPECT_EQ(PathFolderPart(u"plain"), u"");
    EXPECT_EQ(PathFileName(u"dir\\"), u"");
    EXPECT_EQ(JoinPath(u"a", u"b"), u"a\\b");
    // A separator on both sides still gives just one in the result.
    EXPECT_EQ(JoinPath(u"a\\", u"\\b"), u"a\\b");
    EXPECT_EQ(JoinPath(u"", u"b"), u"b");
}

TEST(Path, TempFolderIsPerUserUnderTheDrive) {
    Brenmoor::Testing::TestEnvironment env;
    WCHAR buffer[1024];
    const DWORD n = GetTempPathW(1024, buffer);
    const std::string expected = (env / "drives" / "c" / "Temp").string() + "/";
    // The returned length leaves out the NUL and counts UTF-16 units, hence the conversion before
    // measuring.
    ASSERT_EQ(n, Utf8ToWide(expected).size());
    EXPECT_EQ(WideToUtf8(buffer), expected);
    EXPECT_TRUE(fs::is_directory(env / "drives" / "c" / "Temp"));
    // The mask leaves only the permission bits for owner, group and others; owner_all is 0700.
    EXPECT_EQ(fs::status(env / "drives" / "c" / "Temp").permissions() & fs::perms::all,
              fs::perms::owner_all);
    // One more than `n`, because a needed size includes the NUL and a written length does not.
    EXPECT_EQ(GetTempPathW(3, buffer), n + 1);  // too small: the size needed
}

}  // namespace
