// A control's events through its sink: those of a call gathered for the reply, the
// others streamed over a real connection of the web server component.
#include "ZORRuntime/ControlEvents.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "Tidewell/TidewellControlIds.h"

namespace {

using namespace Brenmoor::Testing::WebServer;
using namespace Brenmoor::ZORRuntime;
using namespace std::chrono_literals;

// Raises `id` with a number and a text, as the control does.
void Raise(EventSink& sink, DISPID id) {
    VARIANT args[2];
    args[1].vt = VT_I4;  // first argument: the last in the array
    args[1].lVal = 1001;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"Zoë");
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(sink.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    SysFreeString(args[0].bstrVal);
}

TEST(ControlEvents, EventsOutsideACallAreStreamedInOrderAndKeptWhileNoStreamIsOpen) {
    Brenmoor::Testing::TestEnvironment env;
    auto queue = std::make_shared<EventQueue>(50ms);
    Brenmoor::Platform::ComPtr<EventSink> sink(new EventSink(queue));

    // A call's events go back with it, not to the stream.
    nlohmann::json gathered = nlohmann::json::array();
    sink->BeginCall(&gathered);
    Raise(*sink, Brenmoor::SyncControl::DISPID_Error);
    sink->BeginCall(nullptr);
    EXPECT_EQ(gathered.dump(), R"([{"args":[1001,"Zoë"],"event":"Error"}])");

    Raise(*sink, Brenmoor::SyncControl::DISPID_Message);  // before the stream opens
    EXPECT_GT(queue->ClosedFor(), 0ms);
    Handler handler;
    handler.body = [&](IRequest*, IResponse* out) {
        ASSERT_TRUE(queue->Open());
        out->StreamReply(WriteEvents, new std::shared_ptr<EventQueue>(queue));
    };
    Serve(handler, [&](std::uint16_t port) {
        const std::string message = "data: {\"args\":[1001,\"Zoë\"],\"event\":\"Message\"}\n\n";
        const std::string done = "data: {\"args\":[1001,\"Zoë\"],\"event\":\"Done\"}\n\n";
        StreamedReply stream(port, "GET /events HTTP/1.1\r\nHost: localhost:" +
                                       std::to_string(port) + "\r\nConnection: close\r\n\r\n");
        // The head at once, then the event kept for the stream, then heartbeats while idle.
        ASSERT_TRUE(stream.ReadUntil(message + ":\n\n:\n\n")) << stream.Text();
        EXPECT_EQ(BodyOf(stream.Text()).rfind(":\n\n" + message, 0), 0u) << stream.Text();
        EXPECT_EQ(queue->ClosedFor(), 0ms) << "the stream is open";
        Raise(*sink, Brenmoor::SyncControl::DISPID_Done);
        EXPECT_TRUE(stream.ReadUntil(done)) << stream.Text();
        queue->Close();  // the instance went: the stream ends
        EXPECT_TRUE(stream.ReadToEnd()) << stream.Text();
        EXPECT_FALSE(queue->Open()) << "a closed queue streams no more";
    });
}

}  // namespace
