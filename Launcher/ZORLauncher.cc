// The launcher program; see Launcher.h.

#include "Launcher/Launcher.h"
#include "ZORRuntime/CommandLine.h"

int main(int argc, char** argv) {
    return Brenmoor::Launcher::Run(Brenmoor::ZORRuntime::JoinArguments(argc, argv));
}
