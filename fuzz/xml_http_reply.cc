// Fuzz target: the script request object's reading of a reply (Platform/Net/XmlHttp.h)
// on the internet functions (Platform/Net/Internet.h).
//
// The input is the whole reply, status line, headers and body, that a loopback server
// sends to a synchronous POST. Checked: the send completes (readyState 4) whatever the
// reply; every reply member answers; each header getAllResponseHeaders lists is found by
// getResponseHeader, its value trimmed and on one line.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Com/TestVariant.h"
#include "Platform/Net/XmlHttp.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplyServer.h"

using namespace Brenmoor::Platform;

namespace {

using Brenmoor::Testing::Var;

struct Scratch {
    // The class's registration writes its names into this scratch registry.
    Brenmoor::Testing::TestEnvironment env;
    Brenmoor::Fuzz::ReplyServer server;
    Scratch() {
        CoInitialize(nullptr);
        FUZZ_CHECK(SUCCEEDED(RegisterXmlHttpClass()), "the class registers");
    }
};

HRESULT Call(IDispatch* request, const char16_t* name, WORD flags, std::vector<VARIANT> args,
             Var* result = nullptr) {
    return DispatchInvoke(request, name, flags, args.data(), static_cast<UINT>(args.size()),
                          result != nullptr ? &result->v : nullptr);
}

Var Get(IDispatch* request, const char16_t* name) {
    Var value;
    const HRESULT hr = Call(request, name, DISPATCH_PROPERTYGET, {}, &value);
    FUZZ_CHECK(SUCCEEDED(hr), "a complete reply answers every member");
    return value;
}

void CheckHeaders(IDispatch* request) {
    Var all;
    FUZZ_CHECK(SUCCEEDED(Call(request, u"getAllResponseHeaders", DISPATCH_METHOD, {}, &all)),
               "the headers answer");
    const std::u16string text = all.Text();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(u'\n', at);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(u':');
        if (colon == std::u16string::npos || colon == 0) continue;
        Var name(std::u16string_view(line).substr(0, colon)), value;
        FUZZ_CHECK(
            SUCCEEDED(Call(request, u"getResponseHeader", DISPATCH_METHOD, {name.v}, &value)),
            "a listed header answers");
        const std::u16string found = value.Text();
        FUZZ_CHECK(found.find_first_of(u"\r\n") == std::u16string::npos,
                   "a header's value is on one line");
        FUZZ_CHECK(found.empty() || (found.front() != u' ' && found.back() != u' '),
                   "a header's value is trimmed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    ComPtr<IDispatch> request;
    FUZZ_CHECK(
        SUCCEEDED(CreateXmlHttpObject(u"MSXML2.XMLHTTP", IID_IDispatch,
                                      reinterpret_cast<void**>(request.ReleaseAndGetAddressOf()))),
        "the object is made");
    scratch.server.Answer(std::string(Brenmoor::Fuzz::Bytes(data, size)));
    Var method(std::u16string_view(u"POST")), async(false);
    Var url(Utf8ToWide(scratch.server.Url("/fuzz")));
    FUZZ_CHECK(Call(request.Get(), u"open", DISPATCH_METHOD, {method.v, url.v, async.v}) == S_OK,
               "open takes a loopback URL");
    Var body(std::u16string_view(u"a=1"));
    Call(request.Get(), u"send", DISPATCH_METHOD, {body.v});
    scratch.server.Done();
    FUZZ_CHECK(Get(request.Get(), u"readyState").v.lVal == 4, "a synchronous send completes");
    Get(request.Get(), u"status");
    Get(request.Get(), u"statusText");
    Get(request.Get(), u"responseText");
    Get(request.Get(), u"responseXML");
    CheckHeaders(request.Get());
    return 0;
}
