// A page's synchronisation end to end, as far as the host's process goes: the control
// with the real component, the loopback test host, the data access server and business
// objects storing into the sync copy of the sample shop's table files, and the swap that
// brings the new data into the master.
#include "SyncControl/ControlTesting.h"
#include "SyncControl/FakeSynchronise.h"
#include "Tidewell/testdata/FlowsTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

// A real component, made on the thread that asks for it (its worker hands work to that
// thread), answering the online test for the loopback host (FakeSynchronise.h).
class OnlineSynchroniseClass final
    : public Platform::ComObject<OnlineSynchroniseClass, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        ComPtr<FakeSynchronise> online(
            new FakeSynchronise(ComPtr<ISynchronise>(new Tidewell::CSynchronise())));
        return online->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

class RealRunTest : public Tidewell::Testing::FlowTest {
protected:
    std::string LogText() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(env_ / "logs")) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (env_ / "cache").c_str(), 1);  // the cleaner's profiles
        fs::create_directories(env_ / "logs");
        WriteSyncModel();
        FlowTest::SetUp();
        for (const std::string& library : ControlLibraries()) {
            std::string detail;
            ASSERT_EQ(Platform::CallServerRegistration(library, false, &detail), S_OK) << detail;
        }
        ASSERT_EQ(Platform::RegisterXmlHttpClass(), S_OK);
        ComPtr<IClassFactory> factory(new OnlineSynchroniseClass());
        ASSERT_EQ(CoRegisterClassObject(CLSID_Synchronise, factory.Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &syncClass_),
                  S_OK);
    }
    void TearDown() override {
        CoRevokeClassObject(syncClass_);
        FlowTest::TearDown();
    }
    // The flows' model Client again as ClientSync, on the sync copy's container.
    void WriteSyncModel() const {
        std::ifstream in(fs::path(TIDEWELL_TESTDATA) / "sync.xml", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"<model name=\"Client\">",
                                                  "<model name=\"ClientSync\">"},
              {"connectionstring=\"shop\"", "connectionstring=\"shop_Sync\""}}) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        fs::create_directories(env_ / "models");
        std::ofstream(env_ / "models" / "synccopy.xml", std::ios::binary) << text;
    }
    // The flows' registry, the sync copy's model and the application "shop" pointed at
    // the test host.
    std::string RegistryText() const override {
        const auto text = [](const fs::path& p) { return RegText(p.string()); };
        return FlowTest::RegistryText() +
               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
               "\"EventLogPath\"=\"" +
               text(env_ / "logs") +
               "\"\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\"
               "ClientSync]\n"
               "\"RepositoryPath\"=\"" +
               text(env_ / "models") +
               "\"\n\"RepositoryFile\"=\"synccopy.xml\"\n"
               "\"StreamRepository\"=\"" +
               text(env_ / "revisions") +
               "\"\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
               "\"shop_Sync\"=\"" +
               text(env_ / "shop_Sync") +
               "\"\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\shop]\n"
               "\"HostServer\"=\"127.0.0.1\"\n"
               "\"HostPort\"=\"" +
               std::to_string(host_->port()) +
               "\"\n"
               "\"HostApplication\"=\"sync/server.asp\"\n"
               "\"Client_Revision_Schema\"=\"ClientSync\"\n"
               "\"Server_Revision_Schema\"=\"Catalogue\"\n"
               "\"Update_Poll_Interval\"=\"20\"\n";
    }

    DWORD syncClass_ = 0;
};

TEST_F(RealRunTest, AReplacementRaisesItsMessagesInOrderThenDoneAndTheMasterHoldsIt) {
    ASSERT_EQ(CountElements(Stored(u"Client/Store/Products"), u"Product"), 4);
    ComPtr<EventRecorder> recorder(new EventRecorder());
    {
        LoopThread loop;
        ComPtr<CTidewellControl> control;
        loop.Run([&] {
            control = NewControl(recorder.Get());
            SyncControl::Control& c = control->Behaviour();
            c.Init(u"shop");
            c.ClearActions();
            c.AddAction(CW_Action{u"catalogue", Direction_InReplace, u"Store/Products", u"", false,
                                  false, true, u""});
            c.StartSyncronisation();
        });
        EXPECT_TRUE(recorder->WaitFor("Done"))
            << ::testing::PrintToString(recorder->Events()) << LogText();
        loop.Run([&] { control = nullptr; });
    }
    const std::vector<std::string> events = recorder->Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "Done");
    // Only Message events come before Done, the last of them the save, done.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].rfind("Message(catalogue, ", 0), 0u) << events[i];
    EXPECT_NE(events[events.size() - 2].find(", 0, 4, "), std::string::npos)
        << events[events.size() - 2];

    const std::u16string products = Stored(u"Client/Store/Products");
    EXPECT_EQ(CountElements(products, u"Product"), 2) << U8(products);
    EXPECT_TRUE(Tidewell::Testing::Contains(products, u"Price=\"4.5\"")) << U8(products);
    EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
