/*
 * Checks removal, copying, appending, sizing and device lookup on real files in a scratch folder.
 * Cases lay out their input with the standard library and chmod, run the function under test, then
 * read contents and modes back, mostly without going through the file seam. One case swaps in a
 * fault-injecting file system, which takes effect because the functions ask FileSystem::Current()
 * on each call.
 */
#include "Platform/Files/FileTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Base/TestSupport.h"
#include "Platform/Files/FileSystemFaults.h"

using namespace Brenmoor::Platform;
namespace fs = std::filesystem;

namespace {

class FileTreeTest : public ::testing::Test {
protected:
    Brenmoor::Testing::TempDir dir_;
    std::string P(const std::string& name) const { return (dir_.path() / name).string(); }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty content
    // also proves that the file exists.
    static std::string Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Put(const std::string& p, const std::string& bytes) {
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

TEST_F(FileTreeTest, ExchangeSwapsTwoNamesAtomically) {
    FileSystem* fs = FileSystem::Default();
    Put(P("a/x"), "a");
    Put(P("b"), "b");
    ASSERT_EQ(fs->Exchange(P("a"), P("b")), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(P("a")), "b");  // a folder and a file swap too
    EXPECT_EQ(Slurp(P("b/x")), "a");
    EXPECT_EQ(fs->Exchange(P("a"), P("missing")), ERROR_FILE_NOT_FOUND);
    FileInfo a, b;
    fs->GetInfo(P("a"), &a);
    fs->GetInfo(dir_.str(), &b);
    EXPECT_EQ(a.device, b.device);
    EXPECT_NE(a.device, 0u);
}

TEST_F(FileTreeTest, AppendingWritesGoToTheEndWhateverTheOffset) {
    ASSERT_EQ(AppendToFile(P("log"), "one\n"), ERROR_SUCCESS);
    ASSERT_EQ(AppendToFile(P("log"), "two\n"), ERROR_SUCCESS);
    // AppendToFile passes offset 0 both times; without append mode the second record would
    // overwrite the first.
    EXPECT_EQ(Slurp(P("log")), "one\ntwo\n");
    EXPECT_EQ(AppendToFile(P("missing/log"), "x"), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileTreeTest, RemoveTreeTakesReadOnlyItemsAndNeverFollowsLinks) {
    Put(P("outside/keep"), "keep");
    Put(P("t/sub/ro"), "x");
    chmod(P("t/sub/ro").c_str(), 0444);
    chmod(P("t/sub").c_str(), 0555);
    fs::create_directory_symlink(P("outside"), P("t/link"));
    // Nothing creates "gone", so GetInfo fails on this link and RemoveTree has to fall back to
    // removing the name itself.
    fs::create_symlink(P("gone"), P("t/dangling"));
    EXPECT_EQ(RemoveTree(P("t")), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(P("t")));
    EXPECT_EQ(Slurp(P("outside/keep")), "keep");
    EXPECT_EQ(RemoveTree(P("t")), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTreeTest, CopyTreeCopiesContentsAndRefusesFolderLinks) {
    Put(P("s/a"), "alpha");
    Put(P("s/d/b"), std::string(3 << 20, 'b'));  // more than one transfer
    chmod(P("s/a").c_str(), 0444);
    ASSERT_EQ(CopyTree(P("s"), P("c")), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(P("c/a")), "alpha");
    EXPECT_EQ(Slurp(P("c/d/b")), Slurp(P("s/d/b")));
    FileInfo info;
    FileSystem::Default()->GetInfo(P("c/a"), &info);
    EXPECT_TRUE(info.readOnly);
    std::uint64_t size = 0;
    EXPECT_EQ(TreeSize(P("c"), &size), ERROR_SUCCESS);
    // 5 bytes of "alpha" plus 3145728 of "b". TreeSize adds to the value it is given, hence the
    // zero start.
    EXPECT_EQ(size, 5u + (3u << 20));
    EXPECT_EQ(CopyTree(P("s"), P("c")), ERROR_ALREADY_EXISTS);
    // The link sits inside the source, so the refusal comes after c2 has been created; following
    // it would copy c into c2.
    fs::create_directory_symlink(P("c"), P("s/loop"));
    EXPECT_EQ(CopyTree(P("s"), P("c2")), ERROR_NOT_SUPPORTED);
}

TEST_F(FileTreeTest, CopiesKeepTheirSourcesModesButNeverLetOthersWrite) {
    const struct {
        const char* name;
        unsigned source, copy;
    } cases[] = {
        {"s/private", 0600, 0600}, {"s/shared", 0644, 0644}, {"s/ro", 0444, 0444},
        {"s/grouped", 0664, 0644}, {"s/d/x", 0700, 0700},    {"s/d", 0700, 0700},
        {"s/pub/x", 0640, 0640},   {"s/pub", 0775, 0755},    {"s/locked/x", 0400, 0400},
        {"s/locked", 0500, 0500},  {"s", 0750, 0750},
    };
    for (const auto& c : cases) {  // each folder's files come before it
        // Folders already exist as parents of earlier files, so only files are written here; a
        // folder such as s/locked loses its write permission after its file is in place.
        if (!fs::exists(P(c.name))) Put(P(c.name), "m");
        chmod(P(c.name).c_str(), c.source);
    }
    auto mode = [](const std::string& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
    };
    // 0000 would let surplus bits through and 0077 would cut 0644 down to 0600, so matching modes
    // under both show that the umask has no say.
    for (mode_t umask : {0000, 0077}) {
        SCOPED_TRACE(umask);
        const mode_t before = ::umask(umask);
        const std::string tree = "c" + std::to_string(umask);
        ASSERT_EQ(CopyTree(P("s"), P(tree)), ERROR_SUCCESS);
        ASSERT_EQ(CopyFileReplacing(P("s/ro"), P("single" + std::to_string(umask))), ERROR_SUCCESS);
        ::umask(before);
        // Dropping the leading "s" maps a source name into the copy: "s/d/x" becomes "c0/d/x", and
        // "s" becomes "c0".
        for (const auto& c : cases)
            EXPECT_EQ(mode(P(tree + std::string(c.name).substr(1))), c.copy) << c.name;
        EXPECT_EQ(mode(P("single" + std::to_string(umask))), 0444u);
        chmod(P(tree + "/locked").c_str(), 0700);  // for the clean-up
    }
    chmod(P("s/locked").c_str(), 0700);
}

TEST_F(FileTreeTest, CopyFileReplacingLeavesTheTargetWholeOnFailure) {
    Put(P("from"), "new");
    Put(P("to"), "old");
    FaultInjectingFileSystem faults;
    {
        ScopedFileSystem scope(&faults);
        // Rename is the last step that can fail, so the temporary file is already complete and
        // must be cleaned up.
        faults.FailNth(FaultInjectingFileSystem::Op::Rename, 1, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(CopyFileReplacing(P("from"), P("to")), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(Slurp(P("to")), "old");
    // Just "from" and "to"; a leftover temporary file would be a third entry, as it is made beside
    // the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(CopyFileReplacing(P("from"), P("to")), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(P("to")), "new");
}

TEST_F(FileTreeTest, FileSystemOfAPathYetToBeIsItsNearestFolders) {
    std::uint64_t device = 0, here = 0;
    SpaceInfo space, own;
    // The lookup climbs from not/yet/there through not/yet and not to the scratch folder, the
    // first that exists.
    ASSERT_EQ(FileSystemOf(P("not/yet/there"), &device, &space), ERROR_SUCCESS);
    ASSERT_EQ(FileSystemOf(dir_.str() + "/", &here, &own), ERROR_SUCCESS);
    EXPECT_EQ(device, here);
    EXPECT_GT(space.total, 0u);
}

}  // namespace
