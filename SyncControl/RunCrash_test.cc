// A process running synchronisations in a loop is killed at seeded random moments: the
// master data folder always holds a complete data set, never older than the last run
// that raised Done, and the next process carries on from whatever was left.
#include <unistd.h>

#include <atomic>
#include <random>

#include "FileRegManager/Errors.h"
#include "FileRegManager/SyncTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "SyncControl/ControlTesting.h"
#include "SyncControl/FakeSynchronise.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using namespace Brenmoor::Testing;

class RunCrashTest : public FileRegManager::Testing::SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        fs::create_directories(env_ / "cache");
        ::setenv("XDG_CACHE_HOME", (env_ / "cache").c_str(), 1);  // the cleaner's profiles
        Configure((root_ / "Data").string(), (root_ / "Data_Sync").string(),
                  "\"Update_Poll_Interval\"=\"10\"\n");
        for (const std::string& library : ControlLibraries()) {
            std::string detail;
            ASSERT_EQ(Platform::CallServerRegistration(library, false, &detail), S_OK) << detail;
        }
        WriteSet(root_ / "Data", 0);
    }

    // The child: runs one synchronisation after another, each download writing data set
    // `version` into the sync copy, and reports each version whose run raised Done.
    [[noreturn]] void Writer(const Pipe<int>& acks, int first) {
        CoInitialize(nullptr);
        Platform::RegisterXmlHttpClass();
        ComPtr<FakeSynchronise> fake(new FakeSynchronise());
        RegisterFakeSynchronise(fake.Get());
        std::atomic<int> version{first}, done{0};
        ComPtr<EventRecorder> recorder(new EventRecorder());
        recorder->OnEvent([&](const std::string& event) {
            if (event.rfind("Message", 0) == 0) return;
            if (event != "Done") _exit(3);  // any failure ends the writer
            acks.Send(version);
            ++done;
        });
        fake->onStart = [&] { WriteSet(root_ / "Data_Sync", version); };
        LoopThread loop;
        ComPtr<CTidewellControl> control;
        loop.Run([&] {
            control = NewControl(recorder.Get());
            control->Behaviour().Init(u"shop");
        });
        for (int run = 1;; ++run, ++version) {
            fake->Script(FakeSynchronise::Download());
            loop.Run([&] {
                Control& c = control->Behaviour();
                c.ClearActions();
                c.AddAction(CW_Action{u"all", Direction_InReplace, u"Store/Products", u"", false,
                                      false, true, u""});
                c.StartSyncronisation();
            });
            while (done < run) usleep(1000);
        }
    }
};

TEST_F(RunCrashTest, AProcessKilledAtRandomNeverLosesAnAcknowledgedRun) {
    std::mt19937 random(40);
    int acknowledged = 0;
    for (int round = 0; round < 12; ++round) {
        Pipe<int> acks;
        const int first = (round + 1) * 1000;
        const pid_t child = Spawn([&]() -> int { Writer(acks, first); });
        const int ended = KillAfterFirst(
            child, acks,
            std::chrono::microseconds(std::uniform_int_distribution<int>(50000, 600000)(random)));
        ASSERT_EQ(ended, kSignalled)
            << "round " << round << ": the writer stopped: " << ended << "\n"
            << LogText();
        const std::vector<int> said = acks.Drain();
        if (!said.empty()) acknowledged = said.back();
        const int version = SetVersion(root_ / "Data");
        ASSERT_GE(version, 0) << "round " << round << ": the master is not a complete set";
        EXPECT_GE(version, acknowledged) << "round " << round;
        if (!said.empty()) acknowledged = version;
    }
    EXPECT_GT(acknowledged, 0) << "no run was acknowledged before its writer died";
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
