/*
 * Runs the internet functions end to end against a test host on the local machine and checks what
 * goes out, what comes back and which error number each failure leaves. Most tests go through one
 * helper that opens a session, connection and request, sends, drains the reply into a plain record
 * and closes the session. The host is steered over the same HTTP path: one target sets how it
 * misbehaves next, another returns the requests it has seen. A setting or fault therefore has to
 * be in place before the request it is meant to affect, and stays until it is replaced.
 */
#include "Platform/Net/Internet.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// The fields fill in the order of the calls, so a failure leaves the later ones at zero: when
// sending fails, status stays 0 and body empty. When a read fails, status is set and body keeps
// the bytes read before the failure.
struct Reply {
    DWORD error = 0;  // the failing call's last error, 0 when every call succeeded
    DWORD status = 0;
    DWORD lengthError = 0;  // of the Content-Length query as a number
    DWORD length = 0;
    std::string body;
};

class InternetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(host_.port(), 0); }

    // InternetOpen reads the settings, so a value written here reaches only sessions opened
    // afterwards. Call opens a new session each time and so picks it up.
    static void SetSetting(const char16_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5", 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(key);
    }

    // One request the way the synchronisation transfer makes it.
    Reply Call(const std::string& verb, const std::string& object, const std::string& body = "",
               DWORD flags = INTERNET_FLAG_RELOAD, int port = 0) {
        // Only the first failure is kept: once error is set, the later steps are skipped.
        // GetLastError is read directly after the failing call, because the next internet call,
        // even the closing one, may overwrite it.
        Reply r;
        HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET connection = InternetConnectA(session, "127.0.0.1", port ? port : host_.port(),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET request = HttpOpenRequestA(connection, verb.c_str(), object.c_str(), "HTTP/1.0",
                                             nullptr, nullptr, flags, 0);
        if (request == nullptr) r.error = GetLastError();
        // The body goes by pointer and size, so NUL bytes in it survive. An empty one is passed as
        // null with length 0. The const_cast only satisfies the LPVOID parameter; this function
        // copies the body.
        if (!r.error && !HttpSendRequestA(request, nullptr, 0,
                                          body.empty() ? nullptr : const_cast<char*>(body.data()),
                                          static_cast<DWORD>(body.size()))) {
            r.error = GetLastError();
        }
        if (!r.error) ReadReply(request, r);
        // Closing the session also closes the connection and the request made through it, so this
        // one call is enough on success and on failure.
        InternetCloseHandle(session);
        return r;
    }

    // Expects a request whose headers have arrived. A missing or unusable Content-Length goes to
    // lengthError, not error, and the body is read regardless.
    static void ReadReply(HINTERNET request, Reply& r) {
        DWORD size = sizeof r.status;
        EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                   &r.status, &size, nullptr));
        // The query also writes to size, so it is set again before it serves as the buffer size
        // for the next one.
        size = sizeof r.length;
        if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &r.length,
                            &size, nullptr)) {
            r.lengthError = GetLastError();
        }
        char chunk[4096];
        // The append sits in the loop's step, so it runs only after a read that succeeded with n
        // above 0. A body of 10000 bytes takes reads of 4096, 4096 and 1808, then one of 0 that
        // ends the loop.
        for (DWORD n = 0;; r.body.append(chunk, n)) {
            if (!InternetReadFile(request, chunk, sizeof chunk, &n)) {
                r.error = GetLastError();
                return;
            }
            if (n == 0) return;
        }
    }

    // The fault is set by an ordinary request with its own session, so it is also subject to the
    // time-out currently set. A failed assertion leaves only this helper; the calling test goes
    // on, marked as failed.
    void Fault(const std::string& query) {
        ASSERT_EQ(Call("GET", "_host/fault?" + query).status, 200u);
    }
    std::string Requests() { return Call("GET", "_host/requests").body; }

    // Members are built in this order and destroyed in reverse, so the environment exists before
    // the host starts and outlives it.
    Testing::TestEnvironment env_;
    Testing::TestHostProcess host_;
};

TEST_F(InternetTest, SyncCommandGoesOutAsWrittenAndItsPackageComesBack) {
    std::string object =
        "sync/"
        "server.asp?command=RemoteLoad&model=M&object=Customer&collection=1&deep=1&xpath=[@ID=5][@"
        "Revision=3]"
        "&date=20050302";
    Reply r = Call("GET", object);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 200u);
    // Checked before the length is compared, since a failed query would leave length at 0.
    ASSERT_EQ(r.lengthError, 0u);
    EXPECT_EQ(r.length, r.body.size());
    ASSERT_GE(r.body.size(), 32u);
    EXPECT_EQ(r.body.substr(0, 4), "\xF2\xE9\x44\x53");
    Reply head = Call("HEAD", object);
    EXPECT_EQ(head.error, 0u);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.length, r.length);
    EXPECT_EQ(head.body, "");
    std::string seen = Requests();
    EXPECT_NE(seen.find("GET /" + object + " HTTP/1.0\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("HEAD /" + object + " HTTP/1.0\r\n"), std::string::npos);
    EXPECT_NE(seen.find("User-Agent: agent\r\n"), std::string::npos);
    for (const char* added : {"Accept:", "Content-Type:", "Expect:"})
        EXPECT_EQ(seen.find(added), std::string::npos) << added;
}

TEST_F(InternetTest, BinaryPostIsSentExactlyWithNoAddedHeaders) {
    // The explicit 9 is needed because the third byte is NUL: built from the literal alone, the
    // string would stop after "PK". The same 9 is expected in Content-Length below.
    std::string body("PK\0\x01\xFF\r\n&=", 9);
    Reply r = Call("POST", "sync/server.asp?command=RemoteSave&model=M", body);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 200u);
    std::string seen = Requests();
    EXPECT_NE(seen.find("POST /sync/server.asp?command=RemoteSave&model=M HTTP/1.0\r\n"),
              std::string::npos);
    EXPECT_NE(seen.find("Content-Length: 9\r\n"), std::string::npos);
    EXPECT_EQ(seen.find("Content-Type:"), std::string::npos);
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
    EXPECT_EQ(seen.substr(seen.size() - body.size()), body);
}

TEST_F(InternetTest, FaultyRepliesEndAsDecided) {
    InternetSetOptionA(nullptr, 0, nullptr, 0);  // a bad handle is refused, not followed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    const std::string fixture = "sync/server.asp?command=RemoteData";
    // Fetched before any fault is set, so its size is the yardstick for the table. Halves round
    // down: a body of 1001 bytes would give 500.
    const std::string full = Call("GET", fixture).body;
    const DWORD none = 0, missing = ERROR_HTTP_HEADER_NOT_FOUND,
                notNumber = ERROR_HTTP_INVALID_QUERY_REQUEST;
    // The host holds a stalled or silent reply until the next fault: only the receive
    // time-out ends those (kept short for the test's sake); the others have the default.
    constexpr DWORD kDefault = 60000, kShort = 3000;
    // A row pairs a fault with the whole expected outcome. The 404 row has no error, because any
    // status counts as a successful send. In the silent row sending itself fails, so ReadReply
    // never runs and status, lengthError and body keep their initial values.
    struct Case {
        const char* fault;
        DWORD error, status, lengthError;
        size_t bodySize;
        DWORD receiveTimeout;
    } cases[] = {
        {"mode=status&status=404", none, 404, none, 9, kDefault},
        {"mode=nolength", none, 200, missing, full.size(), kDefault},   // read to the end
        {"mode=overlong", none, 200, none, full.size() / 2, kDefault},  // never more than announced
        {"mode=hugelength", ERROR_INTERNET_CONNECTION_ABORTED, 200, notNumber, full.size(),
         kDefault},
        {"mode=cut", ERROR_INTERNET_CONNECTION_ABORTED, 200, none, full.size() / 2, kDefault},
        {"mode=stall", ERROR_INTERNET_TIMEOUT, 200, none, full.size() / 2, kShort},
        {"mode=silent", ERROR_INTERNET_TIMEOUT, 0, none, 0, kShort},
    };
    for (const Case& c : cases) {
        // Written before Fault and Call, as both open sessions that read it. Each row sets its own
        // value, so the short time-out does not leak into a row with the default.
        SetSetting(u"InternetReceiveTimeout", c.receiveTimeout);
        Fault(c.fault);
        Reply r = Call("GET", fixture);
        EXPECT_EQ(r.error, c.error) << c.fault;
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_EQ(r.lengthError, c.lengthError) << c.fault;
        EXPECT_EQ(r.body.size(), c.bodySize) << c.fault;
        Fault("mode=none");
    }
}

TEST_F(InternetTest, TransportFailuresCarryTheirNumberAndText) {
    // The inner host lives just long enough to yield a port number. It is destroyed at the end of
    // the block, so the request below goes to a port whose host is gone.
    int closed = 0;
    {
        Testing::TestHostProcess gone;
        closed = gone.port();
    }
    Reply r = Call("GET", "x", "", INTERNET_FLAG_RELOAD, closed);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(SystemMessage(r.error),
              u"A connection with the server could not be established.\r\n");
    // The line break in the target makes HttpOpenRequestA refuse it, so Call records the error and
    // sends nothing.
    EXPECT_EQ(Call("GET", "bad\r\nInjected: 1").error,
              static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
    HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    EXPECT_EQ(InternetOpenUrlA(session, "file:///etc/passwd", nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
    InternetCloseHandle(session);
}

TEST_F(InternetTest, RedirectsAreFollowedForGetOnlyAndLoopsEnd) {
    // The %3F and %3D stand for "?" and "=", which keeps the target's own query inside the value
    // of "to". Finding the target's content in the body shows that the redirect was followed, not
    // merely reported.
    Reply followed = Call("GET", "_host/redirect?to=/sync/server.asp%3Fcommand%3DRemoteData");
    EXPECT_EQ(followed.status, 200u);
    EXPECT_NE(followed.body.find("HasData"), std::string::npos);
    EXPECT_EQ(Call("POST", "_host/redirect?to=/x", "a").status, 302u);
    EXPECT_EQ(Call("GET", "_host/loop").error, static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
}

// The callback is a plain function pointer and cannot capture, so it shares state with the test
// through these globals. It runs on the thread making the call, so they need no lock here.
HINTERNET g_cancelTarget = nullptr;
DWORD g_progress = 0;

// The information is a DWORD only for this status, so the others must return before the pointer is
// read.
void CancelOnData(HINTERNET handle, DWORD_PTR, DWORD status, LPVOID info, DWORD) {
    if (status != INTERNET_STATUS_RESPONSE_RECEIVED) return;
    g_progress = *static_cast<DWORD*>(info);
    if (g_progress > 100000 && g_cancelTarget == handle) InternetCloseHandle(handle);
}

TEST_F(InternetTest, StatusCallbackReportsProgressAndCancels) {
    HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    // Set before the URLs are opened, because a handle takes the callback of the one it is created
    // from.
    InternetSetStatusCallback(session, CancelOnData);
    std::string base = "http://127.0.0.1:" + std::to_string(host_.port());

    HINTERNET paced = InternetOpenUrlA(
        session, (base + "/_host/pieces?sizes=600,400&delay=50").c_str(), nullptr, 0, 0, 1);
    ASSERT_NE(paced, nullptr);
    Reply r;
    ReadReply(paced, r);
    EXPECT_EQ(r.body.size(), 1000u);
    // The callback reports a running total, not the size of the latest piece: 600 + 400 gives
    // 1000, where a per-piece count would end at 400 or less.
    EXPECT_EQ(g_progress, 1000u);

    // The global is assigned only once the call returns, so callbacks during the opening still see
    // null and do not cancel. The close comes while ReadReply is reading, on the first report
    // above 100000 bytes.
    g_cancelTarget =
        InternetOpenUrlA(session, (base + "/_host/bytes?n=50000000").c_str(), nullptr, 0, 0, 1);
    ASSERT_NE(g_cancelTarget, nullptr);
    Reply cancelled;
    ReadReply(g_cancelTarget, cancelled);
    EXPECT_EQ(cancelled.error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_LT(cancelled.body.size(), 50000000u);
    EXPECT_FALSE(InternetCloseHandle(g_cancelTarget));  // gone already
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    InternetCloseHandle(session);
}

TEST_F(InternetTest, OneCookieStoreForTheWholeProcess) {
    Fault("mode=cookie&cookie=session=abc123");
    EXPECT_EQ(Call("GET", "sync/server.asp?command=RemoteData").status, 200u);
    Fault("mode=none");
    EXPECT_EQ(Call("GET", "_host/echo").body, "session=abc123");  // a new session sends it
}

TEST(InternetTls, CertificatesAreVerifiedAgainstTheConfiguredAuthorities) {
    Testing::TestEnvironment env;
    Testing::TestHostProcess host(true);
    ASSERT_NE(host.port(), 0);
    std::string url =
        "https://127.0.0.1:" + std::to_string(host.port()) + "/sync/server.asp?command=RemoteData";
    // Opens a new session per call, so the second use below sees the authority file written in
    // between. The error is saved before the session is closed, and 0 stands for success.
    auto open = [&] {
        HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, 0, 0);
        DWORD error = request ? 0 : GetLastError();
        InternetCloseHandle(session);
        return error;
    };
    EXPECT_EQ(open(), static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5", 0, nullptr, 0,
                    KEY_WRITE, nullptr, &key, nullptr);
    std::u16string ca = Utf8ToWide(Testing::TestHostProcess::Folder() + "/tls/cert.pem");
    // The size is in bytes and includes the terminating NUL: a path of 20 UTF-16 units is stored
    // as 42 bytes.
    RegSetValueExW(key, u"InternetCertificateAuthorities", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(ca.c_str()),
                   static_cast<DWORD>((ca.size() + 1) * 2));
    RegCloseKey(key);
    EXPECT_EQ(open(), 0u);
}

TEST(DialUp, TheDiallingLibrariesAreAbsent) {
    for (const char* name : {"RASAPI32.DLL", "RASDLG.DLL"}) {
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    HMODULE internet = LoadLibraryA("WININET.DLL");
    // Passes if the library is absent or merely lacks the dialling function; the null test comes
    // first so that no lookup is made on a null module.
    EXPECT_TRUE(internet == nullptr || GetProcAddress(internet, "InternetDial") == nullptr);
    DWORD flags = 0;
    EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
}

}  // namespace
}  // namespace Brenmoor::Platform
