// A shared library without the in-process server entry points, for the tests of
// what class creation and the registration tool do with one.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void RecordLoad() {
    if (const char* log = std::getenv("BRENMOOR_TEST_LOAD_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "NoExports %d\n", static_cast<int>(::getpid()));
            std::fclose(file);
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int BrenmoorTestNoExportsAnswer() { return 42; }
