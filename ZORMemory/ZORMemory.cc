// The query-result cache server program.

#include "ZORMemory/CExeModule.h"

int main(int argc, char** argv) {
    // The module (and with it the store) lives for the whole program.
    static Brenmoor::ZORMemory::CExeModule module;
    return module.Main(argc, argv);
}
