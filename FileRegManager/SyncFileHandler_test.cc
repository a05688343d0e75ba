#include "FileRegManager/SyncFileHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FileRegManager/Errors.h"
#include "FileRegManager/SyncMarks.h"
#include "FileRegManager/SyncPaths.h"
#include "FileRegManager/SyncTesting.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Files/GateTesting.h"

namespace Brenmoor::FileRegManager {
namespace {

using namespace Testing;
using Platform::FaultInjectingFileSystem;

class SyncFileTest : public SyncFixture {
protected:
    std::u16string P(const fs::path& path) const { return U16(path.string()); }

    // What a folder (its tree) or a file (its text) holds.
    static std::vector<std::pair<std::string, std::string>> Contents(const fs::path& p) {
        if (!fs::is_regular_file(p)) return TreeContents(p);
        std::ifstream in(p);
        return {{"", std::string(std::istreambuf_iterator<char>(in), {})}};
    }
    // Empties the install folder but for its logs, and names `master` and a sync copy.
    void StartOver(const fs::path& master) {
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.path().filename() != "logs") fs::remove_all(entry.path());
        Configure(master.string(), (root_ / "Sync").string());
    }
};

TEST_F(SyncFileTest, InitRegistersOnlyUsablePairs) {
    const fs::path w = root_ / "www";
    fs::create_directories(w);
    Configure((root_ / "Data").string(), (root_ / "DATA").string() + "\\",  // same but for case
              "\"HTTPServer_Virtual_Directory\"=\"" + RegText((w / "master").string()) +
                  "\"\n"
                  "\"Media_WWWRoot_Path\"=\"\"\n"  // one side empty
                  "\"Repository_Path\"=\"" +
                  RegText((root_ / "repo").string()) +
                  "\"\n"
                  "\"Media_Repository_Path\"=\"" +
                  RegText((root_ / "repo_new").string()) + "\"\n");
    SyncFileHandler handler;
    handler.Init(u"shop");
    for (std::u16string name : {u"DATA", u"WWWRoot", u"StoreContent", u"software"}) {
        fs::remove_all(root_ / "logs");
        fs::create_directories(root_ / "logs");
        handler.OpenSync(name);
        EXPECT_EQ(LogLines(), std::vector<std::string>{"ClsSyncFileHandler.OpenSync: Check Sync "
                                                       "Action [" +
                                                       U8(name) + "] set for backup in shop"});
    }
    // An empty install folder registers nothing and creates no "bin" anywhere.
    EXPECT_TRUE(fs::is_empty(env_ / "drives" / "c"));
    std::u16string repository = u"Repository";
    fs::create_directories(root_ / "repo");
    handler.OpenSync(repository);
    EXPECT_EQ(repository, u"repository");
    EXPECT_TRUE(fs::is_directory(root_ / "repo_new"));
    // A second Init fails at the first pair registered before.
    EXPECT_EQ(Raised([&] { handler.Init(u"shop"); }).Number(), Platform::Basic::kKeyAlreadyExists);
}

TEST_F(SyncFileTest, InstallFolderGetsItsBinFolderRegistered) {
    const fs::path install = root_ / "install";
    Configure("", "",
              "\"Application_Install_Directory\"=\"" + RegText(install.string()) +
                  "\"\n"
                  "\"Media_Software_Path\"=\"" +
                  RegText((root_ / "media").string()) + "\"\n");
    SyncFileHandler handler;
    handler.Init(u"shop");
    EXPECT_TRUE(fs::is_directory(install / "bin"));
    EXPECT_NE(
        LogText().find("Setting Media Paths for [software] to MasterPath[" + install.string() +
                       "\\bin\\] And SyncPath [" + (root_ / "media").string() + "]"),
        std::string::npos);
}

TEST_F(SyncFileTest, DangerousPairsAreRefused) {
    const char* home = std::getenv("HOME");
    const std::string data = (root_ / "Data").string();
    struct Case {
        std::string master, sync;
    } cases[] = {{"/", data},
                 {data, std::string(home)},
                 {data, data + "/inner"},
                 {data + "/../Data_x", data + "_y"},
                 {data, (env_ / "drives").string()},
                 {data, (env_ / "drives" / "c").string()},
                 {data, "C:\\"}};
    for (const Case& c : cases) {
        Configure(c.master, c.sync);
        SyncFileHandler handler;
        EXPECT_EQ(Raised([&] { handler.Init(u"shop"); }).Number(), kSyncFileError)
            << c.master << " / " << c.sync;
    }
    SyncFileHandler handler;
    for (std::u16string path :
         std::vector<std::u16string>{u"", u"/", u"\\", U16(home), U16(data + "/..")}) {
        EXPECT_EQ(Raised([&] { handler.Delete(0, path); }).Number(), kSyncFileError) << U8(path);
        EXPECT_EQ(Raised([&] { handler.Move(0, P(root_ / "logs"), path); }).Number(),
                  kSyncFileError);
    }
    EXPECT_TRUE(fs::exists(root_ / "logs"));
}

TEST_F(SyncFileTest, FolderMasterOpenCloseAndItsLog) {
    WriteSet(root_ / "Data", 1);
    fs::create_directories(root_ / "Data_bak" / "stale");  // a leftover backup of the handler's
    ASSERT_EQ(Mark((root_ / "Data_bak").string()), ERROR_SUCCESS);
    Configure((root_ / "Data").string() + "\\", (root_ / "Data_Sync").string());
    ComPtr<IDispatch> handler = Create(CLSID_ClsSyncFileHandler);
    Var app(u"shop");
    ASSERT_EQ(Call(handler.Get(), u"Init", {&app}).hr, S_OK);
    Var name(u"DATA");
    Var ref = Var::Ref(name);
    ASSERT_EQ(Call(handler.Get(), u"OpenSync", {&ref}).hr, S_OK);
    EXPECT_EQ(name.AsText(), u"data");
    EXPECT_EQ(SetVersion(root_ / "Data_Sync"), 1);
    WriteSet(root_ / "Data_Sync", 2);
    fs::remove_all(root_ / "logs");
    fs::create_directories(root_ / "logs");
    Var upper(u"Data");
    Var upperRef = Var::Ref(upper);
    ASSERT_EQ(Call(handler.Get(), u"CloseSync", {&upperRef}).hr, S_OK);
    EXPECT_EQ(SetVersion(root_ / "Data"), 2);
    EXPECT_FALSE(fs::exists(root_ / "Data_Sync"));
    // The old set is deleted after CloseSync returned; the handler waits for that as it
    // ends, and the log reads as if it had been deleted inside CloseSync.
    handler.Reset();
    EXPECT_FALSE(fs::exists(root_ / "Data_bak"));
    const std::string m = (root_ / "Data").string() + "\\", s = (root_ / "Data_Sync").string();
    const std::string b = (root_ / "Data").string() + "_bak";
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "ClsSyncFileHandler.CloseSync: Check Sync Action [data] set for backup in shop",
                  "ClsSyncFileHandler.CloseSync: Close sync for: shop for action data",
                  "ClsSyncFileHandler.CloseSync: Backup of master '" + m + "' successful",
                  "ClsSyncFileHandler.CloseSync: Rename of sync '" + s + "' to master '" + m +
                      "' successful",
                  "ClsSyncFileHandler.Delete: Source [" + b + "] Event [0]",
                  "ClsSyncFileHandler.Delete: Folder[" + b + "]  deleted successfully",
                  "ClsSyncFileHandler.CloseSync: CloseSync Successful for: shop for action data",
              }));
    // No mark is left, and none went with the data.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Data", "logs"}));
    EXPECT_EQ(SetVersion(root_ / "Data"), 2);
}

// The data's files hold passwords: a sync must not open them to others, even under a
// umask of 0.
TEST_F(SyncFileTest, ASyncKeepsThePrivateModesOfTheData) {
    const fs::path data = root_ / "Data";
    WriteSet(data, 1);
    for (const auto& entry : fs::recursive_directory_iterator(data))
        fs::permissions(entry.path(), entry.is_directory()
                                          ? fs::perms::owner_all
                                          : fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(data, fs::perms::owner_all);
    SyncFileHandler handler;
    handler.Init(u"shop");
    std::u16string name = u"data";
    const mode_t before = ::umask(0);
    handler.OpenSync(name);
    WriteSet(root_ / "Data_Sync", 2);  // the sync rewrites the tables in place
    handler.CloseSync(name);
    ::umask(before);
    ASSERT_EQ(SetVersion(data), 2);
    auto mode = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
    };
    EXPECT_EQ(mode(data), 0700u);
    for (const auto& entry : fs::recursive_directory_iterator(data))
        EXPECT_EQ(mode(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
}

TEST_F(SyncFileTest, FileMasterIsBackedUpUnderTheBakExtension) {
    std::ofstream(root_ / "store.trn") << "old";
    std::ofstream(root_ / "store.bak") << "leftover";  // of the handler's
    ASSERT_EQ(Mark((root_ / "store.bak").string()), ERROR_SUCCESS);
    Configure((root_ / "store.trn").string(), (root_ / "sync.trn").string());
    SyncFileHandler handler;
    handler.Init(u"shop");
    std::u16string name = u"data";
    handler.OpenSync(name);
    std::ofstream(root_ / "sync.trn", std::ios::trunc) << "new";
    handler.CloseSync(name);
    handler.WaitForDeletion();
    std::ifstream in(root_ / "store.trn");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(root_ / "store.bak"));
    EXPECT_FALSE(fs::exists(root_ / "sync.trn"));
    EXPECT_NE(LogText().find("File[" + (root_ / "store.bak").string() + "]  deleted successfully"),
              std::string::npos);
}

TEST_F(SyncFileTest, CloseSyncRefusesWhatWouldLeaveTheMasterIncomplete) {
    WriteSet(root_ / "Data", 1);
    SyncFileHandler handler;
    handler.Init(u"shop");
    std::u16string name = u"data";
    // No sync copy: the master is not moved away.
    EXPECT_EQ(Raised([&] { handler.CloseSync(name); }).Description(),
              u"Sync [" + P(root_ / "Data_Sync") + u"] does not exist");
    EXPECT_EQ(SetVersion(root_ / "Data"), 1);
    // A sync copy on another file system.
    const fs::path other = "/dev/shm";
    struct stat a {
    }, b{};
    if (stat(other.c_str(), &a) == 0 && stat(root_.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
        Brenmoor::Testing::TempDir elsewhere;
        (void)elsewhere;
        const fs::path sync = other / ("filereg-" + std::to_string(getpid()));
        WriteSet(sync, 2);
        Configure((root_ / "Data").string(), sync.string());
        SyncFileHandler across;
        across.Init(u"shop");
        EXPECT_NE(U8(Raised([&] { across.CloseSync(name); }).Description())
                      .find("not on one file system"),
                  std::string::npos);
        EXPECT_EQ(SetVersion(root_ / "Data"), 1);
        fs::remove_all(sync);
    }
}

TEST_F(SyncFileTest, CancelDeletesEverySyncCopyAndLogsMissingOnes) {
    Configure((root_ / "Data").string(), (root_ / "Data_Sync").string(),
              "\"Repository_Path\"=\"" + RegText((root_ / "repo").string()) +
                  "\"\n"
                  "\"Media_Repository_Path\"=\"" +
                  RegText((root_ / "repo_new").string()) + "\"\n");
    WriteSet(root_ / "Data_Sync", 1);
    ASSERT_EQ(Mark((root_ / "Data_Sync").string()), ERROR_SUCCESS);
    SyncFileHandler handler;
    handler.Init(u"shop");
    handler.CancelSync();
    EXPECT_FALSE(fs::exists(root_ / "Data_Sync"));
    EXPECT_FALSE(fs::exists(MarkOf((root_ / "Data_Sync").string())));
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ClsSyncFileHandler.CancelSync: unable to delete " +
                             (root_ / "repo_new").string()),
              1);
    EXPECT_EQ(lines.back(), "ClsSyncFileHandler.CancelSync: Cancel sync successful");
}

// A folder or file standing where the handler puts a sync copy or a backup, which it
// did not make (no mark, or a mark that names another place), is refused with an error
// naming it, and nothing in it is touched: OpenSync does not copy over it, CloseSync does
// not swap it in, CancelSync does not delete it, and a backup beside the master is not
// deleted.
TEST_F(SyncFileTest, WhatTheHandlerDidNotMakeIsLeftWhole) {
    const fs::path data = root_ / "Data", sync = root_ / "Data_Sync", backup = root_ / "Data_bak";
    struct Case {
        const char* name;
        fs::path mine;     // the user's folder
        bool master;       // whether the master exists
        bool foreignMark;  // a mark beside it, copied from another place
        std::function<void(SyncFileHandler&)> call;
        std::string raised;  // "" when nothing is raised
    };
    std::u16string action = u"data";
    const auto open = [&](SyncFileHandler& h) { h.OpenSync(action); };
    const auto close = [&](SyncFileHandler& h) { h.CloseSync(action); };
    const auto cancel = [&](SyncFileHandler& h) { h.CancelSync(); };
    const std::string notMade = "] was not made by the synchronisation: nothing in it is touched";
    const Case cases[] = {
        {"open over a sync copy", sync, true, false, open, "Sync copy [" + sync.string() + notMade},
        {"open over a sync copy marked elsewhere", sync, true, true, open,
         "Sync copy [" + sync.string() + notMade},
        {"close with a sync copy", sync, true, false, close, "Sync [" + sync.string() + notMade},
        {"cancel with a sync copy", sync, true, false, cancel, ""},
        {"open beside a backup", backup, true, false, open, "Backup [" + backup.string() + notMade},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {data, sync, backup}) fs::remove_all(p);
        fs::remove(MarkOf(sync.string()));
        if (c.master) WriteSet(data, 1);
        WriteSet(c.mine, 7);
        std::ofstream(c.mine / "letter.txt") << "Dear Nell";
        if (c.foreignMark) {
            ASSERT_EQ(Mark((env_ / "elsewhere").string()), ERROR_SUCCESS);
            fs::rename(MarkOf((env_ / "elsewhere").string()), MarkOf(c.mine.string()));
        }
        const auto before = TreeContents(c.mine);
        SyncFileHandler handler;
        handler.Init(u"shop");
        const Error e = Raised([&] { c.call(handler); });
        handler.WaitForDeletion();
        if (c.raised.empty()) {
            EXPECT_EQ(e.Number(), 0) << U8(e.Description());
            EXPECT_NE(LogText().find("Sync copy [" + c.mine.string() + notMade), std::string::npos);
        } else {
            EXPECT_EQ(e.Number(), kSyncFileError);
            EXPECT_EQ(U8(e.Description()).rfind(c.raised, 0), 0u) << U8(e.Description());
        }
        EXPECT_EQ(TreeContents(c.mine), before);
        EXPECT_EQ(SetVersion(data), c.master ? 1 : -1);
    }
}

// A mark is leave to replace or delete, so one that another user could have written
// counts for nothing: the folder beside it is left whole, as a sync copy or as a backup.
TEST_F(SyncFileTest, AMarkAnotherUserCouldHaveWrittenCountsForNothing) {
    const fs::path data = root_ / "Data", sync = root_ / "Data_Sync", backup = root_ / "Data_bak";
    const bool root = ::geteuid() == 0;
    struct Spoil {
        const char* name;
        bool asRoot;  // only root can give a file away
        std::function<void(const std::string&)> apply;
    };
    const Spoil spoils[] = {
        {"owned by another user", true,
         [](const std::string& mark) { ASSERT_EQ(::chown(mark.c_str(), 65534, -1), 0); }},
        {"writable by every user", false,
         [](const std::string& mark) { ASSERT_EQ(::chmod(mark.c_str(), 0602), 0); }},
        {"writable by a group of others", true,
         [](const std::string& mark) {
             ASSERT_EQ(::chown(mark.c_str(), -1, 65534), 0);
             ASSERT_EQ(::chmod(mark.c_str(), 0620), 0);
         }},
    };
    std::u16string action = u"data";
    const struct {
        const char* name;
        fs::path mine;
        std::function<void(SyncFileHandler&)> call;
    } calls[] = {
        {"open over a sync copy", sync, [&](SyncFileHandler& h) { h.OpenSync(action); }},
        {"close with a sync copy", sync, [&](SyncFileHandler& h) { h.CloseSync(action); }},
        {"cancel with a sync copy", sync, [&](SyncFileHandler& h) { h.CancelSync(); }},
        {"open beside a backup", backup, [&](SyncFileHandler& h) { h.OpenSync(action); }},
    };
    bool skipped = false;
    for (const Spoil& spoil : spoils) {
        if (spoil.asRoot && !root) {
            skipped = true;
            continue;
        }
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.name) + ", a mark " + spoil.name);
            for (const fs::path& p : {data, sync, backup}) {
                fs::remove_all(p);
                fs::remove(MarkOf(p.string()));
            }
            WriteSet(data, 1);
            WriteSet(c.mine, 7);
            std::ofstream(c.mine / "letter.txt") << "Dear Nell";
            ASSERT_EQ(Mark(c.mine.string()), ERROR_SUCCESS);
            spoil.apply(MarkOf(c.mine.string()));
            const auto before = TreeContents(c.mine);
            SyncFileHandler handler;
            handler.Init(u"shop");
            const Error e = Raised([&] { c.call(handler); });
            handler.WaitForDeletion();
            EXPECT_NE((U8(e.Description()) + LogText()).find(c.mine.string() + "] was not made"),
                      std::string::npos)
                << U8(e.Description());
            EXPECT_EQ(TreeContents(c.mine), before);
            EXPECT_EQ(SetVersion(data), 1);
        }
    }
    if (skipped) GTEST_SKIP() << "marks of another user's and of another group need root to make";
}

// A backup in place of a missing master that no mark says the handler made (a version
// that marked nothing died in the middle of its swap, or the mark was lost) holds the
// shop's data: it is moved back whole, nothing is deleted, the sync log and the event log
// say so, and it is the master from then on.
TEST_F(SyncFileTest, ABackupInPlaceOfAMissingMasterIsMovedBack) {
    std::string detail;
    ASSERT_EQ(Platform::CallServerRegistration(ZOREVENTLOG_LIBRARY, false, &detail), S_OK)
        << detail;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    std::u16string action = u"data";
    const auto open = [&](SyncFileHandler& h) { h.OpenSync(action); };
    const auto close = [&](SyncFileHandler& h) { h.CloseSync(action); };
    const struct {
        const char* name;
        const char* master;
        const char* backup;
        bool foreignMark;  // a mark beside the backup that names another place
        std::function<void(SyncFileHandler&)> call;
        std::string raised;  // "" when nothing is raised
    } cases[] = {
        {"a folder, by OpenSync", "Data", "Data_bak", false, open, ""},
        {"a folder marked elsewhere, by CloseSync", "Data", "Data_bak", true, close,
         "Sync [" + (root_ / "Sync").string() + "] does not exist"},
        {"a file, by OpenSync", "store.trn", "store.bak", false, open, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path master = root_ / c.master, backup = root_ / c.backup;
        StartOver(master);
        ImportRegistry(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
            "\"LogFile\"=\"true\"\n");
        if (std::string(c.master) == "Data") {
            WriteSet(backup, 7);
            std::ofstream(backup / "letter.txt") << "Dear Nell";
        } else {
            std::ofstream(backup) << "Dear Nell";
        }
        if (c.foreignMark) {
            ASSERT_EQ(Mark((env_ / "elsewhere").string()), ERROR_SUCCESS);
            fs::rename(MarkOf((env_ / "elsewhere").string()), MarkOf(backup.string()));
        }
        const auto mine = Contents(backup);
        SyncFileHandler handler;
        handler.Init(u"shop");
        const Error e = Raised([&] { c.call(handler); });
        EXPECT_EQ(e.Number() == 0 ? "" : U8(e.Description()), c.raised);
        EXPECT_EQ(Contents(master), mine);
        const std::string said = "Master [" + master.string() + "] was missing: [" +
                                 backup.string() +
                                 "], which the synchronisation did not make, was moved back "
                                 "to its place and is the master now; nothing was deleted";
        const std::string log = LogText();
        EXPECT_NE(log.find(": " + said + "\r\n"), std::string::npos) << "the sync log:\n" << log;
        EXPECT_NE(log.find(",1,0,0,\"ClsSyncFileHandler."), std::string::npos)
            << "a warning in the event log:\n"
            << log;
        EXPECT_NE(log.find("\",\"" + said + "\","), std::string::npos) << "the event log:\n" << log;
        // The master from then on: copied to its sync copy, and kept by a cancellation.
        handler.OpenSync(action);
        EXPECT_EQ(Contents(root_ / "Sync"), mine);
        handler.CancelSync();
        EXPECT_EQ(Contents(master), mine);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{c.master, "logs"}));
    }
}

// A master a synchronisation deletes or moves away stays gone: the old set a dying
// writer left under the backup name goes first, so the next run, by OpenSync or by
// CloseSync, has no backup to move back in its place. A backup the handler did not make
// refuses the action and both stay whole.
TEST_F(SyncFileTest, AMasterASyncDeletedOrMovedStaysGone) {
    std::u16string action = u"data";
    const auto open = [&](SyncFileHandler& h) { h.OpenSync(action); };
    const auto close = [&](SyncFileHandler& h) { h.CloseSync(action); };
    const struct {
        const char* name;
        const char *master, *backup;
        bool marked;  // the backup is the handler's (an old set a dying writer left)
        bool moved;   // moved to "Elsewhere" rather than deleted
        std::function<void(SyncFileHandler&)> next;
    } cases[] = {
        {"a folder, then OpenSync", "Data", "Data_bak", true, false, open},
        {"a folder, then CloseSync", "Data", "Data_bak", true, false, close},
        {"a file, then OpenSync", "store.trn", "store.bak", true, false, open},
        {"a file, then CloseSync", "store.trn", "store.bak", true, false, close},
        {"a folder beside another's backup", "Data", "Data_bak", false, false, open},
        {"a file beside another's backup", "store.trn", "store.bak", false, false, open},
        {"a folder moved, then OpenSync", "Data", "Data_bak", true, true, open},
        {"a file moved, then CloseSync", "store.trn", "store.bak", true, true, close},
        {"a folder moved beside another's backup", "Data", "Data_bak", false, true, open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path master = root_ / c.master, backup = root_ / c.backup;
        const fs::path elsewhere = root_ / "Elsewhere";
        StartOver(master);
        fs::remove_all(elsewhere);
        const bool folder = std::string(c.master) == "Data";
        if (folder) {
            WriteSet(master, 2);
            WriteSet(backup, 1);
        } else {
            std::ofstream(master) << "v2";
            std::ofstream(backup) << "v1";
        }
        if (c.marked) {
            ASSERT_EQ(Mark(backup.string()), ERROR_SUCCESS);
        }
        const auto mine = Contents(master), theirs = Contents(backup);
        {
            SyncFileHandler handler;
            handler.Init(u"shop");
            const Error e = Raised([&] {
                EXPECT_EQ(c.moved ? handler.Move(0, P(master), P(elsewhere))
                                  : handler.Delete(0, P(master)),
                          true);
            });
            if (!c.marked) {
                EXPECT_EQ(e.Number(), kSyncFileError);
                EXPECT_EQ(U8(e.Description()),
                          "Backup [" + backup.string() +
                              "] was not made by the synchronisation: nothing in it is touched "
                              "(the data is in [" +
                              master.string() + "]; move it away to keep it)");
                EXPECT_EQ(Contents(master), mine);
                EXPECT_EQ(Contents(backup), theirs);
                continue;
            }
            EXPECT_EQ(e.Number(), 0) << U8(e.Description());
        }
        SyncFileHandler next;
        next.Init(u"shop");
        EXPECT_NE(Raised([&] { c.next(next); }).Number(), 0);  // no master to copy or swap
        next.CancelSync();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        if (c.moved) {
            EXPECT_EQ(names, (std::vector<std::string>{"Elsewhere", "logs"}));
            EXPECT_EQ(Contents(elsewhere), mine);
            continue;
        }
        EXPECT_EQ(names, std::vector<std::string>{"logs"});
        EXPECT_NE(LogText().find((folder ? "Folder[" : "File[") + master.string() +
                                 "]  deleted successfully"),
                  std::string::npos);
    }
}

// A mark written before marks named their location by its name alone holds the whole
// path: it still marks the location of that path.
TEST_F(SyncFileTest, AMarkOfAnEarlierVersionStillMarksItsLocation) {
    const std::string sync = (root_ / "Data_Sync").string();
    std::ofstream(MarkOf(sync)) << "Made by the synchronisation, which may replace or delete it:\n"
                                << sync << "\n";
    fs::permissions(MarkOf(sync), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(IsMarked(sync));
    fs::rename(MarkOf(sync), MarkOf(sync + "2"));
    EXPECT_FALSE(IsMarked(sync + "2"));
}

// A mark left beside a sync copy that is gone (by a run that died) goes with the next
// cancellation.
TEST_F(SyncFileTest, CancelRemovesTheMarkOfASyncCopyThatIsGone) {
    const std::string sync = (root_ / "Data_Sync").string();
    ASSERT_EQ(Mark(sync), ERROR_SUCCESS);
    SyncFileHandler handler;
    handler.Init(u"shop");
    handler.CancelSync();
    EXPECT_FALSE(fs::exists(MarkOf(sync)));
}

TEST_F(SyncFileTest, CopyFailuresAreRaisedAndLeaveNoPartialCopy) {
    WriteSet(root_ / "src", 1);
    SyncFileHandler handler;
    const std::u16string src = P(root_ / "src"), dst = P(root_ / "dst");
    EXPECT_EQ(Raised([&] { handler.Copy(0, P(root_ / "none"), dst); }).Description(),
              u"Source [" + P(root_ / "none") + u"] does not exist");
    {
        FaultInjectingFileSystem faults;
        Platform::ScopedFileSystem scope(&faults);
        faults.SetDiskFull(true);
        Error full = Raised([&] { handler.Copy(0, src, dst); });
        EXPECT_EQ(full.Number(), kSyncFileError);
        EXPECT_EQ(full.Source(), u"ClsSyncFileHandler.Copy");
        EXPECT_EQ(full.Description(), u"Not enough Drive Space available.");
        faults.SetDiskFull(false);
        faults.FailNth(FaultInjectingFileSystem::Op::Write, 3, ERROR_WRITE_FAULT);
        EXPECT_EQ(Raised([&] { handler.Copy(0, src, dst); }).Number(), kSyncFileError);
    }
    EXPECT_FALSE(fs::exists(root_ / "dst"));
    // A folder copy replaces an existing destination completely.
    WriteSet(root_ / "dst", 0);
    std::ofstream(root_ / "dst" / "extra.tbl") << "v0";
    EXPECT_EQ(handler.Copy(0, src, dst), -1);
    EXPECT_EQ(SetVersion(root_ / "dst"), 1);
    EXPECT_EQ(Raised([&] { handler.Copy(0, src, src + u"/inner"); }).Number(), kSyncFileError);
}

TEST(SyncPathsTest, BackupNamesAndDifference) {
    EXPECT_EQ(BackupLocation(u"C:\\a\\store.trn", false), u"C:\\a\\store.bak");
    EXPECT_EQ(BackupLocation(u"C:\\a\\store", false), u"C:\\a\\store.bak");
    EXPECT_EQ(BackupLocation(u"C:\\a.b\\Data\\", true), u"C:\\a.b\\Data_bak");
    EXPECT_FALSE(PathsDiffer(u"C:\\Data", u"c:\\DATA\\"));
    EXPECT_FALSE(PathsDiffer(u"", u""));
    EXPECT_TRUE(PathsDiffer(u"C:\\Data", u""));
}

// A row of the file gate's table (Platform/Files/GateTesting.h): a folder a
// synchronisation copies and replaces whole, the data folder (`action` "data") or a media
// folder ("wwwroot"), opened for a run and closed with its swap as every run does.
Brenmoor::Testing::Gate::Kind SyncKind(const std::string& action) {
    Brenmoor::Testing::Gate::Kind kind;
    kind.make = [action](const std::string& root) {
        const std::string folder = root + "/shop/" + action;
        fs::create_directories(root + "/config");
        fs::create_directories(root + "/shop/logs");
        fs::create_directories(folder);
        std::ofstream(folder + "/t0.tbl") << "v1";
        ::setenv("BRENMOOR_REGISTRY", (root + "/config").c_str(), 1);
        ImportRegistry(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n\"EventLogPath\"=\"" +
            RegText(root + "/shop/logs") +
            "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            RegText(root + "/shop/data") + "\"\n\"shop_Sync\"=\"" +
            RegText(root + "/shop/data_Sync") +
            "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\"
            "shop]\n\"HTTPServer_Virtual_Directory\"=\"" +
            RegText(root + "/shop/wwwroot") + "\"\n\"Media_WWWRoot_Path\"=\"" +
            RegText(root + "/shop/wwwroot_new") + "\"\n");
        return folder;
    };
    kind.use = [action](const std::string& root) {
        ::setenv("BRENMOOR_REGISTRY", (root + "/config").c_str(), 1);
        // Served: the run's new data, written into the sync copy, is the master's after it.
        try {
            SyncFileHandler handler;
            handler.Init(u"shop");
            std::u16string name = U16(action);
            handler.OpenSync(name);
            const std::string sync =
                root + "/shop/" + action + (action == "data" ? "_Sync" : "_new");
            if (!std::ofstream(sync + "/t0.tbl", std::ios::trunc).write("v2", 2)) return false;
            handler.CloseSync(name);
            handler.WaitForDeletion();
        } catch (...) {
            return false;
        }
        std::ifstream in(root + "/shop/" + action + "/t0.tbl");
        std::string text;
        in >> text;
        return text == "v2";
    };
    kind.userData = true;
    return kind;
}

TEST(SyncGate, EveryWayAnotherUserCouldChangeTheDataFolderASyncReplacesIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Brenmoor::Testing::Gate::CheckRow(SyncKind("data"));
}

TEST(SyncGate, EveryWayAnotherUserCouldChangeAMediaFolderASyncReplacesIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Brenmoor::Testing::Gate::CheckRow(SyncKind("wwwroot"));
}

}  // namespace
}  // namespace Brenmoor::FileRegManager
