// A process that downloads and stores batches of the catalogue, or replaces the whole
// catalogue straight in the local data, is killed at seeded random moments; a fresh
// process then finds every batch it acknowledged stored and the table readable, or the
// catalogue whole (the old one or the new one, never empty or mixed), and the next run
// completes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "Platform/Base/ProcessTesting.h"
#include "Tidewell/testdata/FlowsTesting.h"

namespace Brenmoor::Tidewell {
namespace {

namespace fs = std::filesystem;
using namespace Brenmoor::Testing;

constexpr int kBatches = 24;
constexpr int kBatchSize = 40;
constexpr int kFirstId = 1000;
// The replaced catalogues: run r of a replacing process brings catalogue r % 2.
constexpr int kCatalogueSize = 300;
constexpr int kCatalogueFirstId[2] = {10000, 20000};

std::u16string BatchModel(int batch) {
    return Platform::Utf8ToWide("Batch" + std::to_string(batch));
}

class SyncCrash : public Testing::FlowTest {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/brenmoor-sync-crash-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fixtures_ = folder;
        for (int b = 0; b < kBatches; ++b) {
            Testing::WriteCatalogueReply(fixtures_, "Batch" + std::to_string(b),
                                         kFirstId + b * kBatchSize, kBatchSize, "6");
        }
        for (int c = 0; c < 2; ++c) {
            Testing::WriteCatalogueReply(fixtures_, "Catalogue" + std::to_string(c),
                                         kCatalogueFirstId[c], kCatalogueSize, "5");
        }
        host_ = new Brenmoor::Testing::TestHostProcess(false, fixtures_.string());
    }
    static void TearDownTestSuite() {
        delete host_;
        fs::remove_all(fixtures_);
    }

    // Downloads batches from `first` on, one after another; acknowledges each stored
    // one on the pipe. The exit status tells whether all went through.
    int Downloader(int first, const Pipe<>& acks) {
        for (int b = first; b < kBatches; ++b) {
            const std::vector<Testing::MessageView> messages =
                Run(Kind::Sync, BatchModel(b).c_str(), u"Store/Products", true, u"[@Revision=0]");
            if (messages.empty() || messages.back().status != kStatusDone) return 1;
            acks.Send(static_cast<char>('A' + b));
        }
        return 0;
    }
    // The batches whose every product is stored.
    int StoredBatches() {
        const std::u16string products = Stored(u"Client/Store/Products");
        int complete = 0;
        for (int b = 0; b < kBatches; ++b) {
            bool all = true;
            for (int id = kFirstId + b * kBatchSize; all && id < kFirstId + (b + 1) * kBatchSize;
                 ++id)
                all = Testing::Contains(
                    products, u"ProductID=\"" + Platform::Utf8ToWide(std::to_string(id)) + u"\"");
            if (!all) break;
            complete = b + 1;
        }
        return complete;
    }

    // Replaces the catalogue with catalogue run % 2 in runs `first`, first + 1, ...;
    // sends -1 once it starts and then each run that ended done.
    int Replacer(int first, const Pipe<int>& acks) {
        acks.Send(-1);
        for (int run = first;; ++run) {
            const std::u16string model =
                Platform::Utf8ToWide("Catalogue" + std::to_string(run % 2));
            const std::vector<Testing::MessageView> messages =
                Run(Kind::Replace, model.c_str(), u"Store/Products", true, u"");
            if (messages.empty() || messages.back().status != kStatusDone) return 1;
            acks.Send(run);
        }
    }
    // The stored catalogue: 0 or 1 when it is exactly that replaced catalogue, 2 when it
    // is the shop's own (`shop`), -1 for anything else.
    int StoredCatalogue(const std::u16string& shop) {
        const std::u16string products = Stored(u"Client/Store/Products");
        if (products == shop) return 2;
        for (int c = 0; c < 2; ++c)
            if (Testing::HoldsCatalogue(products, kCatalogueFirstId[c], kCatalogueSize)) return c;
        return -1;
    }

    static inline fs::path fixtures_;
};

TEST_F(SyncCrash, AKilledDownloadLosesNothingAcknowledgedAndTheNextRunCompletes) {
    std::mt19937 random(20261215);
    int acknowledged = 0;
    for (int round = 0; round < 4 && acknowledged < kBatches; ++round) {
        Pipe acks;
        const pid_t child = Spawn([&] { return Downloader(acknowledged, acks); });
        KillAfter(child,
                  std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(random)));
        for (char c : acks.Drain()) acknowledged = std::max(acknowledged, c - 'A' + 1);
        // Everything acknowledged is there, in a table that still reads.
        ASSERT_GE(StoredBatches(), acknowledged) << "round " << round;
    }
    Pipe acks;
    EXPECT_EQ(Downloader(acknowledged, acks), 0);
    EXPECT_EQ(StoredBatches(), kBatches);
}

// The kill lands anywhere in a run: in the transfer, the load, the save or between runs.
// The catalogue afterwards is the one of the last run that ended done or of the run after
// it (the shop's own before any), and the next run replaces it.
TEST_F(SyncCrash, AKilledReplacementLeavesTheOldCatalogueOrTheNew) {
    constexpr int kKills = 100;
    const std::u16string shop = Stored(u"Client/Store/Products");
    std::mt19937 random(20260613);
    int acknowledged = -1;  // no run yet: the shop's own catalogue
    int kept = 0, replaced = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        Pipe<int> acks;
        const pid_t child = Spawn([&] { return Replacer(acknowledged + 1, acks); });
        const int ended = KillAfterFirst(
            child, acks,
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 250000)(random)));
        ASSERT_EQ(ended, kSignalled) << "kill " << kill << ": the replacing process stopped";
        for (int run : acks.Drain()) acknowledged = std::max(acknowledged, run);
        const int stored = StoredCatalogue(shop);
        const int before = acknowledged < 0 ? 2 : acknowledged % 2;
        ASSERT_TRUE(stored == before || stored == (acknowledged + 1) % 2)
            << "kill " << kill << ": catalogue " << stored << " after run " << acknowledged;
        if (stored == before) {
            ++kept;
        } else {
            ++replaced;
            acknowledged += 1;  // the run in flight had stored its catalogue
        }
    }
    std::printf("%d kills: %d left the catalogue of the last run done, %d the next one's\n", kKills,
                kept, replaced);
    const int next = acknowledged + 1;
    const std::u16string model = Platform::Utf8ToWide("Catalogue" + std::to_string(next % 2));
    const std::vector<Testing::MessageView> messages =
        Run(Kind::Replace, model.c_str(), u"Store/Products", true, u"");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().status, kStatusDone);
    EXPECT_EQ(StoredCatalogue(shop), next % 2);
}

}  // namespace
}  // namespace Brenmoor::Tidewell
