// The runtime host program; see RuntimeHost.h.

#include "ZORRuntime/CommandLine.h"
#include "ZORRuntime/RuntimeHost.h"

int main(int argc, char** argv) {
    // The host lives until the process ends: the web server's destructor is its last
    // clean-up.
    static Brenmoor::ZORRuntime::RuntimeHost host;
    return host.WinMain(Brenmoor::ZORRuntime::JoinArguments(argc, argv));
}
