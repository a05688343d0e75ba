/*
 * Tests the tree in two ways. The DirectoryKinds cases run the same expectations against three
 * kinds of root, each filled with the same four files through Put, so their bodies use only paths
 * relative to the root. The plain tests cover what depends on the root path or on the disk: the
 * choice of kind, patterns, links, entry flags and a file that vanishes during the walk.
 */
#include "Plugins/Folio/CDirectoryTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Plugins/Folio/CDiskDirectory.h"
#include "Plugins/Folio/FolioTesting.h"

namespace Brenmoor::Folio {
namespace {

using ::testing::ElementsAre;
using Testing::Get;
using Testing::Put;
using Testing::RootKind;
using Testing::Thrown;
namespace fs = std::filesystem;

std::u16string Wide(const std::string& s) { return Platform::Utf8ToWide(s); }
std::string Narrow(const CBstr& s) { return Platform::WideToUtf8(s.c_str()); }

// The full names of the walk in order, folders marked with a trailing '/', "." and ".."
// left out.
std::vector<std::string> Walk(const std::string& root, const std::u16string& sub = u"") {
    CDirectoryTree tree;
    std::vector<std::string> names;
    // The result is not needed: a failed Open leaves the tree empty, so the walk gives no names,
    // which is what the cases for missing entries expect.
    tree.Open(CBstr(Wide(root).c_str()), CBstr(sub.c_str()));
    for (; !tree.IsEOF(); tree.MoveNext()) {
        const std::string name = Narrow(tree.FullName());
        // Matches "." and ".." at any depth, such as "sub\.."; a real name ending in a dot would
        // be dropped too, so the tests use none.
        if (name.ends_with(".")) continue;
        names.push_back(name + (tree.IsDirectory() ? "/" : ""));
    }
    return names;
}

class DirectoryKinds : public ::testing::TestWithParam<const RootKind*> {
protected:
    void SetUp() override {
        root_ = GetParam()->make(env_.dir().path());
        // The folder sub sorts between a.txt and z.txt, so a walk has to go down two levels and
        // come back to the root to finish.
        for (const char16_t* name : {u"a.txt", u"sub\\b.txt", u"sub\\deeper\\c.txt", u"z.txt"})
            Put(root_, name, "content of " + Platform::WideToUtf8(name));
    }
    Brenmoor::Testing::TestEnvironment env_;
    std::string root_;
};

TEST_P(DirectoryKinds, WalksEveryEntryInPreOrderAndReadsFiles) {
    // Written after b.txt but expected before it: the order comes from the names, not from the
    // creation.
    Put(root_, u"sub\\A.txt", "capital");
    EXPECT_THAT(Walk(root_), ElementsAre("a.txt", "sub/", "sub\\A.txt", "sub\\b.txt",
                                         "sub\\deeper/", "sub\\deeper\\c.txt", "z.txt"));

    CDirectoryTree tree;
    // The part up to the last '\' is the folder to open and c.txt selects the entry; the full name
    // still counts from the root.
    ASSERT_TRUE(tree.Open(CBstr(Wide(root_).c_str()), CBstr(u"sub\\deeper\\c.txt")));
    EXPECT_EQ(Narrow(tree.FullName()), "sub\\deeper\\c.txt");
    // "content of " has 11 characters and the path 16.
    EXPECT_EQ(tree.Size(), 27u);
    CoreLibrary::CMemCache data;
    tree.GetData(data);
    EXPECT_EQ(std::string(static_cast<const char*>(data.VoidPtr()), data.getUsed()),
              "content of sub\\deeper\\c.txt");
    tree.MoveNext();
    EXPECT_TRUE(tree.IsEOF());
    // The file object depends on the kind alone, which outlasts the end of the walk.
    EXPECT_TRUE(tree.CreateFileObject() != nullptr);
}

// A name without wildcards selects that entry in any letter case, and nothing else.
TEST_P(DirectoryKinds, ANameSelectsOneEntry) {
    // This name begins with the one asked for below, so a comparison by prefix would list two
    // entries.
    Put(root_, u"sub\\B.txt.bak", "x");
    // The entry comes back in its stored spelling, not in that of the request.
    EXPECT_THAT(Walk(root_, u"sub\\B.TXT"), ElementsAre("sub\\b.txt"));
    EXPECT_THAT(Walk(root_, u"sub\\missing.txt"), ElementsAre());
    EXPECT_THAT(Walk(root_, u"nowhere\\a.txt"), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectoryKinds,
                         ::testing::Values(&Testing::kRootKinds[0], &Testing::kRootKinds[1],
                                           &Testing::kRootKinds[2]),
                         Testing::KindName);

TEST(DirectoryTree, KindOfARoot) {
    Brenmoor::Testing::TestEnvironment env;
    const fs::path dir = env.dir().path();
    fs::create_directories(dir / "folder");
    fs::create_directories(dir / "pattrn");
    // An existing file that does not open as a compound file, so the choice falls to the container
    // kind.
    std::ofstream(dir / "notes.bin") << "not a compound file";
    const std::string compound = Testing::kRootKinds[1].make(dir);
    const struct {
        std::string path;
        CDirectoryTree::Kind kind;
    } cases[] = {
        {"C:\\Data\\", CDirectoryTree::kDisk},      // missing, still a folder
        {"store.TRN", CDirectoryTree::kContainer},  // by the name alone
        {"x.trn", CDirectoryTree::kContainer},
        {(dir / "pattrn").string(), CDirectoryTree::kDisk},  // "trn" without the dot
        {(dir / "folder").string(), CDirectoryTree::kDisk},  // a folder does not open as a file
        {(dir / "notes.bin").string(), CDirectoryTree::kContainer},
        {compound, CDirectoryTree::kCompound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDirectoryTree::KindOf(CBstr(Wide(c.path).c_str())), c.kind) << c.path;
    // An empty path returns before a kind is determined, whereas the missing folder below gets a
    // kind but has nothing to list.
    CDirectoryTree tree;
    EXPECT_FALSE(tree.Open(CBstr(), CBstr()));
    EXPECT_EQ(tree.GetKind(), CDirectoryTree::kUnknown);
    EXPECT_EQ(tree.CreateFileObject(), nullptr);
    EXPECT_FALSE(tree.Open(CBstr(u"C:\\Data\\"), CBstr()));
    EXPECT_TRUE(tree.IsEOF());
}

TEST(DirectoryTree, DiskPatternsAndLinks) {
    Brenmoor::Testing::TestEnvironment env;
    const fs::path root = env.dir().path() / "root";
    // Here more.gif is a folder whose name fits the pattern *.gif, while the folder sub holds a
    // matching file but does not fit itself.
    for (const char* name :
         {"img/a.gif", "img/B.GIF", "img/c.png", "img/sub/d.gif", "img/more.gif/x.txt"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << name;
    }
    // A sub-folder is entered only when its own name matches, and then listed whole.
    EXPECT_THAT(Walk(root.string(), u"img\\*.gif"),
                ElementsAre("img\\a.gif", "img\\B.GIF", "img\\more.gif/", "img\\more.gif\\x.txt"));
    // A link to a folder is listed, never entered: no loop.
    fs::create_directory_symlink(root, root / "img" / "loop");
    EXPECT_THAT(Walk(root.string(), u"img\\l*"), ElementsAre("img\\loop/"));
    // The nine are img, its three files, loop, more.gif with x.txt, and sub with d.gif; following
    // the link would add more.
    EXPECT_EQ(Walk(root.string()).size(), 9u);
}

TEST(DirectoryTree, DiskEntryFlagsAndAFileGoneBeforeItIsRead) {
    Brenmoor::Testing::TestEnvironment env;
    const fs::path root = env.dir().path() / "root";
    fs::create_directories(root);
    std::ofstream(root / ".hidden") << "h";
    std::ofstream(root / "gone") << "g";
    std::ofstream(root / "locked") << "l";
    // Without the owner's write permission the entry is expected to report itself read-only.
    fs::permissions(root / "locked", fs::perms::owner_write, fs::perm_options::remove);
    CDiskDirectory directory;
    ASSERT_TRUE(directory.Open(CBstr(Wide(root.string()).c_str()), CBstr(u"*")));
    std::map<std::string, std::pair<bool, bool>> flags;  // hidden, read-only
    for (; !directory.IsEOF(); directory.MoveNext()) {
        flags[Narrow(directory.Name())] = {directory.IsHidden(), directory.IsReadOnly()};
        if (directory.Name() == u"gone") {
            // A DATE counts days from 30 December 1899, so 40000 falls in 2009; a time left at
            // zero or wrongly converted would likely fall below it.
            EXPECT_GT(directory.LastWriteTime(), 40000.0);
            // Removed while it is the current entry: the listing still holds its name, and the
            // failure comes from opening the file, not from reading it. The loop then goes on, so
            // the directory must remain usable after the exception.
            fs::remove(root / "gone");
            CoreLibrary::CMemCache data;
            const auto failure = Thrown([&] { directory.GetData(data); });
            EXPECT_EQ(failure.number, kFileStoreError);
            EXPECT_THAT(failure.text, ::testing::StartsWith("Open File('"));
        }
    }
    EXPECT_EQ(flags[".hidden"], std::make_pair(true, false));
    EXPECT_EQ(flags["locked"], std::make_pair(false, true));
    EXPECT_EQ(flags["gone"], std::make_pair(false, false));
}

}  // namespace
}  // namespace Brenmoor::Folio
