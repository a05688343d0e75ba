// The swap must leave the master a complete data set, old or new, whatever fails and
// whenever the writer dies: a fault at each file operation of OpenSync and CloseSync
// (with and without the atomic exchange), and a writer killed at random points.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include "FileRegManager/Errors.h"
#include "FileRegManager/SyncMarks.h"
#include "FileRegManager/SyncTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystemFaults.h"

namespace Brenmoor::FileRegManager {
namespace {

using namespace Testing;
using namespace Brenmoor::Testing;
using Platform::FaultInjectingFileSystem;
using Platform::FileSystem;
using Op = FaultInjectingFileSystem::Op;

// A file system that cannot exchange two names, so the swap takes the three moves.
class NoExchange : public FaultInjectingFileSystem {
public:
    DWORD Exchange(const std::string&, const std::string&) override { return ERROR_NOT_SUPPORTED; }
};

// Ends the process, as a kill would, at the n-th change of a name (create, rename,
// exchange, remove) made through it.
template <class Base>
class DieAt : public Base {
public:
    explicit DieAt(int n) : left_(n) {}
    DWORD Rename(const std::string& a, const std::string& b, bool replace) override {
        Step();
        return Base::Rename(a, b, replace);
    }
    DWORD Exchange(const std::string& a, const std::string& b) override {
        Step();
        return Base::Exchange(a, b);
    }
    DWORD RemoveFile(const std::string& path) override {
        Step();
        return Base::RemoveFile(path);
    }
    DWORD RemoveDirectory(const std::string& path) override {
        Step();
        return Base::RemoveDirectory(path);
    }
    DWORD MakeDirectory(const std::string& path, unsigned permissions) override {
        Step();
        return Base::MakeDirectory(path, permissions);
    }

private:
    void Step() {
        if (--left_ == 0) _exit(9);
    }
    int left_;
};

class SwapCrashTest : public SyncFixture {
protected:
    void Reset() {
        for (const char* name : {"Data", "Data_Sync", "Data_bak"}) fs::remove_all(root_ / name);
        WriteSet(root_ / "Data", 1);
    }

    // Runs OpenSync, a new data set into the sync copy and CloseSync with the n-th call
    // of `op` failing; false once the n-th call was never reached.
    bool RunWithFault(FaultInjectingFileSystem& faults, Op op, int n) {
        Reset();
        SyncFileHandler handler;
        handler.Init(u"shop");
        bool raised = false;
        {
            Platform::ScopedFileSystem scope(&faults);
            faults.ClearFaults();
            const int before = faults.Count(op);
            faults.FailNth(op, n, ERROR_WRITE_FAULT);
            std::u16string name = u"data";
            try {
                handler.OpenSync(name);
                WriteSet(root_ / "Data_Sync", 2);
                handler.CloseSync(name);
            } catch (const Error&) {
                raised = true;
            }
            handler.WaitForDeletion();  // its faults are logged, not raised
            const bool reached = faults.Count(op) - before >= n;
            const int version = SetVersion(root_ / "Data");
            EXPECT_TRUE(version == 1 || version == 2) << "op " << int(op) << " call " << n;
            // A failure the caller was not told of must not have stopped the swap (the
            // log swallows its own failures by design).
            if (!raised) {
                EXPECT_EQ(version, 2) << "op " << int(op) << " call " << n;
            }
            if (!reached) {
                EXPECT_FALSE(raised);
                return false;
            }
        }
        return true;
    }

    // Runs `body` in a child that dies at its n-th change of a name; false once the
    // child got through.
    template <class Base>
    bool DieDuring(int n, const std::function<void(SyncFileHandler&)>& body) {
        const pid_t child = Spawn([&] {
            SyncFileHandler handler;
            handler.Init(u"shop");
            DieAt<Base> dying(n);
            Platform::ScopedFileSystem scope(&dying);
            body(handler);
            handler.WaitForDeletion();  // counted too, before the file system goes
            return 0;
        });
        const int exit = WaitChild(child, 60000);
        EXPECT_TRUE(exit == 9 || exit == 0) << exit;
        return exit == 9;
    }

    // Runs a swap in a child that dies at its n-th change of a name; false once the
    // child got through.
    template <class Base>
    bool DieDuringSwap(int n) {
        Reset();
        return DieDuring<Base>(n, [&](SyncFileHandler& handler) {
            std::u16string name = u"data";
            handler.OpenSync(name);
            WriteSet(root_ / "Data_Sync", 2);
            handler.CloseSync(name);
        });
    }

    // Runs `run` from a fresh data set in a writer that dies at each change of a name it
    // makes in turn, with the exchange and without; `check` looks at what each left, the
    // master a complete set after it.
    void AtEachDeath(const std::function<void(SyncFileHandler&)>& run,
                     const std::function<void()>& check) {
        for (bool exchange : {true, false}) {
            int n = 1;
            for (;; ++n) {
                SCOPED_TRACE(
                    (exchange ? "died at change " : "without the exchange, died at change ") +
                    std::to_string(n));
                Reset();
                const bool died = exchange ? DieDuring<FaultInjectingFileSystem>(n, run)
                                           : DieDuring<NoExchange>(n, run);
                check();
                const int version = SetVersion(root_ / "Data");
                EXPECT_TRUE(version == 1 || version == 2) << version;
                if (!died) break;
            }
            EXPECT_GT(n, 10);
        }
    }

    // What the next process does after a writer died: an OpenSync of the data, which
    // takes back what the writer left and copies the master, and a cancellation.
    void NextOpensAndCancels() {
        SyncFileHandler next;
        next.Init(u"shop");
        std::u16string data = u"data";
        const Error e = Raised([&] { next.OpenSync(data); });
        EXPECT_EQ(e.Number(), 0) << U8(e.Description());
        EXPECT_EQ(TreeContents(root_ / "Data_Sync"), TreeContents(root_ / "Data"));
        next.CancelSync();
    }

    // The names in the install folder, in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void EveryFault(FaultInjectingFileSystem& faults, std::initializer_list<Op> ops) {
        for (Op op : ops) {
            int n = 1;
            while (RunWithFault(faults, op, n)) ++n;
            EXPECT_GT(n, 1) << "op " << int(op) << " never used";
        }
    }
};

TEST_F(SwapCrashTest, AFaultAtEachOperationLeavesACompleteMasterAndIsRaised) {
    FaultInjectingFileSystem faults;
    EveryFault(faults, {Op::Open, Op::Write, Op::MakeDirectory, Op::Rename, Op::Exchange,
                        Op::RemoveFile, Op::RemoveDirectory});
}

TEST_F(SwapCrashTest, WithoutTheExchangeAFailedSecondMoveRestoresTheMaster) {
    NoExchange faults;
    EveryFault(faults, {Op::Rename, Op::RemoveFile, Op::RemoveDirectory});
    // The second move failing: the master is back under its own name.
    Reset();
    SyncFileHandler handler;
    handler.Init(u"shop");
    std::u16string name = u"data";
    handler.OpenSync(name);
    WriteSet(root_ / "Data_Sync", 2);
    Platform::ScopedFileSystem scope(&faults);
    faults.ClearFaults();
    faults.FailNth(Op::Rename, 3, ERROR_SHARING_VIOLATION);  // after the backup's mark's
    Error e = Raised([&] { handler.CloseSync(name); });
    EXPECT_EQ(e.Number(), kSyncFileError);
    EXPECT_NE(U8(e.Description()).find("the master was restored"), std::string::npos);
    EXPECT_EQ(SetVersion(root_ / "Data"), 1);
    EXPECT_EQ(SetVersion(root_ / "Data_Sync"), 2);
}

TEST_F(SwapCrashTest, AWriterDyingAtEachStepLeavesACompleteMaster) {
    int n = 1;
    for (; DieDuringSwap<FaultInjectingFileSystem>(n); ++n) {
        const int version = SetVersion(root_ / "Data");
        EXPECT_TRUE(version == 1 || version == 2) << "died at change " << n;
    }
    EXPECT_GT(n, 5);
}

// A writer dying after the swap, while the old set is deleted, leaves a complete master
// beside what is left of the old set; the next OpenSync deletes that.
TEST_F(SwapCrashTest, AnOldSetLeftByADyingWriterGoesAtTheNextOpenSync) {
    bool sawLeftover = false;
    for (int n = 1; DieDuringSwap<FaultInjectingFileSystem>(n); ++n) {
        sawLeftover = sawLeftover || fs::exists(root_ / "Data_bak");
        SyncFileHandler next;
        next.Init(u"shop");
        std::u16string name = u"data";
        next.OpenSync(name);
        EXPECT_FALSE(fs::exists(root_ / "Data_bak")) << "died at change " << n;
        const int version = SetVersion(root_ / "Data");
        EXPECT_TRUE(version == 1 || version == 2) << "died at change " << n;
    }
    EXPECT_TRUE(sawLeftover);
}

// Without the exchange the master is missing between the first two moves; the next
// writer puts the backup back before anything else.
TEST_F(SwapCrashTest, WithoutTheExchangeTheNextWriterRestoresAMasterLeftAsBackup) {
    int n = 1;
    bool sawGap = false;
    for (; DieDuringSwap<NoExchange>(n); ++n) {
        sawGap = sawGap || !fs::exists(root_ / "Data");
        SyncFileHandler next;
        next.Init(u"shop");
        std::u16string name = u"data";
        next.OpenSync(name);
        const int version = SetVersion(root_ / "Data");
        EXPECT_TRUE(version == 1 || version == 2) << "died at change " << n;
    }
    EXPECT_TRUE(sawGap);
}

// A writer killed at each change of a name it makes in an OpenSync, a swap, another
// OpenSync and a cancellation, with a user's folder where a media pair's sync copy goes:
// the next process never touches that folder, takes back what the writer left of its own
// (a copy cut short, an old set, a backup, their marks) and leaves no mark behind.
TEST_F(SwapCrashTest, AWriterDyingAtEachStepLeavesOthersFoldersWholeAndItsOwnToTheNext) {
    const fs::path docs = root_ / "Docs", repo = root_ / "Repo";
    Configure((root_ / "Data").string(), (root_ / "Data_Sync").string(),
              "\"Repository_Path\"=\"" + RegText(repo.string()) +
                  "\"\n\"Media_Repository_Path\"=\"" + RegText(docs.string()) + "\"\n");
    WriteSet(repo, 5);
    WriteSet(docs, 7);
    std::ofstream(docs / "letter.txt") << "Dear Nell";
    const auto mine = TreeContents(docs);
    const auto run = [&](SyncFileHandler& handler) {
        std::u16string data = u"data", repository = u"repository";
        handler.OpenSync(data);
        WriteSet(root_ / "Data_Sync", 2);
        handler.CloseSync(data);
        handler.OpenSync(data);
        EXPECT_EQ(Raised([&] { handler.OpenSync(repository); }).Number(), kSyncFileError);
        handler.CancelSync();
    };
    AtEachDeath(run, [&] {
        EXPECT_EQ(TreeContents(docs), mine);
        NextOpensAndCancels();
        EXPECT_EQ(TreeContents(docs), mine);
        EXPECT_EQ(SetVersion(repo), 5);
        EXPECT_EQ(Names(), (std::vector<std::string>{"Data", "Docs", "Repo", "logs"}));
    });
}

// A writer killed at each change of a name it makes in an OpenSync, a swap and another
// OpenSync, after which the whole install is moved elsewhere: the next process, in the
// new place, takes back what the writer left of its own there (a copy cut short, an old
// set, a backup, their marks), as it would have in the old place.
TEST_F(SwapCrashTest, AnInstallMovedAfterAWriterDiedKeepsWhatTheWriterLeftItsOwn) {
    const fs::path places[] = {root_, env_ / "moved"};
    const auto run = [&](SyncFileHandler& handler) {
        std::u16string data = u"data";
        handler.OpenSync(data);
        WriteSet(root_ / "Data_Sync", 2);
        handler.CloseSync(data);
        handler.OpenSync(data);
    };
    AtEachDeath(run, [&] {
        const fs::path to = places[root_ == places[0] ? 1 : 0];
        fs::rename(root_, to);
        root_ = to;
        Configure((root_ / "Data").string(), (root_ / "Data_Sync").string());
        NextOpensAndCancels();
        EXPECT_EQ(Names(), (std::vector<std::string>{"Data", "logs"}));
    });
}

// A version that marked nothing died between the moves of its swap and left the master's
// data under the backup name, with no mark. A writer moving it back is killed at each
// change of a name it makes: the data is whole under one of the two names, nothing of it
// deleted, and the next process has it as the master.
TEST_F(SwapCrashTest, ABackupNobodyMarkedIsNeverLostByAWriterDyingAsItMovesItBack) {
    const fs::path data = root_ / "Data", backup = root_ / "Data_bak";
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("died at change " + std::to_string(n));
        for (const char* name : {"Data", "Data_Sync", "Data_bak"}) fs::remove_all(root_ / name);
        WriteSet(backup, 7);
        std::ofstream(backup / "letter.txt") << "Dear Nell";
        const auto mine = TreeContents(backup);
        const bool died = DieDuring<FaultInjectingFileSystem>(n, [&](SyncFileHandler& handler) {
            std::u16string name = u"data";
            handler.OpenSync(name);
            handler.CancelSync();
        });
        EXPECT_EQ(fs::exists(data) ? TreeContents(data) : TreeContents(backup), mine);
        EXPECT_FALSE(fs::exists(data) && fs::exists(backup));
        NextOpensAndCancels();
        EXPECT_EQ(TreeContents(data), mine);
        EXPECT_EQ(Names(), (std::vector<std::string>{"Data", "logs"}));
        if (!died) break;
    }
    EXPECT_GT(n, 3);
}

// A writer deleting the master, beside the old set a writer that died after its swap left
// under the backup name, is killed at each change of a name it makes: it leaves the whole
// master or none, never the old set in its place, and the next run, by OpenSync or by
// CloseSync, leaves the master as it found it and nothing else (no backup, no mark).
TEST_F(SwapCrashTest, AMasterDeletedByAWriterKilledAtEachStepNeverComesBack) {
    const fs::path data = root_ / "Data", backup = root_ / "Data_bak";
    for (const bool close : {false, true}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(close ? "CloseSync" : "OpenSync") +
                         " after a death at change " + std::to_string(n));
            Reset();
            WriteSet(data, 2);
            WriteSet(backup, 1);
            ASSERT_EQ(Mark(backup.string()), ERROR_SUCCESS);
            const bool died = DieDuring<FaultInjectingFileSystem>(
                n, [&](SyncFileHandler& h) { h.Delete(0, U16(data.string())); });
            const bool kept = fs::exists(data);
            const std::vector<std::string> left =
                kept ? std::vector<std::string>{"Data", "logs"} : std::vector<std::string>{"logs"};
            if (kept) {
                EXPECT_EQ(SetVersion(data), 2);
            }
            SyncFileHandler next;
            next.Init(u"shop");
            std::u16string name = u"data";
            const Error e = Raised([&] { close ? next.CloseSync(name) : next.OpenSync(name); });
            next.CancelSync();
            next.WaitForDeletion();
            EXPECT_EQ(Names(), left);
            if (kept) {
                EXPECT_EQ(SetVersion(data), 2);
            } else {
                EXPECT_NE(U8(e.Description()).find("does not exist"), std::string::npos);
            }
            if (!died) {
                EXPECT_FALSE(kept);
                break;
            }
        }
        EXPECT_GT(n, 10);
    }
}

// A writer in a loop swaps a new set in and then leaves the master under the backup name
// unmarked, as a version that marked nothing leaves it when it dies between its moves;
// its next OpenSync moves it back. Killed at a seeded random change of a name, a few
// swaps in, it leaves a complete set under the master's name or, with the master
// missing, the backup's, at least as new as the last swap it was told had succeeded, and
// the next process has it as the master.
TEST_F(SwapCrashTest, AWriterKilledAtRandomAsItMovesBackABackupNobodyMarkedLosesNothing) {
    const fs::path data = root_ / "Data", backup = root_ / "Data_bak";
    WriteSet(data, 0);
    std::mt19937 random(84);
    int acknowledged = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Pipe<int> acks;
        const int first = (round + 1) * 1000;
        const int n = std::uniform_int_distribution<int>(1, 90)(random);
        ASSERT_TRUE(DieDuring<FaultInjectingFileSystem>(n, [&](SyncFileHandler& handler) {
            for (int version = first;; ++version) {
                std::u16string name = u"data";
                handler.OpenSync(name);
                WriteSet(root_ / "Data_Sync", version);
                handler.CloseSync(name);
                handler.WaitForDeletion();
                acks.Send(version);
                FileSystem::Current()->Rename(data.string(), backup.string(), false);
            }
        })) << "the writer stopped by itself";
        for (int v : acks.Drain()) acknowledged = v;
        const int version = SetVersion(fs::exists(data) ? data : backup);
        ASSERT_GE(version, 0) << "no complete set under the master's name or the backup's";
        EXPECT_TRUE(version == acknowledged || version == acknowledged + 1 ||
                    (version == first && acknowledged < first))
            << version << " after " << acknowledged;
        NextOpensAndCancels();
        EXPECT_EQ(SetVersion(data), version);
        EXPECT_FALSE(fs::exists(backup));
        acknowledged = version;
    }
}

// A writer swapping new sets in a loop is killed at seeded random moments; after each
// kill the master holds a complete set, at least as new as the last swap the writer
// was told had succeeded, and the next writer carries on from what was left.
TEST_F(SwapCrashTest, AWriterKilledAtRandomNeverLeavesTheMasterIncomplete) {
    WriteSet(root_ / "Data", 0);
    std::mt19937 random(39);
    int acknowledged = 0;
    for (int round = 0; round < 25; ++round) {
        Pipe<int> acks;
        const int first = (round + 1) * 1000;
        const pid_t child = Spawn([&]() -> int {
            SyncFileHandler handler;
            handler.Init(u"shop");
            for (int version = first;; ++version) {
                std::u16string name = u"data";
                handler.OpenSync(name);
                WriteSet(root_ / "Data_Sync", version);
                handler.CloseSync(name);
                acks.Send(version);
            }
        });
        const int ended = KillAfter(
            child,
            std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 40000)(random)));
        ASSERT_EQ(ended, kSignalled) << "the writer stopped by itself: " << ended;
        for (int v : acks.Drain()) acknowledged = v;
        const int version = SetVersion(root_ / "Data");
        ASSERT_GE(version, 0) << "round " << round << ": the master is not a complete set";
        EXPECT_GE(version, acknowledged) << "round " << round;
        EXPECT_TRUE(version == acknowledged || version == acknowledged + 1 || version == first)
            << "round " << round << ": version " << version;
        acknowledged = version;
        // An old set the writer was deleting when it died goes with the next OpenSync.
        SyncFileHandler next;
        next.Init(u"shop");
        std::u16string name = u"data";
        next.OpenSync(name);
        EXPECT_FALSE(fs::exists(root_ / "Data_bak")) << "round " << round;
    }
}

}  // namespace
}  // namespace Brenmoor::FileRegManager
