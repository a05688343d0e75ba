// Files in container volumes: names in other letter cases, the container's failures
// reported as failures, the one mount that the files of a volume share (read-only, made
// writable under readers, let go by the last file), and leftovers of a writer.
#include "FileLibrary/CTRNFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "FileLibrary/FileLibraryTesting.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Files/GateTesting.h"

namespace Brenmoor::FileLibrary::Testing {
namespace {

using CoreLibrary::CBstr;

class TRNFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (env_ / "store.trn").string();
        MakeContainer(path_);
    }
    // Puts a file into the container directly, making its folders as spelled.
    void Put(const std::u16string& name, const std::string& bytes) {
        trn_volume v = 0;
        ASSERT_EQ(trn_mountW(Wide(path_).c_str(), u"", 0, 0, 80, &v), 0);
        for (std::size_t at = name.find(u'\\'); at != std::u16string::npos;
             at = name.find(u'\\', at + 1))
            trn_mkdirW(v, name.substr(0, at).c_str());
        const trn_handle h = trn_creatW(v, name.c_str(), 0666);
        ASSERT_NE(h, -1);
        ASSERT_EQ(trn_write(h, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
        trn_close(h);
        trn_umount(v);
    }
    std::string Text(CAbcFile& file) {
        CBstr text;
        file.GetLastError(text);
        return Platform::WideToUtf8(text.c_str());
    }

    Brenmoor::Testing::TestEnvironment env_;
    std::string path_;
};

TEST_F(TRNFileTest, NamesResolveWithoutRegardToLetterCase) {
    Put(u"models\\data\\schema.XML", "lower");
    Put(u"Forms\\Orders\\list.htm", "capital");
    for (const char16_t* name : {u"Models\\Data\\Schema.xml", u"MODELS\\DATA\\SCHEMA.XML",
                                 u"models\\data\\schema.xml", u"models\\Data\\schema.XML"})
        EXPECT_EQ(ReadWhole(path_, name), "lower") << Platform::WideToUtf8(name);
    for (const char16_t* name :
         {u"forms\\orders\\list.htm", u"FORMS\\ORDERS\\LIST.HTM", u"Forms\\orders\\List.htm"})
        EXPECT_EQ(ReadWhole(path_, name), "capital") << Platform::WideToUtf8(name);
    EXPECT_EQ(ReadWhole(path_, u"models\\other\\schema.xml"), "<missing>");
}

// The number comes with the reason a file in a folder gives for it.
TEST_F(TRNFileTest, FailuresCarryTheContainersErrorNumber) {
    Put(u"folder\\file.txt", "x");
    CTRNFile file(Wide(path_).c_str(), u"folder\\none.txt");
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(Text(file), "(open )TRN error code 2: The system cannot find the file specified.");
    file.SetFileName(u"folder");
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(Text(file), "(open )TRN error code 21: Access is denied.");

    CTRNFile missing(Wide(path_).c_str(), u"none.txt");
    EXPECT_FALSE(missing.Delete());
    EXPECT_EQ(Text(missing), "");

    std::ofstream(env_ / "broken.trn") << "not a container";
    const std::u16string broken = Wide((env_ / "broken.trn").string());
    CTRNFile notAVolume(broken.c_str(), u"x");
    EXPECT_FALSE(notAVolume.Open());
    EXPECT_EQ(Text(notAVolume), "TRN mount(" + (env_ / "broken.trn").string() + ") error");
}

// What another process sees: a mount of its own.
int MountElsewhere(const std::string& path, int flags, trn_volume* v) {
    return trn_mountW(Wide(path).c_str(), u"", 0, flags, 80, v);
}

std::string ReadSome(CAbcFile& file, DWORD length) {
    std::string bytes(length, '\0');
    DWORD done = 0;
    if (!file.Read(bytes.data(), length, &done)) return "<failed>";
    bytes.resize(done);
    return bytes;
}

TEST_F(TRNFileTest, FilesOfOneVolumeShareItsMountAndWriteWhileOthersRead) {
    Put(u"a.txt", "abcdef");
    trn_volume other = 0;
    {
        CTRNFile reader(Wide(path_).c_str(), u"a.txt");
        ASSERT_TRUE(reader.Open());
        EXPECT_EQ(ReadSome(reader, 2), "ab");
        CTRNFile writer(Wide(path_).c_str(), u"A\\B\\C.dat");
        ASSERT_TRUE(writer.Create()) << Text(writer);  // the shared mount becomes writable
        ASSERT_TRUE(writer.Write("c", 1, nullptr));
        writer.Close();
        EXPECT_EQ(ReadSome(reader, 2), "cd") << "the reader reads on where it was";
        CTRNFile replacer(Wide(path_).c_str(), u"b.txt");
        EXPECT_TRUE(replacer.Replace("b", 1)) << Text(replacer);
        EXPECT_EQ(ReadWhole(path_, u"b.txt"), "b");
        EXPECT_NE(MountElsewhere(path_, TRN_MOUNT_READONLY, &other), 0)
            << "held for writing, the volume is this process's alone";
        EXPECT_TRUE(reader.Seek(5));
        EXPECT_EQ(ReadSome(reader, 9), "f");
    }
    ASSERT_EQ(MountElsewhere(path_, 0, &other), 0) << "the last file let the volume go";
    trn_umount(other);
    EXPECT_EQ(ReadWhole(path_, u"A\\B\\C.dat"), "c");
}

TEST_F(TRNFileTest, AWriteFailsWhileAnotherProcessHoldsTheVolumeAndReadersReadOn) {
    Put(u"a.txt", "abcdef");
    trn_volume other = 0;
    ASSERT_EQ(MountElsewhere(path_, TRN_MOUNT_READONLY, &other), 0);
    CTRNFile reader(Wide(path_).c_str(), u"a.txt");
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(ReadSome(reader, 2), "ab");
    CTRNFile writer(Wide(path_).c_str(), u"b.txt");
    EXPECT_FALSE(writer.Replace("b", 1));
    EXPECT_EQ(Text(writer), "TRN mount(" + path_ + ") error");
    EXPECT_EQ(ReadSome(reader, 2), "cd");
    trn_umount(other);
    EXPECT_TRUE(writer.Replace("b", 1)) << Text(writer);
    EXPECT_EQ(ReadSome(reader, 9), "ef");
}

// A reader of a file that a write on the same volume replaced while the mount was made
// writable does not read on in the new file as if it were the old one.
TEST_F(TRNFileTest, AFileReplacedUnderAReaderIsNotReadOnAsTheSame) {
    Put(u"a.txt", "old old old");
    CTRNFile reader(Wide(path_).c_str(), u"a.txt");
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(ReadSome(reader, 4), "old ");
    CTRNFile writer(Wide(path_).c_str(), u"a.txt");
    ASSERT_TRUE(writer.Replace("new new new", 11)) << Text(writer);
    EXPECT_EQ(ReadSome(reader, 4), "<failed>");
    EXPECT_EQ(Text(reader), "(open )TRN error code 2: The system cannot find the file specified.");
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(ReadSome(reader, 4), "new ");
}

// Readers on their own threads, part-way through their files and reading on, while a
// writer makes the mount writable under them: no read fails or reads wrong bytes. Each
// round starts from a read-only mount (the last file of a round lets the volume go).
TEST_F(TRNFileTest, ReadersOnOtherThreadsReadOnWhileAWriterMakesTheMountWritable) {
    std::string content;
    for (int i = 0; i < 500; ++i) content += std::to_string(i) + ",";
    Put(u"read.txt", content);
    constexpr int kReaders = 3;
    std::atomic<int> failures{0};
    for (int round = 0; round < 20; ++round) {
        std::latch opened(kReaders);
        std::atomic<bool> written{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t) {
            readers.emplace_back([&] {
                CTRNFile reader(Wide(path_).c_str(), u"read.txt");
                const bool open = reader.Open();
                opened.count_down();
                // Passes over the file until the writer is done, then one more.
                for (bool last = false; open && !last;) {
                    last = written;
                    std::string got;
                    for (std::string piece; (piece = ReadSome(reader, 7)) != "";) got += piece;
                    if (got != content || !reader.Seek(0)) {
                        ++failures;
                        break;
                    }
                }
                if (!open) ++failures;
            });
        }
        opened.wait();
        CTRNFile writer(Wide(path_).c_str(), u"w.txt");
        if (!writer.Replace("w", 1)) ++failures;
        written = true;
        for (std::thread& t : readers) t.join();
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(TRNFileTest, AVolumeHeldForWritingIsStillTakenForAContainer) {
    Put(u"a.txt", "a");
    CTRNFile writer(Wide(path_).c_str(), u"b.txt");
    ASSERT_TRUE(writer.Create());
    EXPECT_EQ(ReadWhole(path_, u"a.txt"), "a");
}

// A folder of the temporary file's name, left however it came there, goes at the next
// replacement with what it holds.
TEST_F(TRNFileTest, AFolderOfTheTemporaryNameIsRemovedByTheNextReplace) {
    Put(u"data\\t.dat", "old");
    Put(u"data\\.t.dat.tmp\\inner\\x", "left");
    Put(u"data\\.t.dat.tmp\\y", "left");
    {
        CTRNFile file(Wide(path_).c_str(), u"data\\t.dat");
        ASSERT_TRUE(file.Replace("new", 3)) << Text(file);
    }
    EXPECT_EQ(ReadWhole(path_, u"data\\t.dat"), "new");
    trn_volume v = 0;
    ASSERT_EQ(MountElsewhere(path_, TRN_MOUNT_READONLY, &v), 0);
    trn_stat status{};
    EXPECT_NE(trn_statA(v, "data\\.t.dat.tmp", &status), 0);
    trn_umount(v);
}

TEST_F(TRNFileTest, AFullDiskFailsTheWriteAndKeepsOtherFiles) {
    Put(u"keep.txt", "keep");
    {
        Platform::FaultInjectingFileSystem faults;
        Platform::ScopedFileSystem scope(&faults);
        CTRNFile file(Wide(path_).c_str(), u"big.bin");
        ASSERT_TRUE(file.Create());
        faults.SetDiskFull(true);
        const std::string big(4 << 20, 'b');
        DWORD done = 99;
        EXPECT_FALSE(file.Write(big.data(), DWORD(big.size()), &done));
        EXPECT_LT(done, big.size());
        // The disk's reason, as a file in a folder gives it.
        EXPECT_EQ(Text(file), "(write) TRN error code 28: There is not enough space on the disk.");
    }
    EXPECT_EQ(ReadWhole(path_, u"keep.txt"), "keep");
}

TEST_F(TRNFileTest, ASeekToThePositionItIsAtCostsNothingAndAFailedSeekIsRetried) {
    Put(u"f.txt", "0123456789");
    CTRNFile file(Wide(path_).c_str(), u"f.txt");
    ASSERT_TRUE(file.Open());
    EXPECT_TRUE(file.Seek(0));
    EXPECT_FALSE(file.Seek(-1));
    EXPECT_EQ(Text(file).rfind("(lseek) TRN error code ", 0), 0u);
    char c = 0;
    DWORD done = 0;
    EXPECT_TRUE(file.Seek(4) && file.Read(&c, 1, &done));
    EXPECT_EQ(c, '4');
}

// A row of the file gate's table (Platform/Files/GateTesting.h): a container volume that
// holds an application's data, read as its tables are.
TEST(TRNFileGate, EveryWayAnotherUserCouldChangeAVolumeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Brenmoor::Testing::Gate::Kind kind;
    kind.make = [](const std::string& root) {
        std::filesystem::create_directories(root + "/data");
        const std::string file = root + "/data/shop.trn";
        MakeContainer(file);
        EXPECT_TRUE(WriteWhole(file, u"Items", "milk"));
        return file;
    };
    kind.use = [](const std::string& root) {
        return ReadWhole(root + "/data/shop.trn", u"Items") == "milk";
    };
    kind.userData = true;
    kind.planted = "SHOP.TRN";
    Brenmoor::Testing::Gate::CheckRow(kind);
}

}  // namespace
}  // namespace Brenmoor::FileLibrary::Testing
