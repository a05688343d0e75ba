// The cache client against the real cache server program, started on demand: lifetimes
// as the schema sets them, one result shared by two processes, no server while caching
// is off, and cache trouble (no server, a server dying during a call) as a warning and
// a read from the store.
#include "CWDAL/CQRC.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "CWDAL/testdata/CachingTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Kernel/Termination.h"
#include "Platform/Text/Text.h"
#include "ZORMemory/CExeModule.h"
#include "ZORMemory/CacheServerTesting.h"
#include "ZORMemory/CacheWire.h"

namespace Brenmoor::Strata {
namespace {

using namespace std::chrono_literals;
using ZORMemory::CacheServerTesting::RunProgram;
using ZORMemory::CacheServerTesting::ServerPid;

class CacheClientTest : public Testing::CachingTest {
protected:
    void SetUp() override {
        CachingTest::SetUp();
        ASSERT_EQ(0, RunProgram("-RegServer"));
    }
    void TearDown() override {
        ZORMemory::CacheServerTesting::StopServer();
        CachingTest::TearDown();
    }
    std::string RegistryText() const override {
        return CachingTest::RegistryText() +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n"
               "\"SlotCount\"=dword:00000010\n\"IdleTimeout\"=dword:00004e20\n\n";
    }

    static CCachingMeta Report(const char16_t* query) {
        return getCachingMeta(u"Caching", u"Report", query);
    }
    // The text ReadThroughCache gives, counting the reads that reach the store.
    CBstr Read(const CCachingMeta& meta, const char16_t* key, const char16_t* stored) {
        return ReadThroughCache(meta, key, [&] {
            ++storeReads_;
            return CBstr(stored);
        });
    }
    static std::u16string Cached(const char16_t* key) {
        CQRC cache;
        CBstr text;
        return cache.Get(key, text) ? std::u16string(text.c_str()) : u"<miss>";
    }

    int storeReads_ = 0;
};

// The cache server in a child of the test, on a clock that moves only when the test
// moves it: the lifetimes are minutes, and no pause of a loaded machine ends one early.
// Time of day (the daily expiry) stays the wall clock's.
class ClockedServer {
public:
    ClockedServer() {
        pid_ = Brenmoor::Testing::Spawn([this] {
            // As the server program's main does: SIGTERM is read by its termination thread.
            Brenmoor::Platform::BlockTerminationSignals();
            const CFileTime start = ZORMemory::CQueryResultCache::MonotonicNow();
            std::mutex lock;  // the server's threads all read the clock
            LARGE_INTEGER moved{};
            ZORMemory::CExeModule module([&] {
                std::lock_guard guard(lock);
                for (long long ms : advances_.Drain()) moved.QuadPart += ms * 10000;
                return start + CFileTimeSpan(moved);
            });
            char name[] = "ZORMemory";
            char* argv[] = {name, nullptr};
            return module.Main(1, argv);
        });
        Brenmoor::Testing::WaitUntil(
            [&] { return ServerPid() == pid_ || Brenmoor::Testing::Ended(pid_); });
    }
    ~ClockedServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        Brenmoor::Testing::WaitChild(pid_);
    }
    ClockedServer(const ClockedServer&) = delete;
    ClockedServer& operator=(const ClockedServer&) = delete;

    pid_t pid() const { return pid_; }
    // The server's next reading of its clock is `by` later.
    void Advance(std::chrono::milliseconds by) const { advances_.Send(by.count()); }

private:
    Brenmoor::Testing::Pipe<long long> advances_;
    pid_t pid_ = 0;
};

TEST_F(CacheClientTest, LifetimesFollowTheSchema) {
    const ClockedServer server;
    ASSERT_EQ(ServerPid(), server.pid());
    CQRC connected;  // a client throughout, so the server never reaches its idle end
    connected.Connect();
    // A time of day five minutes ahead (past 24:00 counts into tomorrow).
    CCacheRule daily;
    daily.hasTime = true;
    const SYSTEMTIME now = CFileTime::GetTickCount();
    daily.time.SetFileTimeSpan(0, now.wHour, now.wMinute + 5, now.wSecond);
    CQRC cache;
    cache.Put(u"daily", u"d", daily);
    EXPECT_EQ(Read(Report(u"default"), u"age", u"a"), u"a");  // 10 min to live
    EXPECT_EQ(Read(Report(u"Idle"), u"idle", u"i"), u"i");    // 5 min without a read
    EXPECT_EQ(Read(Report(u"Kept"), u"kept", u"k"), u"k");    // no expiry
    EXPECT_EQ(Read(Report(u"Fresh"), u"fresh", u"f"), u"f");  // zero age: never stored
    EXPECT_EQ(storeReads_, 4);
    EXPECT_EQ(Cached(u"daily"), u"d");
    EXPECT_EQ(Cached(u"age"), u"a");
    EXPECT_EQ(Cached(u"idle"), u"i");
    EXPECT_EQ(Cached(u"kept"), u"k");
    EXPECT_EQ(Cached(u"fresh"), u"<miss>");
    EXPECT_EQ(Read(Report(u"Fresh"), u"fresh", u"f"), u"f");
    EXPECT_EQ(storeReads_, 5);
    // Read every two and a half minutes, the idle one outlives the others.
    for (int i = 0; i < 7; ++i) {
        server.Advance(150s);
        EXPECT_EQ(Cached(u"idle"), u"i") << i;
    }
    EXPECT_EQ(Cached(u"age"), u"<miss>");
    EXPECT_EQ(Cached(u"daily"), u"<miss>");
    EXPECT_EQ(Cached(u"kept"), u"k");
    server.Advance(6min);
    EXPECT_EQ(Cached(u"idle"), u"<miss>");
    EXPECT_EQ(Read(Report(u"default"), u"age", u"a2"), u"a2");
    EXPECT_EQ(Read(Report(u"default"), u"age", u"a3"), u"a2");
}

TEST_F(CacheClientTest, TwoProcessesShareACachedResult) {
    const CCachingMeta meta = Report(u"Kept");
    const pid_t child = ::fork();
    if (child == 0) {
        CoInitialize(nullptr);
        const bool stored = Read(meta, u"Caching/Report", u"first process") == u"first process";
        CoUninitialize();
        ::_exit(stored && storeReads_ == 1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read(meta, u"Caching/Report", u"second process"), u"first process");
    EXPECT_EQ(storeReads_, 0);
}

TEST_F(CacheClientTest, CachingOffNeverStartsTheServer) {
    for (const CCachingMeta& meta : {getCachingMeta(u"Caching", u"Switched", u"default"),
                                     getCachingMeta(u"Shop", u"Address", u"default"),
                                     getCachingMeta(u"Shop", u"NoSuchObject", u"default")}) {
        EXPECT_EQ(Read(meta, u"k", u"read"), u"read");
        EXPECT_EQ(Read(meta, u"k", u"read again"), u"read again");
    }
    EXPECT_EQ(storeReads_, 6);
    EXPECT_EQ(ServerPid(), 0);
    EXPECT_TRUE(Testing::Warnings().empty());
}

// A server that takes the connection and dies in the middle of the lookup, with no
// program registered to start again: the read goes to the store, a warning says why.
TEST_F(CacheClientTest, ServerDyingDuringACallGivesAWarningAndAStoreRead) {
    ASSERT_EQ(0, RunProgram("-UnregServer"));
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t server = ::fork();
    if (server == 0) {
        Platform::LocalServer fake;
        const bool listening = SUCCEEDED(fake.Listen(CLSID_Cache));
        ::write(ready[1], &listening, 1);
        Platform::LocalServer::Handlers handlers;
        handlers.request = [](Platform::LocalServer::ConnectionId, Platform::ByteView request,
                              Platform::Bytes*) -> HRESULT {
            ZORMemory::WireReader in(request);
            ZORMemory::CacheOp op{};
            if (!in.Op(&op) || op != ZORMemory::CacheOp::Connect) ::_exit(0);
            return S_OK;
        };
        fake.Run(handlers, 10000);
        ::_exit(0);
    }
    bool listening = false;
    ASSERT_EQ(1, ::read(ready[0], &listening, 1));
    ASSERT_TRUE(listening);
    EXPECT_EQ(Read(Report(u"Kept"), u"k", u"from the store"), u"from the store");
    EXPECT_EQ(storeReads_, 1);
    ::waitpid(server, nullptr, 0);
    ASSERT_EQ(Testing::Warnings().size(), 1u) << "one warning, and no store attempt after it";
    EXPECT_NE(Testing::Warnings()[0].find(u"Query result cache not used (Get)"),
              std::u16string::npos)
        << Platform::WideToUtf8(Testing::Warnings()[0]);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(CacheClientTest, ClearEmptiesTheServerOrFailsWith8962) {
    CQRC writer;
    writer.Put(u"k", u"v", CCacheRule());
    ASSERT_EQ(Cached(u"k"), u"v");
    CQRC().Clear();
    EXPECT_EQ(Cached(u"k"), u"<miss>");
    ZORMemory::CacheServerTesting::StopServer();
    ASSERT_EQ(0, RunProgram("-UnregServer"));
    const Testing::Thrown thrown = Testing::Catch([] { CQRC().Clear(); });
    EXPECT_EQ(thrown.number, 8962);
    EXPECT_EQ(thrown.description,
              Testing::Message(u"Failed to create ZORMemory object HRESULT(80040154)"));
    // The same trouble on a read is only a warning.
    EXPECT_EQ(Read(Report(u"Kept"), u"k", u"stored"), u"stored");
    ASSERT_EQ(Testing::Warnings().size(), 1u);
    EXPECT_NE(Testing::Warnings()[0].find(u"HRESULT(80040154)"), std::u16string::npos);
}

}  // namespace
}  // namespace Brenmoor::Strata
