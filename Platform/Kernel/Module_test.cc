/*
 * Puts LoadLibraryW through the file gate's shared checks: one callback builds a library under a
 * given root, the other tells whether it loads, and Gate::CheckRow receives both.
 */
#include "Platform/Kernel/Module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Files/GateTesting.h"
#include "Platform/Text/Text.h"

namespace {

namespace fs = std::filesystem;
namespace Gate = Brenmoor::Testing::Gate;

// A row of the file gate's table (GateTesting.h): a plug-in or component library, loaded
// as the component model loads it.
TEST(ModuleGate, EveryWayAnotherUserCouldChangeALibraryIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::Kind kind;
    kind.make = [](const std::string& root) {
        const std::string library = root + "/app/lib/libplugin.so";
        fs::create_directories(root + "/app/lib");
        fs::copy_file(BRENMOOR_TEST_NO_EXPORTS, library);
        // Only the owner may write at 0755, so the library's own mode gives no other user a way to
        // change it.
        fs::permissions(library, fs::perms(0755));
        return library;
    };
    kind.use = [](const std::string& root) {
        HMODULE module =
            LoadLibraryW(Brenmoor::Platform::Utf8ToWide(root + "/app/lib/libplugin.so").c_str());
        // Undoes the load at once, so that no call leaves one counted.
        if (module != nullptr) FreeLibrary(module);
        return module != nullptr;
    };
    Gate::CheckRow(kind);
}

}  // namespace
