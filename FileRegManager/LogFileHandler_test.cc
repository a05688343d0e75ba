/*
 * Checks the names, line format and purging of the daily sync log against a temporary folder and
 * an imported registry. The fixture points EventLogPath at its own folder, and a test then imports
 * further values before it builds a handler, so settings must be in place first. Most tests pass a
 * fixed clock, which makes file names and time stamps exact. The last test drives the same class
 * through IDispatch, where failures arrive as an HRESULT instead of a C++ exception.
 */
#include "FileRegManager/LogFileHandler.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "FileRegManager/Errors.h"
#include "FileRegManager/Testing.h"

namespace Brenmoor::FileRegManager {
namespace {

using namespace Testing;
namespace fs = std::filesystem;

// A fixed clock: 2026-03-03 14:05:09 yields the file name part 260303 and the line stamp 14:05:09.
SYSTEMTIME March3() {
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 3;
    t.wHour = 14;
    t.wMinute = 5;
    t.wSecond = 9;
    return t;
}

class LogFileTest : public ::testing::Test {
protected:
    // The folder has to exist beforehand, because writing a log line does not create it.
    void SetUp() override {
        folder_ = env_ / "logs";
        fs::create_directories(folder_);
        SetProduct("\"EventLogPath\"=\"" + RegText(folder_.string()) + "\"\n");
    }
    // An import merges into the key: values not named here keep what an earlier call set. The
    // purge tests rely on this, as they change LogHistoryTotal and still use the EventLogPath from
    // SetUp.
    static void SetProduct(const std::string& values) {
        ImportRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n" + values);
    }
    void Touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so sorting makes the lists comparable and puts
        // the oldest date first.
        std::sort(names.begin(), names.end());
        return names;
    }

    Brenmoor::Testing::TestEnvironment env_;
    fs::path folder_;
};

TEST_F(LogFileTest, NamesAndLineFormat) {
    LogFileHandler log(March3);
    EXPECT_EQ(log.FileName(), u"Sync260303.log");
    EXPECT_EQ(log.Path(), U16(folder_.string()) + u"\\");
    log.WriteToLogFile(u"ClsSyncFileHandler.Init", u"Initialising File Handler for Sync");
    // A line break inside the text is written through unchanged, so the second line carries no
    // time stamp.
    log.WriteToLogFile(u"Trace", u"two\r\nlines");
    std::string text;
    Platform::ReadWholeFile((folder_ / "Sync260303.log").string(), &text);
    EXPECT_EQ(text,
              "14:05:09-->ClsSyncFileHandler.Init: Initialising File Handler for Sync\r\n"
              "14:05:09-->Trace: two\r\nlines\r\n");
    // The setter supplies the missing dot, and both setters change the name the existing handler
    // reports.
    log.SetFileExtention(u"txt");
    EXPECT_EQ(log.FileExtention(), u".txt");
    log.SetFilePrefix(u"Run");
    EXPECT_EQ(log.FileName(), u"Run260303.txt");
}

TEST_F(LogFileTest, MissingOrEmptyFolderWritesAndPurgesNothing) {
    SetProduct("\"EventLogPath\"=\"" + RegText((env_ / "missing").string()) + "\"\n");
    LogFileHandler missing(March3);
    missing.WriteToLogFile(u"f", u"d");
    EXPECT_FALSE(fs::exists(env_ / "missing"));

    SetProduct("\"EventLogPath\"=\"\"\n");
    LogFileHandler empty(March3);
    EXPECT_EQ(empty.Path(), u"");
    empty.WriteToLogFile(u"f", u"d");
    empty.Purge();  // never the root of anything
    // With an empty path, neither the write nor the purge may fall back to this folder.
    EXPECT_TRUE(fs::is_empty(env_ / "drives" / "c"));
}

// A missing total keeps 30 files, zero keeps none and -1 keeps them all; text and DWORD values
// both count.
TEST_F(LogFileTest, PurgeKeepsTheNewestByTotal) {
    struct Case {
        const char* total;  // nullptr: the value is missing
        std::size_t kept;
    } cases[] = {{nullptr, 30}, {"\"5\"", 5}, {"\"0\"", 0}, {"\"-1\"", 35}, {"dword:00000002", 2}};
    for (const Case& c : cases) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (int day = 1; day <= 35; ++day) {
            char name[32];
            // Zero padding makes name order equal date order. Days 32 to 35 are no real dates, yet
            // they count as the newest.
            std::snprintf(name, sizeof name, "Sync2601%02d.log", day);
            Touch(name);
        }
        // In a registry import, "=-" deletes the value.
        SetProduct(c.total ? std::string("\"LogHistoryTotal\"=") + c.total + "\n"
                           : "\"LogHistoryTotal\"=-\n");
        LogFileHandler(March3).Purge();
        const std::vector<std::string> names = Names();
        ASSERT_EQ(names.size(), c.kept) << (c.total ? c.total : "missing");
        // With nothing kept, back() on the empty list would be undefined.
        if (c.kept > 0 && c.kept < 35) {
            EXPECT_EQ(names.back(), "Sync260135.log");
        }
        if (c.kept == 5) {
            EXPECT_EQ(names.front(), "Sync260131.log");  // the oldest went
        }
    }
}

TEST_F(LogFileTest, PurgeCountsOnlyNamesOfTheSyncLogForm) {
    for (const char* name :
         {"Sync260303.log.bak", "SyncX.log", "sync260303.log", "Other260303.log", "Sync260303.txt"})
        Touch(name);
    Touch("Sync260304.log");
    chmod((folder_ / "Sync260304.log").c_str(), 0444);  // read-only logs go too
    SetProduct("\"LogHistoryTotal\"=\"0\"\n");
    LogFileHandler(March3).Purge();
    // The .bak file is gone too: text after ".log" does not spare a file, while another case,
    // prefix or extension does.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Other260303.log", "Sync260303.txt", "SyncX.log",
                                                 "sync260303.log"}));
}

TEST_F(LogFileTest, PurgeRaisesForATotalThatIsNoNumberOrAMissingFolder) {
    SetProduct("\"LogHistoryTotal\"=\"many\"\n");
    EXPECT_THROW(LogFileHandler(March3).Purge(), Error);
    SetProduct("\"LogHistoryTotal\"=\"40000\"\n");
    EXPECT_THROW(LogFileHandler(March3).Purge(), Error);
    // The total is valid here, so the exception can only come from the missing folder.
    SetProduct("\"LogHistoryTotal\"=\"3\"\n\"EventLogPath\"=\"" +
               RegText((env_ / "missing").string()) + "\"\n");
    EXPECT_THROW(LogFileHandler(March3).Purge(), Error);
}

TEST_F(LogFileTest, LateBoundMembers) {
    ComPtr<IDispatch> log = Create(CLSID_ClsLogFileHandler);
    Var ext(u"txt");
    Call(log.Get(), u"FileExtention", {&ext}, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(Call(log.Get(), u"FileExtention", {}, DISPATCH_PROPERTYGET).result.AsText(), u".txt");
    const std::u16string name =
        Call(log.Get(), u"FileName", {}, DISPATCH_PROPERTYGET).result.AsText();
    // No fixed clock is passed here, so only the shape is checked: 4 letters, 6 digits and 4 for
    // ".txt" make 14.
    EXPECT_TRUE(name.starts_with(u"Sync") && name.ends_with(u".txt") && name.size() == 14);
    Var f(u"F"), d(u"D");
    Outcome o = Call(log.Get(), u"WriteToLogFile", {&f, &d});
    EXPECT_EQ(o.result.v.vt, VT_BOOL);
    EXPECT_TRUE(fs::exists(folder_ / U8(name)));
    // The object already exists when the total changes, so Purge has to read the setting when it
    // is called.
    SetProduct("\"LogHistoryTotal\"=\"x\"\n");
    EXPECT_EQ(Call(log.Get(), u"Purge").hr, DISP_E_EXCEPTION);
}

}  // namespace
}  // namespace Brenmoor::FileRegManager
