// The out-of-process channel: activation of the test server, serialised calls,
// peers of other users, bad frames, and the proxy path of class creation.

#include "Platform/Com/LocalServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/testdata/TestServer.h"

using namespace Brenmoor::Platform;

namespace {

// Used as both user and group id by the two tests that need root, whose child processes give up
// root before they act as the other user.
constexpr uid_t kNobody = 65534;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Sends `text`; the reply as text, or "<hr>" with the failure.
std::string Ask(LocalServerClient& client, const std::string& text) {
    // A failure comes back as the decimal HRESULT in angle brackets, so callers tell success from
    // failure by the first character. The reply that came with a failure is dropped here; a test
    // that wants it uses Call itself.
    Bytes reply;
    HRESULT hr = client.Call(ToBytes(text), &reply);
    return SUCCEEDED(hr) ? ToText(reply) : "<" + std::to_string(hr) + ">";
}

void RegisterTestServer(const char* program) {
    ClassRegistration reg{CLSID_TestServer, u"TestServer Class", u"Brenmoor.TestServer", nullptr};
    // Widens byte by byte, one UTF-16 unit for each char, so the program path has to be plain
    // ASCII.
    std::u16string path(program, program + std::strlen(program));
    ASSERT_EQ(S_OK, RegisterLocalServer(reg, path.c_str()));
}

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("BRENMOOR_TEST_SERVER_IDLE_MS", "20000", 1); }

    // gtest makes a new fixture for each test, so this exists before SetUp runs and goes away
    // after the test body. Socket paths and the shared folder are made under it.
    Brenmoor::Testing::TestEnvironment env_;
};

// Ends the test server that `client` reaches, when one runs.
void StopServer(LocalServerClient& client) { Ask(client, "exit"); }

TEST_F(LocalServerTest, ClientStartsTheRegisteredServerWhichAnswersFromItsOwnProcess) {
    // Registration by the server program itself.
    pid_t child = ::fork();
    // execl returns only when it fails. _exit then ends the copy without running the test
    // program's exit handlers, and 127 fails the check on the status below.
    if (child == 0) {
        ::execl(BRENMOOR_TEST_SERVER, BRENMOOR_TEST_SERVER, "-RegServer", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    LocalServerClient client(CLSID_TestServer);
    // Constructing the client connects to nothing; this first Call finds no server, starts the
    // registered program and waits for it to answer.
    std::string pid = Ask(client, "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_NE(std::to_string(::getpid()), pid);
    EXPECT_EQ("hello", Ask(client, "echo:hello"));
    Bytes reply;
    // A failure the server itself returns still carries its reply. Call clears the reply only when
    // the connection broke or the frame was invalid.
    EXPECT_EQ(E_FAIL, client.Call(ToBytes("fail"), &reply));
    EXPECT_EQ("failed", ToText(reply));

    // A second client reaches the same server.
    LocalServerClient other(CLSID_TestServer);
    EXPECT_EQ(pid, Ask(other, "pid"));
    StopServer(client);
}

TEST_F(LocalServerTest, KilledServerIsStartedAgainOnTheNextCall) {
    RegisterTestServer(BRENMOOR_TEST_SERVER);
    LocalServerClient client(CLSID_TestServer);
    std::string first = Ask(client, "pid");
    // Also guards the stoi below, which needs a number and not a failure in brackets.
    ASSERT_NE('<', first.at(0));
    ASSERT_EQ(0, ::kill(std::stoi(first), SIGKILL));
    std::string endpoint;
    ASSERT_EQ(S_OK, LocalServerEndpoint(CLSID_TestServer, &endpoint));
    LocalServerClient probe(endpoint);  // starts nothing
    // Waits until the killed server's socket no longer takes connections. Should the probe still
    // reach it, its call breaks, it remembers that process as gone and waits for it to go, and
    // only then reports that nothing answers.
    ASSERT_TRUE(Brenmoor::Testing::WaitUntil(
        [&] { return Ask(probe, "pid") == "<" + std::to_string(CO_E_SERVER_EXEC_FAILURE) + ">"; }));

    // This client still holds its connection to the killed server. The send on it fails, so Call
    // drops it and makes its second and last attempt, which finds nothing answering and starts a
    // new server.
    std::string second = Ask(client, "pid");
    ASSERT_NE('<', second.at(0));
    EXPECT_NE(first, second);
    StopServer(client);
}

// A server that dies during a call leaves its listening socket answering until the
// kernel has torn it down: the retry must wait for it to go, not call it again.
TEST_F(LocalServerTest, ACallAfterTheServerDiedWaitsUntilThatServerIsGone) {
    RegisterTestServer(BRENMOOR_TEST_SERVER);
    std::string endpoint;
    ASSERT_EQ(S_OK, LocalServerEndpoint(CLSID_TestServer, &endpoint));
    // Tells the parent when the child is listening. A client that called earlier would find
    // nothing at the endpoint and start the real server instead.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t dying = ::fork();
    if (dying == 0) {
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, endpoint.c_str());
        // Nobody accepts the connections of the second call, so they stay queued even after the
        // client closes them. With pauses of 2, 4, 8, 16, 32, 64 and 100 ms it connects at about
        // 0, 2, 6, 14, 30, 62, 126 and 226 ms: eight times before the child ends at 300 ms, which
        // the backlog of 8 can hold.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0)
            ::_exit(1);
        ssize_t ignored = ::write(ready[1], "x", 1);
        int call = ::accept(listener, nullptr, nullptr);
        // Room for the whole frame: a length of 4 bytes and the 3 bytes of "pid", 7 in all.
        BYTE request[16];
        ignored = ::recv(call, request, sizeof request, 0);
        (void)ignored;
        ::close(call);         // gone in the middle of the call...
        ::usleep(300 * 1000);  // ...while its socket still takes connections
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    LocalServerClient client(CLSID_TestServer);
    Bytes reply;
    // The send succeeded and the connection broke while waiting for the reply. Call does not
    // repeat such a request, because the server may already have carried it out.
    EXPECT_EQ(RPC_E_SERVER_DIED, client.Call(ToBytes("pid"), &reply)) << "the call in flight";
    // Until the child exits, each new connection leads to the process remembered as gone and is
    // closed unused. Once the socket refuses, the client starts the registered server at once, as
    // it has started none before in this call.
    std::string pid = Ask(client, "pid");
    EXPECT_NE('<', pid.at(0)) << "the retry reached a new server: " << pid;
    EXPECT_NE(std::to_string(dying), pid);
    int status = 0;
    ::waitpid(dying, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);
    StopServer(client);
}

// A server that is dying still holds the endpoint's lock for a moment after its socket
// stopped answering: the server started then steps aside, and one started later serves.
TEST_F(LocalServerTest, AServerStartedWhileADyingOneHeldTheEndpointIsStartedAgain) {
    RegisterTestServer(BRENMOOR_TEST_SERVER);
    std::string endpoint;
    ASSERT_EQ(S_OK, LocalServerEndpoint(CLSID_TestServer, &endpoint));
    Brenmoor::Testing::Pipe<> ready;
    const pid_t dying = Brenmoor::Testing::Spawn([&] {
        // The child holds only the lock and opens no socket, so the client sees that nothing
        // answers and starts a server straight away.
        FileLock lock(endpoint + ".lock");
        if (!lock.TryLock(FileLock::Mode::Exclusive)) return 1;
        ready.Send('r');
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its last moment
        return 0;
    });
    ASSERT_EQ('r', ready.Receive(10000));
    LocalServerClient client(CLSID_TestServer);
    // The lock is free after about 300 ms, but the first server has stepped aside by then. The
    // client starts another one 1000 ms after the first, and that one answers this call.
    const std::string pid = Ask(client, "pid");
    EXPECT_NE('<', pid.at(0)) << pid;
    // The child returns 1 if it could not take the lock, in which case the test would have shown
    // nothing.
    EXPECT_EQ(0, Brenmoor::Testing::WaitChild(dying));
    StopServer(client);
}

TEST_F(LocalServerTest, ActivationFailuresAreReported) {
    Bytes reply;
    // Must come before the first registration in this test. The missing key is reported at once,
    // without using up the 200 ms.
    LocalServerClient unregistered(CLSID_TestServer, 200);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, unregistered.Call(ToBytes("pid"), &reply));

    // Each registration here replaces the one before, as all three clients ask for the same class.
    RegisterTestServer((env_ / "no-such-program").c_str());
    LocalServerClient missing(CLSID_TestServer, 200);
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, missing.Call(ToBytes("pid"), &reply));

    RegisterTestServer("/bin/true");  // starts, never answers
    LocalServerClient silent(CLSID_TestServer, 200);
    // The pauses add up to 2 + 4 + 8 + 16 + 32 + 64 + 100 = 226 ms before the 200 ms deadline is
    // seen to have passed. That is less than the 1000 ms before a restart, so the program is
    // started just once.
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, silent.Call(ToBytes("pid"), &reply));
}

TEST_F(LocalServerTest, ServerHandlesOneCallAtATimeFromManyClientProcesses) {
    RegisterTestServer(BRENMOOR_TEST_SERVER);
    LocalServerClient client(CLSID_TestServer);
    // Brings the server up before the fork, so that the children find one running and do not race
    // to start it.
    ASSERT_NE('<', Ask(client, "pid").at(0));
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            // Each child opens its own connection. Using the inherited client would mix the frames
            // of several processes on one stream.
            LocalServerClient own(CLSID_TestServer);
            bool ok = true;
            for (int j = 0; j < 5; ++j) ok = ok && Ask(own, "slow") == "ok";
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    StopServer(client);
}

// A server of our own on a thread, at an explicit path, answering with the request;
// "meet" answers "together" when another "meet" is handled at the same time, else
// "alone" after 5 s.
class ThreadServer {
public:
    // Listens already in the constructor, so a test can check listened() and clients can connect
    // before Start; their calls wait until the server runs. The handler captures this, so the
    // object has to stay where it is.
    explicit ThreadServer(const std::string& path, unsigned threads = 1) : server_(threads) {
        listened_ = server_.ListenAt(path);
        handlers_.request = [this](LocalServer::ConnectionId, ByteView request, Bytes* reply) {
            // Counted before the reply is written, so a client that has its answer finds its call
            // in calls(). Atomic because the handler runs on the server's threads while the test
            // reads the count.
            ++calls_;
            std::string text(request.begin(), request.end());
            if (text == "meet") text = Meet() ? "together" : "alone";
            reply->assign(text.begin(), text.end());
            return S_OK;
        };
    }
    // The thread uses server_, handlers_ and the members Meet needs, so it has to end before they
    // are destroyed. Destroying a joinable std::thread would also end the whole program.
    ~ThreadServer() { Halt(); }
    HRESULT listened() const { return listened_; }
    void Start() {
        // thread_ must not be running here: assigning to a joinable std::thread terminates the
        // program. Halt makes it assignable again.
        thread_ = std::thread([this] { server_.Run(handlers_, INFINITE); });
    }
    // Ends the Run, gives the endpoint up and serves the connections there are for
    // `milliseconds` more.
    void RevokeAndServeFor(DWORD milliseconds) {
        // Joins the thread first, so that Revoke does not run beside Run and thread_ can take the
        // new thread.
        Halt();
        server_.Revoke();
        thread_ = std::thread([this, milliseconds] { server_.RunFor(handlers_, milliseconds); });
    }
    int calls() const { return calls_; }

private:
    void Halt() {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }
    bool Meet() {
        // The first caller waits with the mutex released; the second raises the count to 2, wakes
        // it and passes its own check at once. The count never goes down, so a ThreadServer is
        // good for one meeting: a third "meet" would not wait.
        std::unique_lock lock(mutex_);
        ++meeting_;
        met_.notify_all();
        return met_.wait_for(lock, Brenmoor::Testing::kPatience, [&] { return meeting_ >= 2; });
    }

    LocalServer server_;
    LocalServer::Handlers handlers_;
    std::thread thread_;
    std::atomic<int> calls_{0};
    HRESULT listened_ = E_FAIL;
    std::mutex mutex_;
    std::condition_variable met_;
    int meeting_ = 0;
};

TEST_F(LocalServerTest, ServerOnSeveralThreadsHandlesConnectionsAtOnce) {
    const std::string path = (env_ / "s.sock").string();
    // With a single thread the second "meet" would be handled only after the first had given up,
    // and the first would answer "alone".
    ThreadServer server(path, 4);
    ASSERT_EQ(S_OK, server.listened());
    server.Start();
    std::string first;
    std::thread other([&] {
        LocalServerClient client(path);
        first = Ask(client, "meet");
    });
    LocalServerClient client(path);
    EXPECT_EQ("together", Ask(client, "meet"));
    // The join comes before the read of first, which the other thread writes.
    other.join();
    EXPECT_EQ("together", first);
}

TEST_F(LocalServerTest, ARevokedServerKeepsItsClientsWhileANewOneTakesTheEndpoint) {
    const std::string path = (env_ / "s.sock").string();
    auto old = std::make_unique<ThreadServer>(path);
    ASSERT_EQ(S_OK, old->listened());
    old->Start();
    LocalServerClient early(path);
    // A client connects on its first call, so this call is needed to have a connection open before
    // the endpoint is given up.
    ASSERT_EQ("one", Ask(early, "one"));
    old->RevokeAndServeFor(10000);
    EXPECT_FALSE(std::filesystem::exists(path));

    ThreadServer next(path);
    ASSERT_EQ(S_OK, next.listened());
    next.Start();
    LocalServerClient late(path);
    EXPECT_EQ("two", Ask(late, "two"));
    EXPECT_EQ("three", Ask(early, "three")) << "the connected client stays with the old server";
    // "one" and "three"; "two" went to the new server.
    EXPECT_EQ(2, old->calls());
    old.reset();
    EXPECT_TRUE(std::filesystem::exists(path)) << "the old server left the new one's socket alone";
    EXPECT_EQ("four", Ask(late, "four"));
    EXPECT_EQ(2, next.calls());
}

TEST_F(LocalServerTest, OneServerPerEndpointAndStaleSocketsAreReplaced) {
    const std::string path = (env_ / "s.sock").string();
    {
        // A socket file left by a server that died.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // bind creates the socket file and close leaves it behind. Connecting to it is refused,
        // yet a plain bind to the same path would fail because the file exists.
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(fd);
    }
    ThreadServer first(path);
    ASSERT_EQ(S_OK, first.listened());
    LocalServer second;
    // The first server listens but does not run yet: holding the endpoint is enough to turn a
    // second one away, even within one process.
    EXPECT_EQ(RPC_E_CALL_REJECTED, second.ListenAt(path));
    first.Start();
    LocalServerClient client(path);
    EXPECT_EQ("ping", Ask(client, "ping"));
}

TEST_F(LocalServerTest, OversizedFramesAreRefused) {
    const std::string path = (env_ / "s.sock").string();
    ThreadServer server(path);
    ASSERT_EQ(S_OK, server.listened());
    server.Start();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // A length field of 0xFFFFFFFF, which announces 4294967295 bytes, followed by a single byte of
    // body.
    const BYTE huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 'x'};
    ASSERT_EQ(5, ::send(fd, huge, sizeof huge, MSG_NOSIGNAL));
    BYTE byte;
    EXPECT_EQ(0, ::recv(fd, &byte, 1, 0));  // closed without a reply
    ::close(fd);
    EXPECT_EQ(0, server.calls());

    LocalServerClient client(path);
    EXPECT_EQ("still here", Ask(client, "still here"));
}

TEST_F(LocalServerTest, PeerUserCheck) {
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    // Both ends were made by this process, so the peer's user is its own. The next check uses a
    // different id and has to fail for root too.
    EXPECT_TRUE(PeerHasUser(pair[0], ::geteuid()));
    EXPECT_FALSE(PeerHasUser(pair[0], ::geteuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);
}

// A folder that another user may enter, for the tests across users.
std::string SharedFolder(const Brenmoor::Testing::TestEnvironment& env, uid_t owner) {
    std::filesystem::path folder = env / "shared";
    std::filesystem::create_directories(folder);
    ::chmod(env.dir().path().c_str(), 0755);
    // The server's own (its lock file is judged as every file of its own is), and open
    // to the other user's connection through the socket's mode alone.
    if (::chown(folder.c_str(), owner, owner) != 0) ADD_FAILURE() << "chown " << folder;
    ::chmod(folder.c_str(), 0755);
    return folder.string();
}

TEST_F(LocalServerTest, ServerDropsAClientOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const std::string path = SharedFolder(env_, 0) + "/s.sock";
    // Listening before the fork lets the child connect at once; its request waits in the socket
    // until Start.
    ThreadServer server(path);
    ASSERT_EQ(S_OK, server.listened());
    ::chmod(path.c_str(), 0666);  // even when the socket's mode would let it in
    pid_t child = ::fork();       // before any thread of this test runs
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group. The exit codes 2 and 3 mark a failed setup, 1 a reply that should not have
        // come.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        // A raw client: ours would refuse the root server itself before sending.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // The length 6 in little-endian order, then the six letters of the body.
        const BYTE request[] = {6, 0, 0, 0, 's', 'e', 'c', 'r', 'e', 't'};
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        BYTE byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 1);  // closed (or reset) without a reply
    }
    server.Start();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, server.calls());
}

TEST_F(LocalServerTest, ClientRefusesAServerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    // The folder belongs to the other user, as the child has to create the socket in it after
    // giving up root.
    const std::string path = SharedFolder(env_, kNobody) + "/s.sock";
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        LocalServer server;
        if (FAILED(server.ListenAt(path))) ::_exit(3);
        LocalServer::Handlers handlers;
        handlers.request = [](LocalServer::ConnectionId, ByteView, Bytes* reply) {
            *reply = ToBytes("planted");
            return S_OK;
        };
        server.Run(handlers, 10000);
        ::_exit(0);
    }
    ASSERT_TRUE(Brenmoor::Testing::WaitUntil([&] { return std::filesystem::exists(path); }));
    LocalServerClient client(path);
    Bytes reply;
    // The connection itself may succeed, but the client compares the peer's user with its own
    // before it sends anything, and closes the connection when they differ.
    EXPECT_EQ(E_ACCESSDENIED, client.Call(ToBytes("pid"), &reply));
    EXPECT_TRUE(reply.empty());
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

TEST_F(LocalServerTest, EndpointFolderMustBePrivate) {
    std::string path;
    ASSERT_EQ(S_OK, LocalServerEndpoint(CLSID_TestServer, &path));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ::chmod(folder.c_str(), 0777);
    // The folder exists by now, so this shows that its mode is checked on later calls too and not
    // just when it is made.
    EXPECT_EQ(E_ACCESSDENIED, LocalServerEndpoint(CLSID_TestServer, &path));
    LocalServer server;
    EXPECT_EQ(E_ACCESSDENIED, server.Listen(CLSID_TestServer));
}

// The test server's interface as a client library would declare it, and its proxy.
struct ITestServer : IUnknown {
    virtual HRESULT Pid(LONG* pid) = 0;

protected:
    // Protected and not virtual, so nobody can delete an object through the interface; its
    // lifetime goes through Release.
    ~ITestServer() = default;
};
// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6A21}
constexpr IID IID_ITestServer = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0x21}};

}  // namespace

BRENMOOR_INTERFACE(ITestServer, IUnknown, IID_ITestServer);

namespace {

class TestServerProxy final : public ComObject<TestServerProxy, ITestServer> {
public:
    HRESULT Pid(LONG* pid) override {
        Bytes reply;
        HRESULT hr = client_.Call(ToBytes("pid"), &reply);
        // *pid is written only on success and keeps its old value otherwise.
        if (SUCCEEDED(hr)) *pid = std::stoi(ToText(reply));
        return hr;
    }

private:
    // Each proxy has its own connection. Creating the proxy starts no server; the first Pid call
    // does.
    LocalServerClient client_{CLSID_TestServer};
};

TEST_F(LocalServerTest, CreationInTheLocalServerContextHandsBackTheRegisteredProxy) {
    RegisterTestServer(BRENMOOR_TEST_SERVER);
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, ClassFactory<TestServerProxy>::Get(IID_IClassFactory,
                                                       factory.ReleaseAndGetVoidAddress()));
    DWORD cookie = 0;
    // Registers the proxy's factory in this process under the local-server context, so creating
    // the class there yields a proxy object and not the server's own.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_TestServer, factory.Get(), CLSCTX_LOCAL_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    ComPtr<ITestServer> server;
    ASSERT_EQ(S_OK, server.CreateInstance(CLSID_TestServer, CLSCTX_ALL));
    LONG pid = 0;
    ASSERT_EQ(S_OK, server->Pid(&pid));
    EXPECT_NE(static_cast<LONG>(::getpid()), pid);
    ::kill(pid, SIGTERM);

    ASSERT_EQ(S_OK, CoRevokeClassObject(cookie));
    // The server program is still registered for the class, but without a proxy factory there is
    // nothing to give the caller the interface.
    EXPECT_EQ(E_NOINTERFACE, server.CreateInstance(CLSID_TestServer, CLSCTX_LOCAL_SERVER));
    CoUninitialize();
}

}  // namespace
