// Requests to the host server against the loopback test host: the command's exact
// target, replies that are packages, error pages, faults and cancels, and the progress
// figures of a transfer.
#include "Tidewell/HostTransfer.h"

#include <gtest/gtest.h>

#include "Platform/Registry/Registry.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "Tidewell/TidewellTesting.h"

namespace Brenmoor::Tidewell {
namespace {

using Testing::Contains;

// A plain GET on the host (its control requests), the body as text.
std::string Get(int port, const std::string& target) {
    CHTTPRequest request;
    CByteBuffer reply;
    std::uint64_t announced = 0;
    if (!request.open("test", "127.0.0.1", nullptr, static_cast<INTERNET_PORT>(port), "GET",
                      target.c_str(), false) ||
        !request.send(nullptr, 0, &reply, &announced)) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(reply.Data()), reply.Size());
}

// The root description of what `action` throws (empty when nothing).
template <typename Action>
std::u16string Thrown(Action&& action) {
    try {
        action();
    } catch (const CoreLibrary::XAbcBase& e) {
        return e.GetRootErrorDescription().c_str();
    }
    return u"";
}

class HostTransferTest : public ::testing::Test {
protected:
    // One host for the suite: starting and stopping it costs seconds.
    static void SetUpTestSuite() { host_ = new Brenmoor::Testing::TestHostProcess(); }
    static void TearDownTestSuite() { delete host_; }

    void SetUp() override {
        ASSERT_NE(host_->port(), 0);
        Get(host_->port(), "/_host/reset");
        state_ = std::make_shared<CSyncState>();
        op_.host = {u"127.0.0.1", u"sync/server.asp", host_->port()};
        op_.schemaServer = u"M";
        op_.objectName = u"Customer";
        op_.collection = true;
        op_.deep = true;
        op_.xpath = u"[@ID=5][@Revision=3]";
    }
    // Runs the download command; the unpacked text, or the failure's root description
    // with "!" in front.
    std::u16string Download(const char* verb = "GET") {
        CByteBufferPtr result;
        bool replace = true;
        const std::u16string failure = Thrown(
            [&] { HttpTransfer(*state_, "RemoteLoad", verb, op_, nullptr, 0, &result, &replace); });
        if (!failure.empty()) return u"!" + failure;
        EXPECT_FALSE(replace);
        return std::u16string(reinterpret_cast<const char16_t*>(result->Data()),
                              result->Size() / 2 - 1);
    }
    std::vector<Testing::MessageView> Messages() {
        Platform::ComPtr<IProgress> snapshot;
        state_->Progress().Snapshot(snapshot.ReleaseAndGetAddressOf());
        return Testing::Messages(snapshot.Get());
    }

    Brenmoor::Testing::TestEnvironment env_;
    static inline Brenmoor::Testing::TestHostProcess* host_ = nullptr;
    std::shared_ptr<CSyncState> state_;
    COperation op_;
};

TEST(CommandTargetTest, TheExampleReadsTheSameAndOtherValuesAreEncoded) {
    COperation op;
    op.host.application = u"sync/server.asp";
    op.schemaServer = u"M";
    op.objectName = u"Customer";
    op.collection = true;
    op.deep = true;
    op.xpath = u"[@ID=5][@Revision=3]";
    const SYSTEMTIME day{2005, 3, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(CommandTarget(op.host, "RemoteLoad", op, day),
              "sync/server.asp?command=RemoteLoad&model=M&object=Customer&collection=1&deep=1"
              "&xpath=[@ID=5][@Revision=3]&date=20050302");

    op.collection = op.deep = false;
    op.objectName = u"Order Line";
    op.xpath = u"[@Name='a&model=Other#x+100%']";
    EXPECT_EQ(CommandTarget(op.host, "RemoteSave", op, day),
              "sync/server.asp?command=RemoteSave&model=M&object=Order%20Line&collection=0"
              "&deep=0&xpath=[@Name='a%26model=Other%23x%2B100%25']&date=20050302");

    op.xpath = u"[@Name='" + std::u16string(9000, u'a') + u"']";
    EXPECT_TRUE(Contains(Thrown([&] { CommandTarget(op.host, "RemoteLoad", op, day); }),
                         u"Request too long"));
}

TEST_F(HostTransferTest, DownloadSendsTheCommandAndUnpacksTheReply) {
    const std::u16string text = Download();
    EXPECT_TRUE(Contains(text, u"<Customer")) << Platform::WideToUtf8(text);
    const std::string requests = Get(host_->port(), "/_host/requests");
    EXPECT_NE(requests.find("GET /sync/server.asp?command=RemoteLoad&model=M&object=Customer"
                            "&collection=1&deep=1&xpath=[@ID=5][@Revision=3]&date="),
              std::string::npos)
        << requests;
    EXPECT_NE(requests.find(" HTTP/1.0\r\n"), std::string::npos);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].actionCode, i + 1);
        EXPECT_EQ(messages[i].status, kStatusDone);
    }
    EXPECT_EQ(messages[1].percent, 100);
    EXPECT_EQ(messages[1].bytes, messages[1].totalBytes);
    EXPECT_EQ(state_->contentLength.load(), messages[1].totalBytes);
}

// Each row: how the host answers, and the root description of the failure (or a part
// of the text that a success holds).
TEST_F(HostTransferTest, RepliesThatAreNoPackageFailWithTheirTexts) {
    struct Case {
        const char* name;
        const char16_t* application;
        std::string fault;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"404", u"nowhere.asp", "none", u"!HTTP server request failed invalid status code: 404"},
        {"500", u"sync/server.asp", "status&status=500",
         u"!HTTP server request failed invalid status code: 500"},
        {"empty reply", u"_host/bytes", "none", u"!No data."},
        {"error page", u"_host/bytes?n=40&x=", "none", u"!Server Error: xxxxxxxxxx"},
        {"no Content-Length", u"sync/server.asp", "nolength", u"<Customer"},
        {"more than announced", u"sync/server.asp", "overlong", u"!Compressed Length Mismatch"},
        // Another port's server is never asked, and its address is not hidden.
        {"redirect", u"sync/server.asp",
         "redirect&to=http%3A%2F%2F127.0.0.1%3A9%2Fsync%2Fserver.asp%3Fpassword%3Dsecret",
         u"!HTTP server redirected the request (302) to http://127.0.0.1:9/sync/server.asp; "
         u"redirects are not followed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Get(host_->port(), "/_host/fault?mode=" + c.fault);
        op_.host.application = c.application;
        EXPECT_TRUE(Contains(Download(), c.expected)) << Platform::WideToUtf8(Download());
    }
    // An unpack failure is also on the last message, as a failure of the whole request.
    Get(host_->port(), "/_host/fault?mode=overlong");
    Download();
    const auto messages = Messages();
    EXPECT_TRUE(Contains(messages.back().errorDescription, u"Compressed Length Mismatch"));
    EXPECT_EQ(messages.back().errorCode, static_cast<LONG>(E_FAIL));
}

TEST_F(HostTransferTest, CancelBeforeAndDuringTheTransfer) {
    state_->cancel = true;
    EXPECT_EQ(Download(), u"!Cancel Requested\r\n");
    state_->cancel = false;

    // A stalled reply: the cancel aborts the transfer that waits for the rest (once the host
    // has the request).
    Get(host_->port(), "/_host/reset");
    Get(host_->port(), "/_host/fault?mode=stall");
    std::thread canceller([&] {
        EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
            return Get(host_->port(), "/_host/requests").find("command=RemoteLoad") !=
                   std::string::npos;
        }));
        state_->RequestCancel();
    });
    const std::u16string result = Download();
    canceller.join();
    EXPECT_EQ(result, u"!Terminated by caller\r\n");
}

// A host that sends a byte a second never trips the receive time-out: the time limit of
// the whole transfer ends it, with its own text.
TEST_F(HostTransferTest, ASlowHostEndsAtTheTransfersTimeLimit) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"TransferDeadline\"=dword:00000002\n");
    Get(host_->port(), "/_host/fault?mode=drip&delay=1000");
    EXPECT_EQ(Download(), u"!Transfer time limit (2 seconds) exceeded\r\n");
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].action, u"Receiving Response");
}

TEST_F(HostTransferTest, FreeRequestReportsThePiecesAndReturnsTheText) {
    VARIANT body, response;
    VariantInit(&body);
    VariantInit(&response);
    FreeHttpRequest(*state_, u"GET", false,
                    u"HTTP://127.0.0.1:" + Platform::Utf8ToWide(std::to_string(host_->port())) +
                        u"/_host/pieces?sizes=600,400&delay=10",
                    body, &response);
    ASSERT_EQ(response.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(response.bstrVal), std::u16string(1000, u'p'));
    VariantClear(&response);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].totalBytes, 1000);
    EXPECT_EQ(messages[1].percent, 100);

    // The arithmetic of the figures, piece by piece and beyond 32 bits.
    state_->Progress().Add(2, u"Receiving Response");
    TransferStatusCallback(state_.get(), TransferStatus::kTotalBytes, 1000);
    TransferStatusCallback(state_.get(), TransferStatus::kReadBytes, 600);
    EXPECT_EQ(Messages().back().percent, 60);
    TransferStatusCallback(state_.get(), TransferStatus::kTotalBytes, 2000000000);
    TransferStatusCallback(state_.get(), TransferStatus::kReadBytes, 1500000000);
    EXPECT_EQ(Messages().back().percent, 75);
    EXPECT_TRUE(TransferStatusCallback(state_.get(), TransferStatus::kDone, 0));
    EXPECT_EQ(Messages().back().percent, 100);
    state_->cancel = true;
    EXPECT_FALSE(TransferStatusCallback(state_.get(), TransferStatus::kReadBytes, 1));
}

// The text goes with its terminating NUL, counted in its length; the host answers it as
// it answers the same text without.
TEST_F(HostTransferTest, FreeRequestSendsItsBodyWithItsNulToTheUrlsHost) {
    VARIANT body, response;
    VariantInit(&body);
    VariantInit(&response);
    body.vt = VT_BSTR;
    body.bstrVal = SysAllocString(u"a=1");
    FreeHttpRequest(*state_, u"POST", false,
                    u"http://127.0.0.1:" + Platform::Utf8ToWide(std::to_string(host_->port())) +
                        u"/sync/server.asp?Command=remotesave",
                    body, &response);
    VariantClear(&body);
    ASSERT_EQ(response.vt, VT_BSTR);
    EXPECT_TRUE(Contains(response.bstrVal, u"Success")) << Platform::WideToUtf8(response.bstrVal);
    VariantClear(&response);
    const std::string requests = Get(host_->port(), "/_host/requests");
    EXPECT_NE(requests.find("POST /sync/server.asp?Command=remotesave HTTP/1.0\r\n"),
              std::string::npos)
        << requests;
    EXPECT_NE(requests.find("Content-Length: 4\r\n"), std::string::npos);
    EXPECT_EQ(requests.substr(requests.size() - 4), std::string("a=1\0", 4));
}

TEST_F(HostTransferTest, AnUnknownHostFailsWithoutShowingTheQuery) {
    VARIANT body;
    VariantInit(&body);
    const std::u16string failure = Thrown([&] {
        FreeHttpRequest(*state_, u"GET", false, u"http://host.invalid/login.asp?password=secret",
                        body, nullptr);
    });
    EXPECT_TRUE(Contains(failure, u"Failed to send HTTP request login.asp to host.invalid error: "))
        << Platform::WideToUtf8(failure);
    EXPECT_FALSE(Contains(failure, u"secret"));
}

}  // namespace
}  // namespace Brenmoor::Tidewell
