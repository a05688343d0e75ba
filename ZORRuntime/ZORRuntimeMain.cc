// The runtime host program; see RuntimeHost.h.

#include "Platform/Kernel/Termination.h"
#include "ZORRuntime/CommandLine.h"
#include "ZORRuntime/RuntimeHost.h"

int main(int argc, char** argv) {
    // Before any thread starts, so every thread inherits it: Ctrl-C and SIGTERM are the
    // confirmed Exit, read by the host's termination thread.
    Brenmoor::Platform::BlockTerminationSignals();
    // The host lives until the process ends: the web server's destructor is its last
    // clean-up.
    static Brenmoor::ZORRuntime::RuntimeHost host;
    return host.WinMain(Brenmoor::ZORRuntime::JoinArguments(argc, argv));
}
