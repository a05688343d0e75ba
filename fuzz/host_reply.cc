// Fuzz target: the host server's replies as the synchronisation reads them
// (Tidewell/HostTransfer.h over Tidewell/CHTTPRequest.h and the package).
//
// The input's first byte picks the request: the download command (POST, the reply
// unpacked as a package) or the free request (POST, the reply as text); the rest is
// the whole reply, status line, headers and body, that a loopback server sends. Checked:
// the request ends with its result or XError 768 (never an unknown error); a command's
// result is the text of a package and its terminator; the free request's is a text.
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "Tidewell/HostTransfer.h"
#include "fuzz/FuzzErrors.h"
#include "fuzz/ReplyServer.h"

using namespace Brenmoor::Tidewell;

namespace {

struct Scratch {
    // Settings (the largest package, time-outs) come from this empty scratch registry.
    Brenmoor::Testing::TestEnvironment env;
    Brenmoor::Fuzz::ReplyServer server;
    Scratch() { CoInitialize(nullptr); }
};

template <class Request>
void Expect768(Request request) {
    try {
        request();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        if (e.GetRootErrorNumber() != 768) Brenmoor::Fuzz::Report(e);
        FUZZ_CHECK(e.GetRootErrorNumber() == 768, "a failed request is 768");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    if (size == 0) return 0;
    CSyncState state;
    scratch.server.Answer(std::string(Brenmoor::Fuzz::Bytes(data + 1, size - 1)));
    if (data[0] % 2 == 0) {
        COperation op;
        op.host = {u"127.0.0.1", u"sync/server.asp", scratch.server.Port()};
        op.schemaServer = u"M";
        op.objectName = u"Customer";
        op.xpath = u"[@ID=5][@Revision=3]";
        CByteBufferPtr result;
        bool replace = false;
        Expect768([&] {
            HttpTransfer(state, "RemoteLoad", "POST", op, "a=1", 3, &result, &replace);
            FUZZ_CHECK(result && result->Size() % 2 == 0 && result->Size() >= 2,
                       "the result is a text and its terminator");
        });
    } else {
        VARIANT body, response;
        VariantInit(&body);
        VariantInit(&response);
        body.vt = VT_BSTR;
        body.bstrVal = SysAllocString(u"a=1");
        Expect768([&] {
            FreeHttpRequest(state, u"POST", false,
                            Brenmoor::Platform::Utf8ToWide(scratch.server.Url("/free.asp")), body,
                            &response);
            FUZZ_CHECK(response.vt == VT_BSTR, "the reply is a text");
        });
        VariantClear(&body);
        VariantClear(&response);
    }
    scratch.server.Done();
    return 0;
}
