// The test local server program; see TestServer.h.

#include "Platform/testdata/TestServer.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Com/ComObject.h"
#include "Platform/Com/LocalServer.h"

using namespace Brenmoor::Platform;

namespace {

// Counts the "slow" requests between their increment and decrement; the other requests do not
// touch it.
int active = 0;

HRESULT Handle(LocalServer& server, ByteView request, Bytes* reply) {
    std::string text(request.begin(), request.end());
    std::string answer;
    HRESULT hr = S_OK;
    if (text == "pid") {
        answer = std::to_string(::getpid());
    } else if (text.rfind("echo:", 0) == 0) {
        // The prefix is five characters long, so "echo:hi" gives "hi" and a bare "echo:" gives an
        // empty reply.
        answer = text.substr(5);
    } else if (text == "slow") {
        bool overlap = ++active > 1;
        ::usleep(20000);
        // The test before the sleep finds a request already under way, this one a request that
        // began during the sleep. It has to come before the decrement, while our own 1 is still
        // counted.
        overlap = overlap || active > 1;
        --active;
        answer = overlap ? "overlap" : "ok";
    } else if (text == "fail") {
        answer = "failed";
        hr = E_FAIL;
    } else if (text == "exit") {
        answer = "bye";
        server.Stop();
    } else {
        hr = E_INVALIDARG;
    }
    // Reached on failure as well: "fail" leaves "failed" beside E_FAIL, and an unknown request
    // leaves an empty reply.
    reply->assign(answer.begin(), answer.end());
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-RegServer") == 0) {
        ClassRegistration reg{CLSID_TestServer, u"TestServer Class", u"Brenmoor.TestServer",
                              nullptr};
        std::u16string self = ModulePath(reinterpret_cast<const void*>(&main));
        return SUCCEEDED(RegisterLocalServer(reg, self.c_str())) ? 0 : 1;
    }
    const char* idle = std::getenv("BRENMOOR_TEST_SERVER_IDLE_MS");
    LocalServer server;
    if (FAILED(server.Listen(CLSID_TestServer))) return 2;  // another instance serves
    LocalServer::Handlers handlers;
    handlers.request = [&server](LocalServer::ConnectionId, ByteView request, Bytes* reply) {
        return Handle(server, request, reply);
    };
    server.Run(handlers, idle ? static_cast<DWORD>(std::atoi(idle)) : 30000);
    return 0;
}
