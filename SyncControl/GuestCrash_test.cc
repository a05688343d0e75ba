// A process logging guests in one after another is killed at seeded random moments: a
// fresh process always reads the guest's postcode record whole, never older than the
// last login that returned its session.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "SyncControl/QueriesTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

class GuestCrashTest : public QueriesFixture {
protected:
    // In a child: the control with its own loop thread and classes (a fork keeps only the
    // forking thread); `work` runs on the loop thread with the control.
    template <class Work>
    [[noreturn]] void Child(Work work) {
        CoInitialize(nullptr);
        Platform::RegisterXmlHttpClass();
        Platform::RegisterXmlDocumentClass();
        ComPtr<FakeSynchronise> fake(new FakeSynchronise());
        ComPtr<IClassFactory> factory(new FakeSynchroniseClass(fake.Get()));
        DWORD cookie = 0;
        CoRegisterClassObject(CLSID_Synchronise, factory.Get(), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie);
        LoopThread loop;
        loop.Run([&] {
            ComPtr<CTidewellControl> control(new CTidewellControl());
            control->Behaviour().Init(u"shop");
            work(control->Behaviour());
        });
        _exit(0);
    }

    // The stored postcode's number (the n of "AB<n> 2CD"), read by a fresh process; -1
    // when there is no record, -2 when it cannot be read.
    int StoredNumber() {
        int pipes[2];
        EXPECT_EQ(pipe(pipes), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(pipes[0]);
            Child([&](Control&) {
                namespace Basic = Platform::Basic;
                int n = -2;
                try {
                    ComPtr<IDispatch> record = Basic::CreateObject(kZORObjectProgId);
                    Basic::Call(record.Get(), u"Init",
                                {Value(u"Shop"), Value(u"CustomerPostcodeStore")});
                    n = -1;
                    if (Basic::CBool(
                            Basic::Call(record.Get(), u"Load", {Value(u"[@CustomerID=345]")}))) {
                        const std::string code =
                            U8(Basic::CStr(Basic::Get(record.Get(), u"Postcode")));
                        n = code.rfind("AB", 0) == 0 ? std::atoi(code.c_str() + 2) : -2;
                    }
                } catch (const Platform::Basic::Error&) {
                }
                if (write(pipes[1], &n, sizeof n) != sizeof n) _exit(2);
            });
        }
        close(pipes[1]);
        int n = -3;
        if (read(pipes[0], &n, sizeof n) != sizeof n) n = -3;
        close(pipes[0]);
        waitpid(child, nullptr, 0);
        return n;
    }
};

TEST_F(GuestCrashTest, AKilledLoginNeverLosesAnAcknowledgedRecord) {
    Configure(kQueryValues);
    std::mt19937 random(41);
    int acknowledged = -1;
    for (int round = 0; round < 8; ++round) {
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        const int first = (round + 1) * 10000;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipes[0]);
            Child([&](Control& control) {
                for (int n = first;; ++n) {
                    const std::u16string postcode =
                        u"AB" + FileRegManager::Testing::U16(std::to_string(n)) + u" 2CD";
                    if (control.AuthenticateGuestOnServer(postcode).empty()) _exit(3);
                    if (write(pipes[1], &n, sizeof n) != sizeof n) _exit(2);
                }
            });
        }
        close(pipes[1]);
        usleep(std::uniform_int_distribution<int>(100000, 800000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "round " << round << ": the writer stopped: " << status << "\n"
            << LogText();
        for (int n; read(pipes[0], &n, sizeof n) == sizeof n;) acknowledged = n;
        close(pipes[0]);
        const int stored = StoredNumber();
        ASSERT_GE(stored, acknowledged) << "round " << round;
        acknowledged = stored;  // a login done but not yet acknowledged counts from here on
    }
    EXPECT_GT(acknowledged, 0) << "no login was acknowledged before its writer died";
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
