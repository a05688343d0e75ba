#include "CWCache/LockedPathFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CWCache/MemoryFile.h"
#include "CWCache/Testing.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::CWCache {
namespace {

using namespace Brenmoor::Testing;

class LockedPathFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = (env / "shop").string();
        std::filesystem::create_directories(folder + "/Data");
        Register(folder);
    }
    static void Register(const std::string& location) {
        std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\r\n";
        text += "\"shop\"=\"" + location + "\"\r\n";
        Brenmoor::Platform::ImportRegistryText(text);
    }
    void WriteFile(const std::string& relative, const std::string& bytes) {
        std::ofstream(folder + "/" + relative, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& relative) {
        std::ifstream in(folder + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Commit(CLockedPathFile& file, const std::string& bytes) {
        LONG written = 0;
        return file.OpenWrite() && file.Write(bytes.data(), static_cast<LONG>(bytes.size()), &written) &&
               file.Close();
    }

    Brenmoor::Testing::TestEnvironment env;
    std::string folder;
};

TEST_F(LockedPathFileTest, ResolvesContainerPathsAndConfinesThem) {
    WriteFile("Data/Orders", "rows");
    struct Case {
        const char* path;
        const char* defaultContainer;
        bool opens;
        const char* lockName;
    };
    const Case cases[] = {
        {"shop:Data\\Orders", nullptr, true, "DataOrders"},
        {"shop:data\\ORDERS", nullptr, true, "dataORDERS"},  // found without regard to case
        {"Data\\Orders", "shop", true, "DataOrders"},
        {"Data\\Orders", nullptr, false, ""},
        {"C:\\x", nullptr, false, ""},          // no container named C
        {"a:b:c", "shop", false, ""},           // container a is not mapped
        {"shop:b:c", nullptr, false, ""},       // ':' inside the container is refused
        {"shop:..\\x", nullptr, false, ""},     // leaving the container is refused
        {"shop:\\etc\\passwd", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        CLockedPathFile file;
        file.SetDefaultContainer(c.defaultContainer);
        file.SetPath(c.path);
        EXPECT_EQ(file.OpenRead(), c.opens) << c.path;
        if (c.opens) {
            EXPECT_STREQ(file.GetLockName().c_str(), c.lockName) << c.path;
            LONG length = 0;
            EXPECT_TRUE(file.GetLength(&length));
            EXPECT_EQ(length, 4);
        } else {
            EXPECT_EQ(file.GetLock() == nullptr || !file.GetLock()->IsReadHeld(), true) << c.path;
        }
        file.Release();
    }
}

TEST_F(LockedPathFileTest, AContainerRegisteredAnewIsFoundAtTheNextOpening) {
    WriteFile("Data/Orders", "rows");
    const std::string moved = (env / "moved").string();
    std::filesystem::create_directories(moved + "/Data");
    std::ofstream(moved + "/Data/Orders", std::ios::binary) << "moved!";
    const auto lengthOfOrders = [] {
        CLockedPathFile file;
        file.SetPath("shop:Data\\Orders");
        LONG length = -1;
        if (!file.OpenRead() || !file.GetLength(&length)) length = -1;
        file.Release();
        return length;
    };
    EXPECT_EQ(lengthOfOrders(), 4);
    EXPECT_EQ(lengthOfOrders(), 4);
    // Moved by another process, then unregistered by this one.
    EXPECT_EQ(WaitChild(Spawn([&] {
                  Register(moved);
                  return 0;
              })),
              0);
    EXPECT_EQ(lengthOfOrders(), 6);
    Register("");
    EXPECT_EQ(lengthOfOrders(), -1);
    EXPECT_EQ(lengthOfOrders(), -1);
    // A container missing from the map is found once another process registers it.
    EXPECT_EQ(WaitChild(Spawn([&] {
                  Register(moved);
                  return 0;
              })),
              0);
    EXPECT_EQ(lengthOfOrders(), 6);
}

// The next opening of a path on this thread takes the resolution the last one left: the
// same lock object, its lock file still open. What the resolution rests on is checked: a
// file renamed to another letter case is found, and lock files go to a new runtime folder.
TEST_F(LockedPathFileTest, AThreadsNextOpeningOfAPathTakesTheResolutionLeft) {
    WriteFile("Data/Orders", "rows");
    const auto lengthOfOrders = [](const CReadWriteLock** lock = nullptr) {
        CLockedPathFile file;
        file.SetPath("shop:Data\\Orders");
        LONG length = -1;
        if (!file.OpenRead() || !file.GetLength(&length)) return LONG{-1};
        if (lock != nullptr) *lock = file.GetLock();
        return length;
    };
    const CReadWriteLock* first = nullptr;
    const CReadWriteLock* next = nullptr;
    ASSERT_EQ(lengthOfOrders(&first), 4);
    ASSERT_EQ(lengthOfOrders(&next), 4);
    EXPECT_EQ(next, first);
    std::filesystem::rename(folder + "/Data/Orders", folder + "/Data/ORDERS");
    WriteFile("Data/ORDERS", "renamed");
    EXPECT_EQ(lengthOfOrders(), 7);
    std::filesystem::create_directories(env / "run2");
    ::setenv("XDG_RUNTIME_DIR", (env / "run2").c_str(), 1);
    EXPECT_EQ(lengthOfOrders(), 7);
    EXPECT_TRUE(std::filesystem::exists(CReadWriteLock::LockFilePath("DataOrders")));
}

// A forked reader that dies holding its read lock leaves the table free: its lock file's
// description was its own, not one its parent kept open (which would keep the lock).
TEST_F(LockedPathFileTest, AForkedReaderThatDiesHoldingItsLockLeavesTheTableFree) {
    WriteFile("Data/Orders", "rows");
    {
        CLockedPathFile file;
        file.SetPath("shop:Data\\Orders");
        ASSERT_TRUE(file.OpenRead());
    }
    EXPECT_EQ(WaitChild(Spawn([] {
                  auto* reader = new CLockedPathFile;  // never released: the exit drops it
                  reader->SetPath("shop:Data\\Orders");
                  return reader->OpenRead() && reader->GetLock()->IsReadHeld() ? 0 : 1;
              })),
              0);
    CReadWriteLock writer("DataOrders");
    EXPECT_TRUE(writer.LockWrite(0));
}

TEST_F(LockedPathFileTest, WithoutAFileObjectEveryOperationFails) {
    CLockedPathFile file;
    EXPECT_STREQ(file.GetLastErrorText(), "No file");
    LONG length = 7;
    EXPECT_FALSE(file.GetLength(&length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(file.Close());
    file.SetDefaultContainer("shop");
    file.SetDefaultContainer(nullptr);  // keeps "shop"
    file.SetPath("Data\\Missing");
    EXPECT_FALSE(file.OpenRead());
    EXPECT_THAT(file.GetLastErrorText(), ::testing::HasSubstr("Cannot open table file"));
}

TEST_F(LockedPathFileTest, CommitsReplaceTheFileWholeUnderTheWriteLock) {
    WriteFile("Data/Orders", std::string(10000, 'o'));
    CLockedPathFile file;
    file.SetPath("shop:Data\\Orders");
    CMemoryFile image;
    LONG limit = 2048;
    ASSERT_TRUE(image.Copy(&file, &limit));
    EXPECT_EQ(limit, 2048);
    ASSERT_TRUE(Commit(file, "short"));
    EXPECT_EQ(ReadFile("Data/Orders"), "short");  // no tail of the longer old file
    CReadWriteLock other("dataorders");
    EXPECT_FALSE(other.LockRead(0));  // held until Release
    file.Release();
    EXPECT_TRUE(other.LockRead(0));
}

TEST_F(LockedPathFileTest, AFailedWriteBackLeavesTheOldFileWhole) {
    WriteFile("Data/Orders", "old contents");
    Brenmoor::Platform::FaultInjectingFileSystem faults;
    Brenmoor::Platform::ScopedFileSystem scope(&faults);
    faults.SetDiskFull(true);
    CLockedPathFile file;
    file.SetPath("shop:Data\\Orders");
    EXPECT_FALSE(Commit(file, std::string(5000, 'n')));
    faults.SetDiskFull(false);
    faults.FailNth(Brenmoor::Platform::FaultInjectingFileSystem::Op::Rename, 1, ERROR_WRITE_FAULT);
    EXPECT_FALSE(Commit(file, "new"));
    EXPECT_EQ(ReadFile("Data/Orders"), "old contents");
    EXPECT_TRUE(Commit(file, "new"));
    EXPECT_EQ(ReadFile("Data/Orders"), "new");
}

// A change refused because another writer committed the table after it was read is
// repeated on a read under the write lock, so no writer can come in between again;
// the reads after that, and reads of other tables, take the read lock.
TEST_F(LockedPathFileTest, ATableRefusedForAnOldReadIsReadAgainUnderTheWriteLock) {
    WriteFile("Data/Orders", "start");
    WriteFile("Data/Lines", "start");
    for (const char* next : {"shop:Data\\Orders", "shop:Data\\Lines"}) {
        CLockedPathFile file;
        file.SetPath("shop:Data\\Orders");
        ASSERT_TRUE(file.OpenRead());
        file.Release();
        CLockedPathFile other;
        other.SetPath("shop:Data\\Orders");
        ASSERT_TRUE(Commit(other, "other"));
        other.Release();
        EXPECT_FALSE(file.BeginChange());
        file.SetPath(next);
        ASSERT_TRUE(file.OpenRead());
        const bool same = std::string(next) == "shop:Data\\Orders";
        EXPECT_EQ(file.GetLock()->IsWriteHeld(), same) << next;
        EXPECT_TRUE(file.BeginChange());
        file.Release();
        ASSERT_TRUE(file.OpenRead());
        EXPECT_TRUE(file.GetLock()->IsReadHeld()) << next;
    }
}

TEST_F(LockedPathFileTest, TwoProcessesThatReadThenCommitTheSameTableBothFinish) {
    WriteFile("Data/Orders", "start");
    const auto session = [](char mark) {
        return [mark](const Meet& meet) {
            CLockedPathFile file;
            file.SetPath("shop:Data\\Orders");
            CMemoryFile image;
            LONG all = 0;
            if (!image.Copy(&file, &all)) return 1;
            if (!meet()) return 2;
            if (!Commit(file, std::string(1, mark))) return 3;
            file.Release();
            return 0;
        };
    };
    EXPECT_EQ(RunMeeting(session('a'), session('b')), std::make_pair(0, 0));
    const std::string last = ReadFile("Data/Orders");
    EXPECT_TRUE(last == "a" || last == "b") << last;
}

}  // namespace
}  // namespace Brenmoor::CWCache
