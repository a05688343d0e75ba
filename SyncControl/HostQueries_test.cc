// The control's queries to the chain's host: what reaches the host, what the replies
// make of the results, and the replies the control must not trust.
#include "SyncControl/QueriesTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using QueriesTest = QueriesFixture;

// AuthenticateUserOnServer uses this check to decide whether a password may go over plain HTTP, so
// the names that must fail matter most. 127.0.0.1.example begins like a loopback address but is an
// ordinary host name, and an empty name does not count as loopback.
TEST(HostRequests, LoopbackHostsAreKnownByName) {
    for (const char16_t* host : {u"127.0.0.1", u"127.1.2.3", u"LOCALHOST", u"::1", u"[::1]"})
        EXPECT_TRUE(IsLoopbackHost(host)) << U8(host);
    for (const char16_t* host :
         {u"", u"shop.example", u"127.0.0.1.example", u"10.0.0.1", u"localhost.example"})
        EXPECT_FALSE(IsLoopbackHost(host)) << U8(host);
}

// Follows a successful guest login from the request through the stored record to the log, and
// expects no event on the way.
TEST_F(QueriesTest, GuestLoginSendsThePostcodeFormEncodedAndStoresItWithItsSpace) {
    Ready();
    EXPECT_EQ(Result(u"AuthenticateGuestOnServer", {Value(u"AB1 2CD")}),
              "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    EXPECT_TRUE(Has(Requests(), "GET /login.asp?postcode=AB1+2CD&Action=LoginGuest HTTP/1.1"))
        << Requests();
    // The request carried the space as a plus sign; the record must still hold "AB1 2CD".
    EXPECT_EQ(StoredPostcodeRecord(345), "12 6 AB1 2CD");
    EXPECT_TRUE(recorder_->Events().empty()) << ::testing::PrintToString(recorder_->Events());
    const std::string log = LogText();
    EXPECT_TRUE(Has(log,
                    "AuthenticateGuestOnServer: Sending Guest Authentication request to "
                    "[127.0.0.1]"));
    EXPECT_TRUE(Has(log, "IsOnline: IsOnline Check value True")) << log;
}

// A postcode that no store serves is an answer and not a failure, so the test expects empty text,
// no record and no event.
TEST_F(QueriesTest, GuestLoginWithNoStoreReturnsEmptyAndStoresNothing) {
    Ready();
    EXPECT_EQ(Result(u"AuthenticateGuestOnServer", {Value(u"ZZ9")}), "");
    EXPECT_EQ(StoredPostcodeRecord(0), "none");
    EXPECT_TRUE(recorder_->Events().empty()) << ::testing::PrintToString(recorder_->Events());
}

// Typed values are one value each whatever they hold; the password stays out of the log.
TEST_F(QueriesTest, UserLoginSendsEachTypedValueAsOneValue) {
    Ready();
    EXPECT_EQ(Result(u"AuthenticateUserOnServer",
                     {Value(u"a&b=c"), Value(u"p w=&#\u00e9"), Value(false)}),
              "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
    // Each reserved character must arrive escaped: & as %26, = as %3D and # as %23. The é is sent
    // as its two UTF-8 bytes, %C3%A9, and the space as a plus sign. An unescaped & in "a&b=c"
    // would have split the login name into two parameters.
    EXPECT_TRUE(Has(Requests(),
                    "GET /login.asp?loginid=a%26b%3Dc&password=p+w%3D%26%23%C3%A9"
                    "&Action=LoginUser HTTP/1.1"))
        << Requests();
    EXPECT_FALSE(Has(LogText(), "p w="));
}

TEST_F(QueriesTest, SecureUserLoginGoesToHttpsOnTheSecurePort) {
    // A second host process that speaks TLS, beside the fixture's plain one; the test cannot go on
    // without its port.
    Brenmoor::Testing::TestHostProcess tls(true);
    ASSERT_GT(tls.port(), 0);
    // Names the test host's own certificate as a certificate authority, so that the control can
    // accept the TLS connection.
    FileRegManager::Testing::ImportRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"InternetCertificateAuthorities\"=\"" +
        RegText(Brenmoor::Testing::TestHostProcess::Folder() + "/tls/cert.pem") + "\"\n");
    Ready("\"HostPortSecure\"=\"" + std::to_string(tls.port()) + "\"\n");
    EXPECT_EQ(Result(u"AuthenticateUserOnServer", {Value(u"alice"), Value(u"pw"), Value(true)}),
              "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
    // Guards against a login that succeeds but also, or first, sends the password in clear.
    EXPECT_FALSE(Has(Requests(), "LoginUser"));  // nothing went to the plain port
}

TEST_F(QueriesTest, RemoteDataEncodesEveryValueAndReadsHasData) {
    Ready();
    EXPECT_EQ(Result(u"HasRemoteData",
                     {Value(u"Store/Products"), Value(u"[@Name='A&B #1']"), Value(false)}),
              "True");
    // Characters that would end or split the value are escaped (& as %26, # as %23, the space as
    // %20), while the slash, brackets, @, = and quotes of the XPath go out as they are. Collection
    // is sent as 0 for False.
    EXPECT_TRUE(Has(Requests(),
                    "GET /sync/server.asp?command=RemoteData&Model=Server&Object=Store/Products"
                    "&XPath=[@Name='A%26B%20%231']&Collection=0 HTTP/1.1"))
        << Requests();
    EXPECT_EQ(Result(u"UpdateServerLastAddressID", {Value(u"mixed"), Value(LONG{7})}), "True");
    EXPECT_TRUE(recorder_->Events().empty()) << ::testing::PrintToString(recorder_->Events());
}

// Runs one control through a table of replies, where the first argument of each call selects what
// the host answers. Refusals give an empty or False result with no event; malformed replies give
// the same result with exactly one Error event.
TEST_F(QueriesTest, RepliesTheControlCannotUseRaiseErrorAndReturnNothing) {
    const std::string connect = "Failed to connect to server.", invalid = "Invalid server response";
    struct Case {
        const char* name;
        const char16_t* member;
        std::vector<Value> args;
        std::string result;  // the member's result
        std::string event;   // the Error event, or "" for none
    } cases[] = {
        {"not XML",
         u"AuthenticateUserOnServer",
         {Value(u"notxml"), Value(u""), Value(false)},
         "",
         ErrorEvent(kFailedToConnect, "AuthenticateUserOnServer", connect)},
        {"no SessionGUID",
         u"AuthenticateUserOnServer",
         {Value(u"noguid"), Value(u""), Value(false)},
         "",
         ErrorEvent(kInvalidServerResponse, "AuthenticateUserOnServer", invalid)},
        {"refused login",
         u"AuthenticateUserOnServer",
         {Value(u"refused"), Value(u""), Value(false)},
         "",
         ""},
        {"guest reply without its ids",
         u"AuthenticateGuestOnServer",
         {Value(u"PARTIAL")},
         "",
         ErrorEvent(kInvalidServerResponse, "AuthenticateGuestOnServer", invalid)},
        {"HasData not Boolean",
         u"HasRemoteData",
         {Value(u"Perhaps"), Value(u""), Value(true)},
         "False",
         "Error(13, "},
        {"address refused",
         u"UpdateServerLastAddressID",
         {Value(u"failure"), Value(LONG{7})},
         "False",
         ""},
        {"address reply without description",
         u"UpdateServerLastAddressID",
         {Value(u"bare"), Value(LONG{7})},
         "False",
         ErrorEvent(kInvalidServerResponse, "UpdateServerLastAddressID", invalid)},
    };
    Ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder keeps the events of earlier cases, so each case is judged by how many it
        // adds.
        const size_t before = recorder_->Events().size();
        EXPECT_EQ(Result(c.member, c.args), c.result);
        const auto events = recorder_->Events();
        if (c.event.empty()) {
            EXPECT_EQ(events.size(), before);
        } else {
            ASSERT_EQ(events.size(), before + 1);
            // rfind from position 0 is a prefix test, so the "HasData not Boolean" case can give
            // just the start "Error(13, " and leave the rest of the event open.
            EXPECT_EQ(events.back().rfind(c.event, 0), 0u) << events.back();
        }
    }
    // The "address refused" case raised no event, so the log is the only place where the host's
    // reason shows.
    EXPECT_TRUE(Has(LogText(),
                    "TidewellControl.UpdateServerLastAddressID: Failed to update LastAddressID "
                    "on server: Address 7 is not yours"));
}

// Hostile reply text is data: it reaches the caller as text and changes no request.
TEST_F(QueriesTest, HostileReplyValuesStayData) {
    Ready();
    EXPECT_EQ(Result(u"AuthenticateGuestOnServer", {Value(u"HOSTILE")}),
              "x'); DROP TABLE tblCustomer;--<script>&Action=LoginUser");
    // The reply's odd GUID does not affect the record, which holds the postcode that was typed.
    EXPECT_EQ(StoredPostcodeRecord(346), "12 6 HOSTILE");
}

// Each fault must end in the same kFailedToConnect event and a False result, within a bounded
// time. The shortened query timeout keeps the faults in which the host stops answering from
// holding up the run.
TEST_F(QueriesTest, BrokenAndSlowHostsEndInFailedToConnect) {
    const auto previous = SetQueryTimeout(std::chrono::milliseconds(500));
    Ready();
    // Each entry is appended to "mode=", so the first one also sets a second parameter:
    // mode=status&status=500.
    for (const char* fault : {"status&status=500", "cut", "stall", "silent"}) {
        SCOPED_TRACE(fault);
        HostGet(std::string("/_host/fault?mode=") + fault);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Result(u"HasRemoteData", {Value(u"Store"), Value(u""), Value(false)}), "False");
        // Ten times the 500 ms timeout, which leaves room for a slow machine but still catches a
        // query that hangs.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(
            recorder_->Events().back().rfind(
                ErrorEvent(kFailedToConnect, "HasRemoteData", "Failed to connect to server."), 0),
            0u)
            << recorder_->Events().back();
    }
    // Puts the host and the query timeout back as they were. The checks above are EXPECTs, so a
    // failed one does not skip this.
    HostGet("/_host/fault?mode=none");
    SetQueryTimeout(previous);
}

TEST_F(QueriesTest, QueriesBeforeInitRaiseNotInitialised) {
    // Create() is used here where the other tests call Ready(), because the control must exist
    // without having been initialised.
    Create();
    EXPECT_EQ(Result(u"AuthenticateGuestOnServer", {Value(u"AB1 2CD")}), "");
    EXPECT_EQ(Result(u"HasRemoteData", {Value(u"Store"), Value(u""), Value(false)}), "False");
    const auto events = recorder_->Events();
    // One event for each query. ASSERT stops the test here if the count is wrong, before events[0]
    // is read.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], ErrorEvent(kInvalidServerResponse, "AuthenticateGuestOnServer",
                                    "Control not initialised."));
    // The check must stop the query before anything is sent to the host.
    EXPECT_TRUE(Requests().find("login.asp") == std::string::npos);
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
