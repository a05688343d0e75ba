// A process running synchronisations in a loop is killed at seeded random moments: the
// master data folder always holds a complete data set, never older than the last run
// that raised Done, and the next process carries on from whatever was left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "FileRegManager/Errors.h"
#include "FileRegManager/SyncTesting.h"
#include "SyncControl/ControlTesting.h"
#include "SyncControl/FakeSynchronise.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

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
    [[noreturn]] void Writer(int out, int first) {
        CoInitialize(nullptr);
        Platform::RegisterXmlHttpClass();
        ComPtr<FakeSynchronise> fake(new FakeSynchronise());
        ComPtr<IClassFactory> factory(new FakeSynchroniseClass(fake.Get()));
        DWORD cookie = 0;
        CoRegisterClassObject(CLSID_Synchronise, factory.Get(), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie);
        std::atomic<int> version{first}, done{0};
        ComPtr<EventRecorder> recorder(new EventRecorder());
        recorder->OnEvent([&](const std::string& event) {
            if (event.rfind("Message", 0) == 0) return;
            if (event != "Done") _exit(3);  // any failure ends the writer
            const int v = version;
            if (write(out, &v, sizeof v) != sizeof v) _exit(2);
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
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        const int first = (round + 1) * 1000;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipes[0]);
            Writer(pipes[1], first);
        }
        close(pipes[1]);
        usleep(std::uniform_int_distribution<int>(50000, 600000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "round " << round << ": the writer stopped: " << status << "\n"
            << LogText();
        bool any = false;
        for (int v; read(pipes[0], &v, sizeof v) == sizeof v;) acknowledged = v, any = true;
        close(pipes[0]);
        const int version = SetVersion(root_ / "Data");
        ASSERT_GE(version, 0) << "round " << round << ": the master is not a complete set";
        EXPECT_GE(version, acknowledged) << "round " << round;
        if (any) acknowledged = version;
    }
    EXPECT_GT(acknowledged, 0) << "no run was acknowledged before its writer died";
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
