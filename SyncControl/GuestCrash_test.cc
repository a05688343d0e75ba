// A process logging guests in one after another is killed at seeded random moments: a
// fresh process always reads the guest's postcode record whole, never older than the
// last login that returned its session.
#include <random>

#include "Platform/Base/ProcessTesting.h"
#include "SyncControl/QueriesTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using namespace Brenmoor::Testing;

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
        RegisterFakeSynchronise(fake.Get());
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
        Pipe<int> found;
        const pid_t child = Spawn([&]() -> int {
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
                found.Send(n);
            });
        });
        const int n = found.Receive(60000, -3);
        WaitChild(child, 60000);
        return n;
    }
};

TEST_F(GuestCrashTest, AKilledLoginNeverLosesAnAcknowledgedRecord) {
    Configure(kQueryValues);
    std::mt19937 random(41);
    int acknowledged = -1;
    for (int round = 0; round < 8; ++round) {
        Pipe<int> acks;
        const int first = (round + 1) * 10000;
        const pid_t child = Spawn([&]() -> int {
            Child([&](Control& control) {
                for (int n = first;; ++n) {
                    const std::u16string postcode =
                        u"AB" + FileRegManager::Testing::U16(std::to_string(n)) + u" 2CD";
                    if (control.AuthenticateGuestOnServer(postcode).empty()) _exit(3);
                    acks.Send(n);
                }
            });
        });
        const int ended = KillAfterFirst(
            child, acks,
            std::chrono::microseconds(std::uniform_int_distribution<int>(100000, 800000)(random)));
        ASSERT_EQ(ended, kSignalled)
            << "round " << round << ": the writer stopped: " << ended << "\n"
            << LogText();
        for (int n : acks.Drain()) acknowledged = n;
        const int stored = StoredNumber();
        ASSERT_GE(stored, acknowledged) << "round " << round;
        acknowledged = stored;  // a login done but not yet acknowledged counts from here on
    }
    EXPECT_GT(acknowledged, 0) << "no login was acknowledged before its writer died";
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
