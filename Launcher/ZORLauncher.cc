// The launcher program; see Launcher.h.

#include "Launcher/Launcher.h"
#include "Platform/Kernel/Termination.h"
#include "ZORRuntime/CommandLine.h"

int main(int argc, char** argv) {
    // Before anything starts: a Ctrl-C or SIGTERM waits for the launcher's end, where it
    // goes unread, so the launcher is never cut short between starting the host and saying
    // which process that is.
    Brenmoor::Platform::BlockTerminationSignals();
    return Brenmoor::Launcher::Run(Brenmoor::ZORRuntime::JoinArguments(argc, argv));
}
