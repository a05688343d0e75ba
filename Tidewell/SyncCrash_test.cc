// A process that downloads and stores batches of the catalogue is killed at seeded
// random moments; a fresh process then finds every batch it acknowledged stored and the
// table readable, and the next run completes the rest.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Brenmoor::Tidewell
