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
    EXPECT_EQ(Slurp(P("log")), "one\ntwo\n");
    EXPECT_EQ(AppendToFile(P("missing/log"), "x"), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileTreeTest, RemoveTreeTakesReadOnlyItemsAndNeverFollowsLinks) {
    Put(P("outside/keep"), "keep");
    Put(P("t/sub/ro"), "x");
    chmod(P("t/sub/ro").c_str(), 0444);
    chmod(P("t/sub").c_str(), 0555);
    fs::create_directory_symlink(P("outside"), P("t/link"));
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
    EXPECT_EQ(size, 5u + (3u << 20));
    EXPECT_EQ(CopyTree(P("s"), P("c")), ERROR_ALREADY_EXISTS);
    fs::create_directory_symlink(P("c"), P("s/loop"));
    EXPECT_EQ(CopyTree(P("s"), P("c2")), ERROR_NOT_SUPPORTED);
}

TEST_F(FileTreeTest, CopyFileReplacingLeavesTheTargetWholeOnFailure) {
    Put(P("from"), "new");
    Put(P("to"), "old");
    FaultInjectingFileSystem faults;
    {
        ScopedFileSystem scope(&faults);
        faults.FailNth(FaultInjectingFileSystem::Op::Rename, 1, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(CopyFileReplacing(P("from"), P("to")), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(Slurp(P("to")), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(CopyFileReplacing(P("from"), P("to")), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(P("to")), "new");
}

TEST_F(FileTreeTest, FileSystemOfAPathYetToBeIsItsNearestFolders) {
    std::uint64_t device = 0, here = 0;
    SpaceInfo space, own;
    ASSERT_EQ(FileSystemOf(P("not/yet/there"), &device, &space), ERROR_SUCCESS);
    ASSERT_EQ(FileSystemOf(dir_.str() + "/", &here, &own), ERROR_SUCCESS);
    EXPECT_EQ(device, here);
    EXPECT_GT(space.total, 0u);
}

}  // namespace
