// Purging keeps the newest daily files and touches nothing else.
#include "EventLog/EventLogPurge.h"

#include <gtest/gtest.h>

#include <set>

#include "EventLog/EventLogTestSupport.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Text/Format.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::EventLog {
namespace {

using Testing::SetSettings;

class PurgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_);
        SetSettings("\"EventLogPath\"=\"" + folder_.string() + "\"");
    }

    // Creates `name` with the modification time `day` days after 2026-01-01.
    void MakeFile(const std::string& name, int day) {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path) << "x\r\n";
        SYSTEMTIME when{2026, 1, 0, 1, 12, 0, 0, 0};
        FILETIME time;
        ASSERT_TRUE(SystemTimeToFileTime(&when, &time));
        ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime) +
                          static_cast<ULONGLONG>(day) * 864000000000ull;
        time.dwLowDateTime = static_cast<DWORD>(ticks);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        HANDLE file = CreateFileW(Platform::Utf8ToWide(path.string()).c_str(), GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
        CloseHandle(file);
    }

    // `count` daily files, the first one the oldest by modification time. Their names
    // run the other way ("269999.log", "269998.log", ...): age comes from file times.
    std::vector<std::string> MakeDailyFiles(int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(Platform::FormatNarrow("26%04d.log", 9999 - i));
            MakeFile(names.back(), i);
        }
        return names;
    }

    std::set<std::string> Remaining() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    Brenmoor::Testing::TestEnvironment env_;
    std::filesystem::path folder_ = env_ / "logs";
};

TEST_F(PurgeTest, KeepsTheNewestFilesItIsToldToKeep) {
    struct Case {
        const char* setting;
        std::size_t kept;
    } cases[] = {
        {"", 20},                                    // missing: 20
        {"\"LogHistoryTotal\"=dword:00000003", 3},   // a DWORD
        {"\"LogHistoryTotal\"=hex:04,00,00,00", 4},  // 4 binary bytes
        {"\"LogHistoryTotal\"=hex:04,00,00", 20},    // 3 bytes: the default
        {"\"LogHistoryTotal\"=\"2\"", 20},           // a string: the default
        {"\"LogHistoryTotal\"=dword:00000000", 0},   // 0 deletes them all
        {"\"LogHistoryTotal\"=dword:ffffffff", 23},  // -1 keeps them all
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        SetSettings("\"LogHistoryTotal\"=-");
        if (*c.setting != '\0') SetSettings(c.setting);
        std::vector<std::string> names = MakeDailyFiles(23);
        Purge();
        std::set<std::string> expected(names.end() - static_cast<long>(c.kept), names.end());
        EXPECT_EQ(Remaining(), expected) << c.setting;
    }
}

TEST_F(PurgeTest, OnlyDailyFileNamesAreCandidates) {
    SetSettings("\"LogHistoryTotal\"=dword:00000000");
    for (const char* name : {"2612130.log", "Sync261213.log", "26121x.log", "261213.txt"})
        MakeFile(name, 0);
    std::filesystem::create_directory(folder_ / "261214.log");
    MakeFile("261213.log", 1);
    Purge();
    EXPECT_EQ(Remaining(), (std::set<std::string>{"2612130.log", "Sync261213.log", "26121x.log",
                                                  "261213.txt", "261214.log"}));
}

// Every file made here shares its creation date (today); they are all counted and
// ordered by their modification times, so none escapes the purge.
TEST_F(PurgeTest, FilesSharingADateAreAllCounted) {
    SetSettings("\"LogHistoryTotal\"=dword:00000002");
    std::vector<std::string> names = MakeDailyFiles(5);
    Purge();
    EXPECT_EQ(Remaining(), std::set<std::string>(names.end() - 2, names.end()));
}

// A file system that keeps no creation time.
class NoCreationTime : public Platform::FaultInjectingFileSystem {
public:
    DWORD GetInfo(const std::string& path, Platform::FileInfo* info) override {
        DWORD result = FaultInjectingFileSystem::GetInfo(path, info);
        info->creationTime = FILETIME{};
        return result;
    }
};

TEST_F(PurgeTest, WithoutCreationTimesTheModificationTimeTells) {
    SetSettings("\"LogHistoryTotal\"=dword:00000002");
    std::vector<std::string> names = MakeDailyFiles(5);
    NoCreationTime fileSystem;
    Platform::ScopedFileSystem scope(&fileSystem);
    Purge();
    EXPECT_EQ(Remaining(), std::set<std::string>(names.end() - 2, names.end()));
}

}  // namespace
}  // namespace Brenmoor::EventLog
