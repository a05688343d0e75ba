// Files in container volumes: names in other letter cases, the container's failures
// reported as failures, and the read-only and read-write mounts.
#include "FileLibrary/CTRNFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FileLibrary/FileLibraryTesting.h"
#include "Platform/Files/FileSystemFaults.h"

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

TEST_F(TRNFileTest, FailuresCarryTheContainersErrorNumber) {
    Put(u"folder\\file.txt", "x");
    CTRNFile file(Wide(path_).c_str(), u"folder\\none.txt");
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(Text(file), "(open )TRN error code 2");
    file.SetFileName(u"folder");
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(Text(file), "(open )TRN error code 21");

    CTRNFile missing(Wide(path_).c_str(), u"none.txt");
    EXPECT_FALSE(missing.Delete());
    EXPECT_EQ(Text(missing), "");

    std::ofstream(env_ / "broken.trn") << "not a container";
    const std::u16string broken = Wide((env_ / "broken.trn").string());
    CTRNFile notAVolume(broken.c_str(), u"x");
    EXPECT_FALSE(notAVolume.Open());
    EXPECT_EQ(Text(notAVolume), "TRN mount(" + (env_ / "broken.trn").string() + ") error");
}

TEST_F(TRNFileTest, CreateAfterOpenMountsForWritingAndExcludesOthers) {
    Put(u"a.txt", "a");
    auto second = std::make_unique<CTRNFile>(Wide(path_).c_str(), u"b.txt");
    {
        CTRNFile first(Wide(path_).c_str(), u"a.txt");
        ASSERT_TRUE(first.Open());
        EXPECT_FALSE(second->Create());  // a read-only mount is held
        first.SetFileName(u"A\\B\\C.dat");
        ASSERT_TRUE(first.Create());  // the same object mounts again for writing
        ASSERT_TRUE(first.Write("c", 1, nullptr));
        first.Close();
        EXPECT_FALSE(second->Open());  // held for writing until the object goes
    }
    EXPECT_TRUE(second->Create());
    second.reset();
    EXPECT_EQ(ReadWhole(path_, u"A\\B\\C.dat"), "c");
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
        EXPECT_EQ(Text(file).rfind("(write) TRN error code ", 0), 0u) << Text(file);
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

}  // namespace
}  // namespace Brenmoor::FileLibrary::Testing
