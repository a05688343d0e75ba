// Streams in compound files: agreement with an independent reader and writer, the
// refusal to destroy a file that is not a compound file, sharing, and a full disk.
#include "FileLibrary/CCompoundFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileLibrary/FileLibraryTesting.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Files/GateTesting.h"

namespace Brenmoor::FileLibrary::Testing {
namespace {

namespace fs = std::filesystem;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed) % 256);
    return s;
}

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CompoundFile, WrittenHereIsReadByTheIndependentReader) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "new.cfb").string();
    // Create makes the compound file itself when nothing is at the path.
    {
        CCompoundFile file(Wide(path).c_str(), u"A\\B\\Data");
        ASSERT_TRUE(file.Create());
    }  // the root stays held until the object goes
    const std::string big = Pattern(10000, 3);
    ASSERT_TRUE(WriteWhole(path, u"A\\Big", big));
    ASSERT_TRUE(WriteWhole(path, u"Small", "small"));
    const ToolResult dump = RunOleTool("dump " + path);
    SKIP_WITHOUT_OLEFILE(dump);
    ASSERT_EQ(dump.status, 0);
    EXPECT_EQ(dump.output, "D A\nD A\\B\nS A\\B\\Data \nS A\\Big " + Hex(big) + "\nS Small " +
                               Hex("small") + "\n");
}

TEST(CompoundFile, WrittenByTheIndependentWriterIsReadHere) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "made.cfb").string();
    const ToolResult made = RunOleTool("make " + path);
    SKIP_WITHOUT_OLEFILE(made);
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(ReadWhole(path, u"Models\\Data\\Schema.xml"), Pattern(300, 1));
    EXPECT_EQ(ReadWhole(path, u"Big"), Pattern(10000, 2));
    EXPECT_EQ(ReadWhole(path, u"Empty"), "");
    // Element names match without regard to letter case.
    EXPECT_EQ(ReadWhole(path, u"models\\DATA\\schema.XML"), Pattern(300, 1));

    // A change here keeps everything else, as the independent reader sees it; and a
    // stream it rewrites reads back here.
    ASSERT_TRUE(WriteWhole(path, u"Models\\New", "new"));
    const ToolResult rewritten = RunOleTool("rewrite " + path + " Big " + Hex(Pattern(10000, 9)));
    ASSERT_EQ(rewritten.status, 0);
    EXPECT_EQ(ReadWhole(path, u"Big"), Pattern(10000, 9));
    const ToolResult dump = RunOleTool("dump " + path);
    ASSERT_EQ(dump.status, 0);
    EXPECT_NE(dump.output.find("S Models\\Data\\Schema.xml " + Hex(Pattern(300, 1)) + "\n"),
              std::string::npos);
    EXPECT_NE(dump.output.find("S Models\\New " + Hex("new") + "\n"), std::string::npos);
}

TEST(CompoundFile, CreateOverAFileThatIsNotOneFailsAndKeepsIt) {
    Brenmoor::Testing::TestEnvironment env;
    const fs::path path = env / "notes.txt";
    std::ofstream(path) << "precious text";
    std::unique_ptr<CAbcFile> file(CFileLib::getFile(Wide(path.string()).c_str()));
    ASSERT_NE(dynamic_cast<CCompoundFile*>(file.get()), nullptr);
    file->SetFileName(u"Data");
    EXPECT_FALSE(file->Create());
    EXPECT_FALSE(file->Open());
    EXPECT_FALSE(file->Delete());
    EXPECT_EQ(FileBytes(path), "precious text");
}

TEST(CompoundFile, CreateEmptiesAnExistingStreamAndDeleteKeepsItsStorages) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "c.cfb").string();
    MakeCompound(path);
    ASSERT_TRUE(WriteWhole(path, u"A\\B\\Data", "content"));
    ASSERT_TRUE(CCompoundFile(Wide(path).c_str(), u"A\\B\\Data").Create());
    EXPECT_EQ(ReadWhole(path, u"A\\B\\Data"), "");
    {
        CCompoundFile file(Wide(path).c_str(), u"A\\B\\Data");
        EXPECT_TRUE(file.Delete());
        EXPECT_FALSE(file.Delete());
    }
    EXPECT_EQ(ReadWhole(path, u"A\\B\\Data"), "<missing>");
    ASSERT_TRUE(WriteWhole(path, u"A\\B\\Other", "o"));  // the storages are still there
    EXPECT_EQ(ReadWhole(path, u"A\\B\\Other"), "o");
}

// A reader has its stream as the compound file held it at the opening, and holds nothing
// of the file after that: readers never keep a writer out. They kept every writer out,
// in this process and others, until the object went, so a save that had read tables of a
// compound file could write none of them.
TEST(CompoundFile, ReadersNeverKeepWritersOut) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "c.cfb").string();
    MakeCompound(path);
    ASSERT_TRUE(WriteWhole(path, u"A\\Data", "old"));
    ASSERT_TRUE(WriteWhole(path, u"Other", "other"));
    CCompoundFile reader(Wide(path).c_str(), u"A\\Data");
    ASSERT_TRUE(reader.Open());
    CCompoundFile otherReader(Wide(path).c_str(), u"Other");
    ASSERT_TRUE(otherReader.Open());
    EXPECT_TRUE(WriteWhole(path, u"A\\Data", "new"));
    EXPECT_TRUE(FileAt(path, u"Other")->Replace("changed", 7));
    EXPECT_TRUE(FileAt(path, u"A\\Added")->Replace("added", 5));
    char bytes[8];
    DWORD done = 0;
    EXPECT_TRUE(reader.Read(bytes, sizeof bytes, &done));
    EXPECT_EQ(std::string(bytes, done), "old");
    EXPECT_EQ(ReadWhole(path, u"A\\Data"), "new");
    EXPECT_EQ(ReadWhole(path, u"Other"), "changed");
    EXPECT_EQ(ReadWhole(path, u"A\\Added"), "added");
}

// A writer has the compound file to itself until it lets go: a change meanwhile is refused
// with that reason, as a file in a folder gives it, and an opening with the system's error.
// A change came out with no reason, or as "The file exists" (the step that makes a missing
// compound file ran after the refusal and hid it).
TEST(CompoundFile, AChangeWhileAWriterHoldsTheFileSaysItIsInUse) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "c.cfb").string();
    MakeCompound(path);
    ASSERT_TRUE(WriteWhole(path, u"A\\Data", "old"));
    {
        CCompoundFile writer(Wide(path).c_str(), u"A\\Other");
        ASSERT_TRUE(writer.Create());
        const struct {
            const char* name;
            bool (*change)(CAbcFile&);
        } changes[] = {
            {"Replace", [](CAbcFile& f) { return f.Replace("new", 3); }},
            {"Create", [](CAbcFile& f) { return f.Create(); }},
            {"Delete", [](CAbcFile& f) { return f.Delete(); }},
        };
        for (const auto& c : changes) {
            CCompoundFile file(Wide(path).c_str(), u"A\\Data");
            EXPECT_FALSE(c.change(file)) << c.name;
            CoreLibrary::CBstr reason;
            file.GetLastError(reason);
            EXPECT_EQ(Platform::WideToUtf8(reason.c_str()),
                      "Compound file error 0x80030020: The process cannot access the file "
                      "because it is being used by another process.")
                << c.name;
            EXPECT_EQ(file.GetLastErrorCode(), DWORD(ERROR_SHARING_VIOLATION)) << c.name;
        }
        CCompoundFile reader(Wide(path).c_str(), u"A\\Data");
        EXPECT_FALSE(reader.Open());
        EXPECT_EQ(reader.GetLastErrorCode(), DWORD(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadWhole(path, u"A\\Data"), "old");
}

TEST(CompoundFile, AFullDiskFailsTheChangeAndKeepsTheOldFile) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "c.cfb").string();
    MakeCompound(path);
    ASSERT_TRUE(WriteWhole(path, u"A\\Keep", "keep"));
    ASSERT_TRUE(WriteWhole(path, u"A\\Data", "old"));
    std::string before;
    {
        Platform::FaultInjectingFileSystem faults;
        Platform::ScopedFileSystem scope(&faults);
        CCompoundFile file(Wide(path).c_str(), u"A\\Data");
        ASSERT_TRUE(file.Create());
        before = FileBytes(path);
        faults.SetDiskFull(true);
        DWORD done = 99;
        EXPECT_FALSE(file.Write("new content", 11, &done));
        EXPECT_EQ(done, 0u);
        CoreLibrary::CBstr reason;  // as a file in a folder gives it
        file.GetLastError(reason);
        EXPECT_EQ(std::u16string(reason.c_str()),
                  u"Compound file error 0x80030070: There is not enough space on the disk.");
        EXPECT_FALSE(file.Write("more", 4, nullptr));  // nothing more after a failed write-back
        file.SetFileName(u"A\\Other");
        EXPECT_FALSE(file.Create());
    }
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(ReadWhole(path, u"A\\Keep"), "keep");
    EXPECT_EQ(ReadWhole(path, u"A\\Data"), "");
    EXPECT_EQ(ReadWhole(path, u"A\\Other"), "<missing>");
    for (const auto& entry : fs::directory_iterator(env.dir().path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST(CompoundFile, ReadPastTheEndGivesZeroBytes) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "c.cfb").string();
    MakeCompound(path);
    ASSERT_TRUE(WriteWhole(path, u"Data", "abc"));
    CCompoundFile file(Wide(path).c_str(), u"Data");
    ASSERT_TRUE(file.Open());
    char buffer[8];
    DWORD done = 99;
    EXPECT_TRUE(file.Seek(10));
    EXPECT_TRUE(file.Read(buffer, 8, &done));
    EXPECT_EQ(done, 0u);
    CoreLibrary::CBstr text;
    file.GetLastError(text);
    EXPECT_EQ(text.Length(), 0);
}

// A row of the file gate's table (Platform/Files/GateTesting.h): a compound file that
// holds an application's data, read as its tables are.
TEST(CompoundFileGate, EveryWayAnotherUserCouldChangeACompoundFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Brenmoor::Testing::Gate::Kind kind;
    kind.make = [](const std::string& root) {
        fs::create_directories(root + "/data");
        const std::string file = root + "/data/shop.cf";
        MakeCompound(file);
        EXPECT_TRUE(WriteWhole(file, u"Items", "milk"));
        return file;
    };
    kind.use = [](const std::string& root) {
        return ReadWhole(root + "/data/shop.cf", u"Items") == "milk";
    };
    kind.userData = true;
    kind.planted = "SHOP.CF";
    Brenmoor::Testing::Gate::CheckRow(kind);
}

}  // namespace
}  // namespace Brenmoor::FileLibrary::Testing
