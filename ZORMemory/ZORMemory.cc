// The query-result cache server program.

#include "Platform/Kernel/Termination.h"
#include "ZORMemory/CExeModule.h"

int main(int argc, char** argv) {
    // Before any thread starts, so every thread inherits it: SIGTERM and SIGINT stop the
    // server in order, read by its termination thread.
    Brenmoor::Platform::BlockTerminationSignals();
    // The module (and with it the store) lives for the whole program.
    static Brenmoor::ZORMemory::CExeModule module;
    return module.Main(argc, argv);
}
