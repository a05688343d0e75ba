// The server program with its clients in other processes: registration by command
// line, start on demand, one server shared by two clients, idle end, a killed
// server started again (also under clients that keep calling), an orderly end that
// revokes the class first, a second instance that steps aside.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "ZORMemory/CExeModule.h"
#include "ZORMemory/CacheProxy.h"
#include "ZORMemory/CacheServerTesting.h"
#ifdef ZOREVENTLOG_LIBRARY
#include "EventLog/EventLogTestSupport.h"
#endif

namespace Brenmoor::ZORMemory {
namespace {

using CacheServerTesting::Gone;
using CacheServerTesting::RunProgram;
using CacheServerTesting::ServerPid;
using Testing::WaitUntil;

std::u16string ClassServer() {
    HKEY key = nullptr;
    std::u16string path = u"CLSID\\{166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}\\LocalServer32";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<none>";
    WCHAR buffer[1024] = {};
    DWORD size = sizeof buffer;
    RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return buffer;
}

BSTR Text(const char16_t* text) { return SysAllocString(text); }

// A client's view: creates the class, then stores or reads one key.
class Client {
public:
    Client() {
        CoInitialize(nullptr);
        hr_ = RegisterCacheProxy();
        if (SUCCEEDED(hr_)) hr_ = cache_.CreateInstance(CLSID_Cache, CLSCTX_ALL);
    }
    ~Client() {
        cache_ = nullptr;
        CoUninitialize();
    }
    HRESULT created() const { return hr_; }
    HRESULT Set(const char16_t* key, const char16_t* value) {
        BSTR k = Text(key);
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = Text(value);
        HRESULT hr = cache_->Set(k, v, 0, 0);
        SysFreeString(k);
        VariantClear(&v);
        return hr;
    }
    // The value, "<miss>", or "<hr>" on failure.
    std::u16string Get(const char16_t* key) {
        BSTR k = Text(key);
        VARIANT v;
        v.vt = VT_I4;  // a miss must not hand this back
        VARIANT_BOOL found = VARIANT_FALSE;
        HRESULT hr = cache_->Get(k, &v, &found);
        SysFreeString(k);
        if (FAILED(hr)) return u"<" + Platform::Utf8ToWide(std::to_string(hr)) + u">";
        std::u16string text = found && v.vt == VT_BSTR ? std::u16string(v.bstrVal)
                              : v.vt == VT_EMPTY       ? u"<miss>"
                                                       : u"<old value>";
        VariantClear(&v);
        return text;
    }
    ICache* operator->() { return cache_.Get(); }

private:
    HRESULT hr_;
    ComPtr<ICache> cache_;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { SetIdle(20000); }
    void TearDown() override { CacheServerTesting::StopServer(); }
    void SetIdle(DWORD ms) {
        char line[64];
        std::snprintf(line, sizeof line, "\"IdleTimeout\"=dword:%08x\n", ms);
        Platform::ImportRegistryText(
            std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\"
                        "QueryResultCache]\n\"SlotCount\"=dword:00000008\n") +
            line);
    }
    void Register() { ASSERT_EQ(0, RunProgram("-RegServer")); }

    Testing::TestEnvironment env_;
};

TEST(CommandLineTest, RegistrationTokensEndTheLine) {
    struct Case {
        const char16_t* line;
        CommandLineAction action;
    } cases[] = {
        {u"/RegServer", CommandLineAction::Register},
        {u"-regserver", CommandLineAction::Register},
        {u"-Embedding /REGSERVER", CommandLineAction::Register},
        {u"/UnregServer", CommandLineAction::Unregister},
        {u"-unregserver", CommandLineAction::Unregister},
        {u"/RegServer /x", CommandLineAction::Serve},
        {u"RegServer", CommandLineAction::Serve},
        {u"-Embedding", CommandLineAction::Serve},
        {u"", CommandLineAction::Serve},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.action, ParseCommandLine(c.line)) << Platform::WideToUtf8(c.line);
}

TEST_F(ProgramTest, RegistersAndUnregistersItself) {
    Register();
    EXPECT_EQ(Platform::Utf8ToWide(ZORMEMORY_PROGRAM), ClassServer());
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(u"ZORMemory.Cache", &clsid));
    EXPECT_EQ(CLSID_Cache, clsid);
    EXPECT_EQ(0, RunProgram("/unregserver"));
    EXPECT_EQ(u"<none>", ClassServer());
    EXPECT_NE(S_OK, CLSIDFromProgID(u"ZORMemory.Cache", &clsid));
    EXPECT_EQ(0, ServerPid()) << "registration runs do not serve";
}

TEST_F(ProgramTest, UnregisteredClassCannotBeCreated) {
    Client client;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, client.created());
}

TEST_F(ProgramTest, TwoClientProcessesShareOneServerStartedOnDemand) {
    Register();
    ASSERT_EQ(0, ServerPid());
    auto inChild = [](auto body) {
        return Brenmoor::Testing::WaitChild(Brenmoor::Testing::Spawn([&] {
                   Client client;
                   return SUCCEEDED(client.created()) && body(client) ? 0 : 1;
               })) == 0;
    };
    EXPECT_TRUE(inChild([](Client& c) {
        return c.Get(u"shared") == u"<miss>" && c.Set(u"shared", u"from the first") == S_OK;
    }));
    pid_t server = ServerPid();
    ASSERT_NE(0, server);
    EXPECT_TRUE(inChild([](Client& c) { return c.Get(u"shared") == u"from the first"; }));
    EXPECT_EQ(server, ServerPid());
}

TEST_F(ProgramTest, ServerEndsAfterItsIdleTimeOnly) {
    SetIdle(400);
    Register();
    pid_t server = 0;
    {
        Client client;
        ASSERT_EQ(S_OK, client.created());
        server = ServerPid();
        ASSERT_NE(0, server);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_FALSE(Gone(server)) << "a client that holds an object keeps it running";
        EXPECT_EQ(u"<miss>", client.Get(u"k"));
    }
    EXPECT_TRUE(WaitUntil([&] { return Gone(server); }));
}

TEST_F(ProgramTest, KilledServerIsStartedAgainOnTheNextUse) {
    Register();
    Client client;
    ASSERT_EQ(S_OK, client.created());
    ASSERT_EQ(S_OK, client.Set(u"k", u"v"));
    pid_t first = ServerPid();
    ASSERT_EQ(0, ::kill(first, SIGKILL));
    ASSERT_TRUE(WaitUntil([&] { return Gone(first); }));
    EXPECT_EQ(u"<miss>", client.Get(u"k")) << "the store went with the server";
    pid_t second = ServerPid();
    EXPECT_NE(0, second);
    EXPECT_NE(first, second);
    Client other;
    ASSERT_EQ(S_OK, other.created());
    ASSERT_EQ(S_OK, other.Set(u"k", u"again"));
    EXPECT_EQ(u"again", client.Get(u"k"));
}

TEST_F(ProgramTest, OnSigtermTheClassIsRevokedAndConnectedClientsAreAnsweredForOneSecond) {
    Register();
    Client early;
    ASSERT_EQ(S_OK, early.created());
    ASSERT_EQ(S_OK, early.Set(u"k", u"v"));
    const pid_t first = ServerPid();
    ASSERT_NE(0, first);
    // The request waits for the termination thread, whatever the other threads wait in.
    EXPECT_EQ(Testing::TerminationSignalsNotHeld(first), "");
    ASSERT_EQ(0, ::kill(first, SIGTERM));
    ASSERT_TRUE(WaitUntil([&] { return ServerPid() != first; })) << "the endpoint is given up";
    EXPECT_EQ(u"v", early.Get(u"k")) << "a connected client is still answered";
    EXPECT_FALSE(Gone(first));

    Client late;  // starts a new server while the first one holds the instance mutex
    ASSERT_EQ(S_OK, late.created());
    const pid_t second = ServerPid();
    EXPECT_NE(0, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(u"<miss>", late.Get(u"k"));
    EXPECT_TRUE(WaitUntil([&] { return Gone(first); })) << "the first one ends after its second";
    EXPECT_EQ(u"<miss>", early.Get(u"k")) << "now answered by the new server";
    EXPECT_EQ(second, ServerPid());
}

// What one client process has seen while the server is being killed under it; kept in
// memory shared with the test.
struct Tally {
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    std::atomic<int> wrong{0};  // a value that is not the one stored under its key
};

// Sets and reads its own keys (each key's value names the key) until `stop` is
// closed at the other end.
[[noreturn]] void RunClient(int number, int stop, Tally* tally) {
    {
        Client client;
        if (FAILED(client.created())) ::_exit(1);
        const std::u16string prefix = u"client " + Platform::Utf8ToWide(std::to_string(number));
        for (int i = 0;; ++i) {
            pollfd ended{stop, POLLIN, 0};
            if (::poll(&ended, 1, 0) != 0) break;
            const std::u16string key =
                prefix + u" key " + Platform::Utf8ToWide(std::to_string(i % 2048));
            const std::u16string value = key + std::u16string(3000, u'.');
            tally->failed += FAILED(client.Set(key.c_str(), value.c_str())) ? 1 : 0;
            const std::u16string got = client.Get(key.c_str());
            if (got != value && got != u"<miss>")
                ++(got.front() == u'<' && got != u"<old value>" ? tally->failed : tally->wrong);
            tally->calls += 2;
        }
    }
    ::_exit(0);
}

// The server's pool is large and in use, so that the kernel takes a while to tear a
// killed server down while its socket still accepts. The kills come at seeded random
// moments: once every client has made calls on the server, or (at most twice in a
// row) as soon as a new server answers, while the calls that the last kill cut off are
// being made again on it. So a call may be cut off on three servers in turn.
TEST_F(ProgramTest, KillingTheServerUnderFourClientsFailsNoCallAndGivesNoWrongValue) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\"
        "QueryResultCache]\n\"BufferSize\"=dword:08000000\n\"SlotCount\"=dword:00008000\n");
    Register();
    constexpr int kClients = 4;
    void* shared = ::mmap(nullptr, sizeof(Tally) * kClients, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    Tally* tallies = new (shared) Tally[kClients];
    int stop[2];
    ASSERT_EQ(0, ::pipe(stop));
    std::vector<pid_t> clients;
    for (int i = 0; i < kClients; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(stop[1]);
            RunClient(i, stop[0], &tallies[i]);
        }
        clients.push_back(child);
    }
    ::close(stop[0]);
    // Until every client has made a few more calls than it had made so far.
    auto everyClientCalls = [&] {
        int before[kClients];
        for (int i = 0; i < kClients; ++i) before[i] = tallies[i].calls;
        return WaitUntil([&] {
            for (int i = 0; i < kClients; ++i) {
                if (tallies[i].calls < before[i] + 4) return false;
            }
            return true;
        });
    };
    std::mt19937 random(20240551);
    pid_t last = 0;
    int atOnce = 0;  // kills in a row that came as soon as their server answered
    for (int kill = 0; kill < 50; ++kill) {
        pid_t server = 0;
        ASSERT_TRUE(WaitUntil([&] {
            server = ServerPid();
            return server != 0 && server != last;
        })) << "kill "
            << kill;
        if (atOnce < 2 && random() % 2 == 0) {
            ++atOnce;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        } else {
            atOnce = 0;
            ASSERT_TRUE(everyClientCalls()) << "kill " << kill;
        }
        ASSERT_EQ(0, ::kill(server, SIGKILL));
        last = server;
    }
    EXPECT_TRUE(everyClientCalls()) << "the clients carry on with a new server";
    ::close(stop[1]);
    for (int i = 0; i < kClients; ++i) {
        int status = 0;
        ::waitpid(clients[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client " << i;
        EXPECT_EQ(0, tallies[i].wrong) << "client " << i;
        // A call in flight when its server died is made again once that server is
        // gone, on the new one: no call fails.
        EXPECT_EQ(0, tallies[i].failed) << "client " << i;
    }
    ::munmap(shared, sizeof(Tally) * kClients);
}

TEST_F(ProgramTest, ASecondInstanceStepsAsideForTheFirst) {
#ifdef ZOREVENTLOG_LIBRARY
    CoInitialize(nullptr);
    EventLog::Testing::RegisterComponent();
    CoUninitialize();
    std::filesystem::path logs = env_ / "logs";
    std::filesystem::create_directories(logs);
    EventLog::Testing::SetSettings(EventLog::Testing::FileLogging(logs));
#endif
    Register();
    Client client;
    ASSERT_EQ(S_OK, client.created());
    ASSERT_EQ(S_OK, client.Set(u"k", u"first"));
    pid_t first = ServerPid();
    EXPECT_EQ(0, RunProgram("-Embedding")) << "ends at once";
    EXPECT_EQ(first, ServerPid());
    EXPECT_EQ(u"first", client.Get(u"k"));
    Client later;
    EXPECT_EQ(u"first", later.Get(u"k"));
#ifdef ZOREVENTLOG_LIBRARY
    std::string all;
    for (const std::string& line : EventLog::Testing::LogLines(logs)) all += line + "\n";
    EXPECT_NE(std::string::npos, all.find("Duplicate=false")) << all;
    EXPECT_NE(std::string::npos, all.find("Duplicate=true")) << all;
#endif
}

}  // namespace
}  // namespace Brenmoor::ZORMemory
