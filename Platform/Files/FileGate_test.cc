#include "Platform/Files/FileGate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/TrustedFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace Brenmoor::Platform;

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

void Capture(const std::string& line) { Lines().push_back(line); }

// The gate's lines go to Lines() while it lives.
class CapturedRefusals {
public:
    CapturedRefusals() : previous_(SetGateReporter(&Capture)) { Lines().clear(); }
    ~CapturedRefusals() { SetGateReporter(previous_); }

private:
    GateReporter previous_;
};

bool Said(const std::string& text) {
    for (const std::string& line : Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

DWORD OpenWith(const std::string& path, OpenMode mode) {
    std::unique_ptr<File> file;
    return FileSystem::Current()->Open(path, mode, &file, nullptr);
}

OpenMode Reading() {
    OpenMode mode;
    mode.read = mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    return mode;
}

OpenMode Writing() {
    OpenMode mode = Reading();
    mode.write = true;
    mode.create = OpenMode::Create::OpenOrCreate;
    return mode;
}

// Every operation that hands a file or a folder's names to the system, or makes, renames
// or removes a name, is judged: in a folder every user may write, each is refused with
// the folder named; in the same folder kept private, each is done. What a status call
// tells is not judged.
TEST(FileGate, EveryOperationThatHandsOverOrChangesANameIsJudged) {
    Brenmoor::Testing::TempDir dir;
    const std::string folder = dir.str() + "/shared";
    FileSystem* fs = FileSystem::Current();
    const struct {
        const char* name;
        std::function<DWORD()> run;
    } operations[] = {
        {"a read", [&] { return OpenWith(folder + "/file", Reading()); }},
        {"a write", [&] { return OpenWith(folder + "/file", Writing()); }},
        {"a new file", [&] { return OpenWith(folder + "/new", Writing()); }},
        {"a lock file",
         [&] {
             std::unique_ptr<LockFile> lock;
             return fs->OpenLockFile(folder + "/file.lock", &lock);
         }},
        {"a listing",
         [&] {
             std::vector<std::string> names;
             return fs->ListDirectory(folder, &names);
         }},
        {"a new folder", [&] { return fs->MakeDirectory(folder + "/made", 0700); }},
        {"a rename", [&] { return fs->Rename(folder + "/new", folder + "/renamed", false); }},
        {"an exchange", [&] { return fs->Exchange(folder + "/renamed", folder + "/file"); }},
        {"a removal", [&] { return fs->RemoveFile(folder + "/renamed"); }},
        {"a folder's removal", [&] { return fs->RemoveDirectory(folder + "/made"); }},
    };
    for (const unsigned mode : {0777u, 0700u}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder + "/file") << "mine";
        ::chmod(folder.c_str(), mode);
        CapturedRefusals refusals;
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + (mode == 0777 ? " in a shared folder" : ""));
            Lines().clear();
            if (mode == 0700) {
                EXPECT_EQ(operation.run(), ERROR_SUCCESS);
                EXPECT_TRUE(Lines().empty());
                continue;
            }
            EXPECT_EQ(operation.run(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(Lines().size(), 1u);
            EXPECT_TRUE(Said(" is refused: " + folder + " is writable by every user (mode 0777)"));
            EXPECT_EQ(LastGateRefusal(), folder + " is writable by every user (mode 0777)");
        }
        FileInfo info;
        EXPECT_EQ(fs->GetInfo(folder + "/file", &info), ERROR_SUCCESS);
    }
}

// A file written or made is opened without following a link in its place, even one its
// own user put there; a read follows a link only in a folder nobody else may change, and
// judges where it leads as any path.
TEST(FileGate, AWriteNeverFollowsALinkInItsPlaceAndAReadJudgesWhereItLeads) {
    Brenmoor::Testing::TempDir dir;
    const std::string own = dir.str() + "/own", shared = dir.str() + "/shared";
    fs::create_directories(own);
    fs::create_directories(shared);
    std::ofstream(own + "/file") << "mine";
    std::ofstream(shared + "/file") << "theirs";
    ::chmod(shared.c_str(), 0777);
    fs::create_symlink(own + "/file", own + "/to-own");
    fs::create_symlink(shared + "/file", own + "/to-shared");
    CapturedRefusals refusals;
    EXPECT_EQ(OpenWith(own + "/to-own", Writing()), ERROR_CANTOPEN);
    EXPECT_TRUE(Said(own + "/to-own is refused: " + own + "/to-own is a symbolic link"));
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(own + "/to-own", &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, "mine");
    Lines().clear();
    EXPECT_EQ(ReadWholeFile(own + "/to-shared", &bytes), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Said(own + "/to-shared is refused: " + shared + " is writable by every user"));
    // A link another user put in a sticky folder above leads nowhere.
    const std::string sticky = dir.str() + "/sticky";
    fs::create_directories(sticky + "/mine");
    std::ofstream(sticky + "/mine/file") << "mine";
    ::chmod(sticky.c_str(), 01777);
    fs::create_symlink("mine", sticky + "/planted");
    ASSERT_EQ(::lchown((sticky + "/planted").c_str(), 65534, 65534), 0);
    Lines().clear();
    EXPECT_EQ(ReadWholeFile(sticky + "/mine/file", &bytes), ERROR_SUCCESS);
    EXPECT_EQ(ReadWholeFile(sticky + "/planted/file", &bytes), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Said(sticky + "/planted is a symbolic link of another user (uid 65534)"));
}

// A sticky folder (as /tmp) passes above the folder that holds a file, never as that
// folder: there another user may add a name beside the file.
TEST(FileGate, AStickyFolderPassesOnlyAboveTheFolderThatHoldsTheFile) {
    Brenmoor::Testing::TempDir dir;
    const std::string sticky = dir.str() + "/sticky";
    fs::create_directories(sticky + "/own");
    std::ofstream(sticky + "/own/file") << "mine";
    std::ofstream(sticky + "/file") << "mine";
    ::chmod(sticky.c_str(), 01777);
    CapturedRefusals refusals;
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(sticky + "/own/file", &bytes), ERROR_SUCCESS);
    EXPECT_EQ(ReadWholeFile(sticky + "/file", &bytes), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(
        Said(sticky + "/file is refused: " + sticky + " is writable by every user (mode 1777)"));
}

// A path through a folder held open is walked from that folder: a folder above it that
// changed hands since changes nothing, and ".." never climbs out of it.
TEST(FileGate, AHeldFolderIsWalkedFromItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    Brenmoor::Testing::TempDir dir;
    const std::string app = dir.str() + "/top/above/app";
    fs::create_directories(app + "/pages");
    std::ofstream(app + "/pages/page.htm") << "page";
    TrustedLocation location;
    std::string refusal;
    ASSERT_EQ(location.Open(app, &refusal), ERROR_SUCCESS) << refusal;
    ASSERT_EQ(::chown((dir.str() + "/top").c_str(), 65534, 65534), 0);
    CapturedRefusals refusals;
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(location.Path() + "/pages/page.htm", &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, "page");
    EXPECT_EQ(ReadWholeFile(app + "/pages/page.htm", &bytes), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Said(dir.str() + "/top belongs to another user (uid 65534)"));
    Lines().clear();
    const std::string held = location.Path().substr(0, location.Path().rfind('/'));
    EXPECT_EQ(ReadWholeFile(held + "/../above/app/pages/page.htm", &bytes), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Said("leads outside its held folder"));
}

// A way kept within a folder named other than plainly still keeps to it: a held folder
// below that folder is not left through a link, and a folder named with ".." is judged
// as one that holds, whatever the folders below it are.
TEST(FileGate, AWayKeptWithinAFolderKeepsToItHoweverItIsNamed) {
    Brenmoor::Testing::TempDir dir;
    const std::string app = dir.str() + "/app";
    const std::string open = dir.str() + "/open";
    fs::create_directories(app);
    fs::create_directories(open + "/sub");
    fs::create_directories(open + "/pages");
    std::ofstream(open + "/pages/page.htm") << "page";
    Brenmoor::Testing::TempDir elsewhere;
    std::ofstream(elsewhere.str() + "/secret.txt") << "secret";
    fs::create_symlink(elsewhere.str() + "/secret.txt", app + "/away");
    TrustedLocation location;
    std::string refusal;
    ASSERT_EQ(location.Open(app, &refusal), ERROR_SUCCESS) << refusal;
    const std::string held = location.Path().substr(0, location.Path().rfind('/'));
    struct Case {
        std::string within, path, refusal;
    };
    const std::vector<Case> cases = {
        {held, location.Path() + "/away", "leads outside " + dir.str() + " (to "},
        {"/proc/self", location.Path() + "/away", "leads outside /proc/self"},
        {open + "/sub/..", open + "/sub/../pages/page.htm",
         open + " is writable by every user (mode 1777)"},
    };
    ::chmod(open.c_str(), 01777);
    for (const Case& c : cases) {
        CapturedRefusals refusals;
        std::string place;
        EXPECT_EQ(PassGate(c.path, GateUse::Read, &place, {c.within}), ERROR_ACCESS_DENIED)
            << c.path << " within " << c.within << " reached " << place;
        ASSERT_EQ(Lines().size(), 1u) << c.path;
        EXPECT_TRUE(Said(c.refusal)) << Lines()[0];
        Lines().clear();
        EXPECT_EQ(PassGate(c.path, GateUse::Look, &place, {c.within, true}), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(Lines().empty()) << Lines()[0];
        EXPECT_NE(LastGateRefusal().find(c.refusal), std::string::npos) << LastGateRefusal();
    }
}

// The event log refusing its own file reports through itself: a refusal met while a
// refusal is reported goes to standard error and the system log, never to the reporter
// again.
std::vector<std::string>& SystemLines() {
    static std::vector<std::string> lines;
    return lines;
}

std::string g_refusedFile;

void ReportByReading(const std::string& line) {
    Lines().push_back(line);
    std::string bytes;
    ReadWholeFile(g_refusedFile, &bytes);  // refused again, inside the report
}

TEST(FileGate, ARefusalMetWhileReportingOneIsSaidDirectly) {
    Brenmoor::Testing::TempDir dir;
    const std::string shared = dir.str() + "/shared";
    fs::create_directories(shared);
    std::ofstream(shared + "/log") << "x";
    ::chmod(shared.c_str(), 0777);
    g_refusedFile = shared + "/log";
    Lines().clear();
    SystemLines().clear();
    const SystemLogSink sink =
        SetSystemLogSink([](int, const std::string& message) { SystemLines().push_back(message); });
    const GateReporter previous = SetGateReporter(&ReportByReading);
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(g_refusedFile, &bytes), ERROR_ACCESS_DENIED);
    SetGateReporter(previous);
    SetSystemLogSink(sink);
    EXPECT_EQ(Lines().size(), 1u);
    ASSERT_EQ(SystemLines().size(), 1u);
    EXPECT_NE(SystemLines()[0].find(shared + "/log is refused: " + shared + " is writable"),
              std::string::npos);
}

// Foreign input, checked otherwise, is read where the gate would refuse it, by name only.
TEST(FileGate, ForeignInputIsReadUnjudged) {
    Brenmoor::Testing::TempDir dir;
    const std::string shared = dir.str() + "/shared";
    fs::create_directories(shared);
    std::ofstream(shared + "/signature") << "bytes";
    ::chmod(shared.c_str(), 0777);
    CapturedRefusals refusals;
    std::string bytes;
    EXPECT_EQ(ReadSmallFile(shared + "/signature", 64, &bytes), ERROR_ACCESS_DENIED);
    Lines().clear();
    EXPECT_EQ(ReadSmallFile(shared + "/signature", 64, &bytes, nullptr, Input::Foreign),
              ERROR_SUCCESS);
    EXPECT_EQ(bytes, "bytes");
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
