// The path rule, whole-file reading, path splitting and the disk file's own rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FileLibrary/CCompoundFile.h"
#include "FileLibrary/CDiskFile.h"
#include "FileLibrary/CTRNFile.h"
#include "FileLibrary/FileLibraryTesting.h"
#include "Platform/Files/FileSystemFaults.h"

namespace Brenmoor::FileLibrary::Testing {
namespace {

using CoreLibrary::CBstr;
namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the file
// has its full size before the caller goes on.
void Touch(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path) << bytes; }

// Every file here holds the same single byte, so the expected kinds can only follow from the name.
// "F.TRN" shows that the letter case does not count, "x.trnx" that the extension must match whole,
// and "missing.trn" that a name with nothing behind it is taken for a folder in spite of its
// extension.
TEST(PathRule, ChoosesTheKindByWhatExistsAndTheName) {
    Brenmoor::Testing::TestEnvironment env;
    fs::create_directories(env / "folder");
    for (const char* name : {"f.trn", "F.TRN", "x.trnx", "plain.dat"}) Touch(env / name);
    struct Case {
        std::string path;
        const char* kind;
    } cases[] = {
        {(env / "f.trn").string(), "container"}, {(env / "F.TRN").string(), "container"},
        {(env / "x.trnx").string(), "compound"}, {(env / "plain.dat").string(), "compound"},
        {(env / "folder").string(), "disk"},     {(env / "folder/").string(), "disk"},
        {(env / "missing").string(), "disk"},    {(env / "missing.trn").string(), "disk"},
    };
    for (const Case& c : cases) {
        // The caller owns what getFile returns.
        std::unique_ptr<CAbcFile> file(CFileLib::getFile(Wide(c.path).c_str()));
        // A dynamic_cast of a null pointer gives null, so a null result ends as "?" and fails the
        // comparison with the path printed, instead of crashing.
        const char* kind = dynamic_cast<CTRNFile*>(file.get())        ? "container"
                           : dynamic_cast<CCompoundFile*>(file.get()) ? "compound"
                           : dynamic_cast<CDiskFile*>(file.get())     ? "disk"
                                                                      : "?";
        EXPECT_STREQ(kind, c.kind) << c.path;
    }
}

// Without the separator, joining the two would give "folderin.txt", a name beside the folder, and
// the read would not return "inside".
TEST(PathRule, AFolderGetsATrailingSeparatorSoNamesGoInsideIt) {
    Brenmoor::Testing::TestEnvironment env;
    fs::create_directories(env / "folder");
    Touch(env / "folder" / "in.txt", "inside");
    EXPECT_EQ(ReadWhole((env / "folder").string(), u"in.txt"), "inside");
}

TEST(PathRule, AFileHeldWithoutReadSharingIsTakenForAFolder) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "busy.trn").string();
    MakeContainer(path);
    trn_volume volume = 0;
    // The writable mount has to stay in place while getFile looks at the path; it is what turns a
    // ".trn" file that exists into a CDiskFile here.
    ASSERT_EQ(trn_mountW(Wide(path).c_str(), u"", 0, 0, 80, &volume), 0);  // for writing
    std::unique_ptr<CAbcFile> file(CFileLib::getFile(Wide(path).c_str()));
    // EXPECT rather than ASSERT: a failure must not leave the test before the volume is unmounted.
    EXPECT_NE(dynamic_cast<CDiskFile*>(file.get()), nullptr);
    trn_umount(volume);
}

// The old file has 100 bytes and the new text 10, so a Create that kept the old contents would
// leave the size at 100.
TEST(DiskFile, CreateEmptiesAnExistingFile) {
    Brenmoor::Testing::TestEnvironment env;
    Touch(env / "t.dat", std::string(100, 'o'));
    const std::string folder = env.dir().str();
    ASSERT_TRUE(WriteWhole(folder, u"t.dat", "0123456789"));
    EXPECT_EQ(fs::file_size(env / "t.dat"), 10u);
}

TEST(DiskFile, AFullDiskFailsTheWriteWithTheSystemText) {
    Brenmoor::Testing::TestEnvironment env;
    Platform::FaultInjectingFileSystem faults;
    // Declared after faults, so it is destroyed first and never outlives the object it points to.
    Platform::ScopedFileSystem scope(&faults);
    auto file = FileAt(env.dir().str(), u"full.dat");
    ASSERT_TRUE(file->Create());
    // Switched on after Create has succeeded, so the failure below belongs to Write alone.
    faults.SetDiskFull(true);
    // Starts at a value Write would not leave, so the 0 expected below proves that Write sets the
    // count when it fails.
    DWORD done = 99;
    EXPECT_FALSE(file->Write("data", 4, &done));
    EXPECT_EQ(done, 0u);
    CBstr text;
    file->GetLastError(text);
    EXPECT_GT(text.Length(), 0);
}

TEST(DiskFile, DeletesAReadOnlyFile) {
    Brenmoor::Testing::TestEnvironment env;
    Touch(env / "ro.dat");
    ::chmod((env / "ro.dat").c_str(), 0444);
    EXPECT_TRUE(FileAt(env.dir().str(), u"ro.dat")->Delete());
    EXPECT_FALSE(fs::exists(env / "ro.dat"));
}

TEST(DiskFile, FailuresCarryTheSystemText) {
    Brenmoor::Testing::TestEnvironment env;
    auto file = FileAt(env.dir().str(), u"none.dat");
    EXPECT_FALSE(file->Open());
    CBstr text;
    file->GetLastError(text);
    EXPECT_GT(text.Length(), 0);
}

// The first name climbs one level at once; the second goes down one and up two, which also ends
// one level above "data"; the others begin at a root or a drive. secret.txt does exist above
// "data", so a name that was let through would open it instead of failing because nothing is
// there.
TEST(DiskFile, NamesThatLeaveTheFolderAreRefused) {
    Brenmoor::Testing::TestEnvironment env;
    fs::create_directories(env / "data");
    Touch(env / "secret.txt", "secret");
    const std::string data = (env / "data").string();
    for (const char16_t* name :
         {u"..\\secret.txt", u"a\\..\\..\\secret.txt", u"\\etc\\passwd", u"C:\\x.txt"}) {
        auto file = FileAt(data, name);
        EXPECT_FALSE(file->Open()) << Platform::WideToUtf8(name);
        EXPECT_FALSE(file->Create()) << Platform::WideToUtf8(name);
        EXPECT_FALSE(file->Delete()) << Platform::WideToUtf8(name);
        CBstr text;
        file->GetLastError(text);
        EXPECT_GT(text.Length(), 0);
    }
    // A Create that got through would have emptied this file, and a Delete would have removed it.
    EXPECT_EQ(ReadWhole(env.dir().str(), u"secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(env / "x.txt"));
}

TEST(DiskFile, MakeSureDirectoryPathExists) {
    Brenmoor::Testing::TestEnvironment env;
    // What follows the last separator counts as a file name: a, b and c are made, file.txt is not.
    const std::string deep = (env / "a" / "b" / "c").string() + "/file.txt";
    EXPECT_TRUE(CDiskFile::MakeSureDirectoryPathExists(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(env / "a" / "b" / "c"));
    EXPECT_FALSE(fs::exists(env / "a" / "b" / "c" / "file.txt"));
    // With no separator there is no folder to make, which counts as success.
    EXPECT_TRUE(CDiskFile::MakeSureDirectoryPathExists("no-separator.txt"));
    const std::string cwd = fs::current_path().string();
    // The relative path below is looked up from the current folder, so the test moves to one where
    // "nosuchfolder" is sure to be missing.
    ASSERT_EQ(::chdir(env.dir().str().c_str()), 0);
    EXPECT_FALSE(CDiskFile::MakeSureDirectoryPathExists("nosuchfolder\\sub\\f.txt"));
    EXPECT_EQ(fs::current_path(), env.dir().path());
    // The current folder belongs to the whole process, so later tests would inherit the change.
    EXPECT_EQ(::chdir(cwd.c_str()), 0);
}

// A file that opens and claims a length but reads short.
class ShortReadFile : public CAbcFile {
public:
    void GetLastError(CBstr& text) override { text = CBstr(); }
    DWORD GetLastErrorCode() override { return ERROR_SUCCESS; }
    void SetWorkingDirectory(const WCHAR*) override {}
    void SetFileName(const WCHAR*) override {}
    bool Open() override { return true; }
    bool Create() override { return false; }
    bool Delete() override { return false; }
    void Close() override { closed = true; }
    bool Seek(LONG) override { return true; }
    bool Read(void*, DWORD length, DWORD* done) override {
        // A request for 10 bytes reports 5, whatever the return value says.
        if (done != nullptr) *done = length / 2;
        return readSucceeds;
    }
    bool Write(const void*, DWORD, DWORD*) override { return false; }
    bool Replace(const void*, DWORD) override { return false; }
    bool GetLength(DWORD* length) override {
        *length = 10;
        return true;
    }
    // True gives a read that claims success but delivers half; false gives one that fails
    // outright.
    bool readSucceeds = true;
    bool closed = false;
};

// Both kinds of bad read must make ReadFile return false, and the file must be closed on these
// paths too.
TEST(ReadFile, ReportsAShortOrFailedRead) {
    for (bool readSucceeds : {true, false}) {
        ShortReadFile file;
        file.readSucceeds = readSucceeds;
        CoreLibrary::CMemCache buffer;
        EXPECT_FALSE(CFileLib::ReadFile(&file, &buffer));
        EXPECT_TRUE(file.closed);
    }
}

// The separator itself belongs to neither part, so "a\" gives the folder "a" and an empty name.
TEST(SplitPath, SplitsAtTheLastSeparator) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
    } cases[] = {
        {u"a\\b\\c.txt", u"a\\b", u"c.txt"},
        {u"c.txt", u"", u"c.txt"},
        {u"a\\", u"a", u""},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        // Both outputs start with old text, so one that SplitPath left untouched for an empty part
        // would fail the comparison.
        CBstr folder(u"old"), name(u"old");
        SplitPath(CBstr(c.path), folder, name);
        EXPECT_EQ(folder.Compare(c.folder), 0) << Platform::WideToUtf8(c.path);
        EXPECT_EQ(name.Compare(c.name), 0) << Platform::WideToUtf8(c.path);
    }
}

}  // namespace
}  // namespace Brenmoor::FileLibrary::Testing
