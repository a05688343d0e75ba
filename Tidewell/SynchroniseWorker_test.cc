// Operations on the worker thread against the loopback test host: progress while it
// runs, the response, failures recorded on the queue, a refused second start, cancel,
// and release while the host stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Tidewell/CSynchronise.h"
#include "Tidewell/TidewellTesting.h"

namespace Brenmoor::Tidewell {
namespace {

using Testing::Contains;

class WorkerTest : public Testing::SyncTest {
protected:
    // One host for the suite: starting and stopping it costs seconds.
    static void SetUpTestSuite() { host_ = new Brenmoor::Testing::TestHostProcess(); }
    static void TearDownTestSuite() { delete host_; }

    void SetUp() override {
        SyncTest::SetUp();
        ASSERT_NE(host_->port(), 0);
        Control("reset");
    }
    std::u16string Url(const std::string& target) const {
        return Platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(host_->port()) + "/" +
                                    target);
    }
    // A control request to the host through the component's own free request.
    void Control(const std::string& what) {
        VARIANT empty;
        VariantInit(&empty);
        BSTR get = SysAllocString(u"GET");
        BSTR url = SysAllocString(Url("_host/" + what).c_str());
        ASSERT_EQ(sync_->HTTPRequest(get, VARIANT_FALSE, url, empty, nullptr), S_OK);
        SysFreeString(get);
        SysFreeString(url);
        sync_->ProgressReset();
    }
    HRESULT StartGet(const std::string& target) {
        VARIANT empty;
        VariantInit(&empty);
        BSTR get = SysAllocString(u"GET");
        BSTR url = SysAllocString(Url(target).c_str());
        const HRESULT hr = sync_->HTTPRequestAsync(get, VARIANT_FALSE, url, empty);
        SysFreeString(get);
        SysFreeString(url);
        return hr;
    }
    LONG Busy() {
        LONG busy = -1;
        sync_->get_IsBusy(&busy);
        return busy;
    }
    void WaitIdle() {
        EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
            Testing::Messages(sync_.Get(), 100);
            return Busy() == 0;
        }));
    }

    static inline Brenmoor::Testing::TestHostProcess* host_ = nullptr;
};

TEST_F(WorkerTest, ARequestOnTheWorkerReportsItsPiecesAndKeepsTheResponse) {
    ASSERT_EQ(StartGet("_host/pieces?sizes=600,400&delay=400"), S_OK);
    std::vector<LONG> percents;
    while (Busy() != 0) {
        const auto messages = Testing::Messages(sync_.Get(), 1000);
        if (messages.size() >= 2 && (percents.empty() || percents.back() != messages[1].percent)) {
            percents.push_back(messages[1].percent);
        }
    }
    const auto messages = Testing::Messages(sync_.Get());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].percent, 100);
    EXPECT_NE(std::find(percents.begin(), percents.end(), 60), percents.end());
    EXPECT_EQ(messages.back().status, kStatusDone);
    VARIANT response;
    ASSERT_EQ(sync_->get_Response(&response), S_OK);
    ASSERT_EQ(response.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(response.bstrVal), 1000u);
    VariantClear(&response);
}

TEST_F(WorkerTest, AFailureOnTheWorkerIsRecordedOnTheQueue) {
    ASSERT_EQ(StartGet("nowhere.asp?password=secret"), S_OK);
    WaitIdle();
    const auto messages = Testing::Messages(sync_.Get());
    ASSERT_FALSE(messages.empty());
    const auto& last = messages.back();
    EXPECT_EQ(last.status, kStatusFailed);
    EXPECT_EQ(last.errorCode, static_cast<LONG>(0x80040300));
    // The request's own failure, naming its method and URL (not its query), with the cause
    // in the chain.
    const std::u16string root = u"HTTP(GET) request(" + Url("nowhere.asp") + u") failed\r\n";
    ASSERT_EQ(last.errorDescription.substr(0, root.size()), root);
    EXPECT_EQ(last.errorDescription.substr(root.size(), 6), u"<Error");
    EXPECT_TRUE(Contains(last.errorDescription.substr(root.size()),
                         u"HTTP server request failed invalid status code: 404"));
    EXPECT_FALSE(Contains(last.errorDescription, u"secret"));
    // The thread's root frame is named as the module names it, not by a path of the
    // machine that built it.
    EXPECT_TRUE(Contains(last.errorDescription, u"<Activity name=\"Plinth/cwtry\""))
        << Platform::WideToUtf8(last.errorDescription);
    LONG code = 0;
    sync_->get_ErrorCode(&code);
    EXPECT_EQ(code, static_cast<LONG>(0x80040300));
    VARIANT length, bytes;
    ASSERT_EQ(sync_->GetServerError(&length, &bytes), S_OK);
    const std::string xml(static_cast<const char*>(bytes.parray->pvData));
    EXPECT_EQ(xml.substr(0, 6), "<Error");
    EXPECT_EQ(static_cast<std::size_t>(length.lVal), xml.size() + 1);
    VariantClear(&bytes);
}

// A stalled transfer: a second start is refused and leaves the running worker's flags
// alone; Cancel then ends the transfer at once.
TEST_F(WorkerTest, ASecondStartInAStallIsRefusedAndCancelEndsTheStall) {
    Control("fault?mode=stall");
    ASSERT_EQ(StartGet("sync/server.asp?command=RemoteLoad&object=Customer"), S_OK);
    EXPECT_EQ(StartGet("sync/server.asp?command=RemoteLoad"), static_cast<HRESULT>(0x80040300));
    EXPECT_TRUE(Contains(Testing::TakeErrorDescription(), u"Thread not terminated"));
    EXPECT_EQ(Busy(), 1);
    const auto refused = Testing::Messages(sync_.Get());
    EXPECT_TRUE(Contains(refused.back().errorDescription, u"Thread not terminated"));

    EXPECT_EQ(sync_->Cancel(), S_OK);
    WaitIdle();
    EXPECT_EQ(Busy(), 0);
    const auto messages = Testing::Messages(sync_.Get());
    EXPECT_TRUE(Contains(messages.back().errorDescription, u"Terminated by caller"));
    EXPECT_EQ(messages.back().status, kStatusFailed);

    // Cancel while idle leaves nothing behind: the next request runs.
    sync_->Cancel();
    Control("reset");
    ASSERT_EQ(StartGet("_host/bytes?n=10"), S_OK);
    WaitIdle();
    EXPECT_EQ(Testing::Messages(sync_.Get()).back().status, kStatusDone);
}

TEST_F(WorkerTest, ReleaseInAStallReturnsPromptly) {
    Control("fault?mode=stall");
    ASSERT_EQ(StartGet("sync/server.asp?command=RemoteLoad&object=Customer"), S_OK);
    // The worker waits inside the stalled reply: its head came.
    ASSERT_TRUE(Brenmoor::Testing::WaitUntil([&] {
        const auto messages = Testing::Messages(sync_.Get(), 100);
        return messages.size() >= 2 && messages[1].totalBytes > 0;
    }));
    const auto start = std::chrono::steady_clock::now();
    sync_ = nullptr;
    // Far below the ten seconds a release waits for a worker that does not stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace Brenmoor::Tidewell
