// The catalogue's replacement run through the control as the sync page drives it (the
// real component, the loopback test host, the sync copy and its swap into the master),
// in a process killed at seeded random moments: a fresh process finds the master's
// catalogue whole, the old one or the new one, never empty or mixed, and the next run
// brings the new one in. The sync copy and its swap alone keep the master so; a kill
// during the replacement also leaves the sync copy's catalogue old or new, which only
// the replacement's one save does.
#include <cstdio>
#include <map>
#include <random>

#include "Platform/Base/ProcessTesting.h"
#include "SyncControl/PageRunTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using namespace Brenmoor::Testing;

// Run r of a replacing process brings catalogue r % 2 (server model "Catalogue" + that).
constexpr int kCatalogueSize = 300;
constexpr int kCatalogueFirstId[2] = {10000, 20000};
constexpr int kKills = 100;

class ReplaceCrashTest : public SyncCopyTest {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/brenmoor-replace-crash-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fixtures_ = folder;
        for (int c = 0; c < 2; ++c)
            Tidewell::Testing::WriteCatalogueReply(fixtures_, "Catalogue" + std::to_string(c),
                                                   kCatalogueFirstId[c], kCatalogueSize, "5");
        host_ = new TestHostProcess(false, fixtures_.string());
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
        fs::remove_all(fixtures_);
    }

    // Run `run` of the replacement through a new control; its events up to Done.
    std::vector<std::string> Replace(int run) {
        SetApplicationValues("\"Server_Revision_Schema\"=\"Catalogue" + std::to_string(run % 2) +
                             "\"");
        return RunControl([](SyncControl::Control& c) {
            c.AddAction(CW_Action{u"catalogue", Direction_InReplace, u"Store/Products", u"", false,
                                  false, true, u""});
            c.StartSyncronisation();
            return "Done";
        });
    }
    // Runs the replacement from run `first` on; sends -1 once it starts and then each run
    // that raised Done.
    int Replacer(int first, const Pipe<int>& acks) {
        acks.Send(-1);
        for (int run = first;; ++run) {
            const std::vector<std::string> events = Replace(run);
            if (events.empty() || events.back() != "Done") return 1;
            acks.Send(run);
        }
    }

    // The catalogue of the master (model Client) or of the sync copy (ClientSync): 0 or 1
    // when it is exactly that replaced catalogue, 2 when it is the shop's own (`shop`), -1
    // for anything else.
    int Catalogue(const char16_t* path, const std::u16string& shop) {
        const std::u16string products = Stored(path);
        if (products == shop) return 2;
        for (int c = 0; c < 2; ++c)
            if (Tidewell::Testing::HoldsCatalogue(products, kCatalogueFirstId[c], kCatalogueSize))
                return c;
        return -1;
    }

    // Where in a run the killed process was, from the last line of the sync log.
    std::string Landing() const {
        std::string last = LogText();
        last.erase(last.find_last_not_of("\r\n") + 1);
        last.erase(0, last.rfind('\n') + 1);
        for (const auto& [mark, where] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"CancelSync", "rollback"},
                 {"OpenSync", "copy"},
                 {"ClsSyncFileHandler.Copy", "copy"},
                 {"StartSyncronisation", "replacement"},
                 {"IsOnline", "replacement"},
                 {"SyncReplacing", "replacement"},
                 {"UpdateStatus", "replacement"},
                 {"CloseSync", "swap"},
                 {"ClsSyncFileHandler.Move", "swap"},
                 {"ClsSyncFileHandler.Delete", "swap"},
                 {"PostZORRuntime", "swap"},
                 {"FinishSyncronisation", "after the swap"}})
            if (last.find(mark) != std::string::npos) return where;
        return "between runs";  // the control made, initialised or ended
    }

    static inline fs::path fixtures_;
};

TEST_F(ReplaceCrashTest, AKilledRunLeavesTheCatalogueOldOrNewInTheMasterAndTheSyncCopy) {
    const std::u16string shop = Stored(u"Client/Store/Products");
    std::mt19937 random(20260614);
    std::map<std::string, int> landed;
    int acknowledged = -1;  // no run yet: the shop's own catalogue
    for (int kill = 0; kill < kKills; ++kill) {
        Pipe<int> acks;
        const pid_t child = Spawn([&] { return Replacer(acknowledged + 1, acks); });
        const int ended = KillAfterFirst(
            child, acks,
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200000)(random)));
        ASSERT_EQ(ended, kSignalled) << "kill " << kill << ": the run stopped\n" << LogText();
        for (int run : acks.Drain()) acknowledged = std::max(acknowledged, run);
        const std::string where = Landing();
        ++landed[where];
        const int master = Catalogue(u"Client/Store/Products", shop);
        const int before = acknowledged < 0 ? 2 : acknowledged % 2;
        ASSERT_TRUE(master == before || master == (acknowledged + 1) % 2)
            << "kill " << kill << ": catalogue " << master << " after run " << acknowledged;
        if (where == "replacement") {
            const int copy = Catalogue(u"ClientSync/Store/Products", shop);
            ASSERT_TRUE(copy == before || copy == (acknowledged + 1) % 2)
                << "kill " << kill << ": the sync copy's catalogue " << copy << " in run "
                << acknowledged + 1;
        }
        if (master != before) acknowledged += 1;  // the run in flight was swapped in
    }
    std::printf("%d kills, %d runs done, landed:", kKills, acknowledged + 1);
    for (const auto& [where, count] : landed) std::printf(" %s %d;", where.c_str(), count);
    std::printf("\n");

    const int next = acknowledged + 1;
    const std::vector<std::string> events = Replace(next);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Done");
    EXPECT_EQ(Catalogue(u"Client/Store/Products", shop), next % 2);
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
