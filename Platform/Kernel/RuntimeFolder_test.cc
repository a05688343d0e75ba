/*
 * Checks where the runtime folder lies and which folders are refused. The first test looks at the
 * computed name alone under three settings of XDG_RUNTIME_DIR. The second runs a table of cases:
 * each one prepares the path in its own way, then calls RuntimeFolder() through a helper that
 * turns the exception into text, so acceptance and refusal are compared alike.
 */
#include "Platform/Kernel/RuntimeFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "Platform/Base/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Brenmoor::Platform::RuntimeFolder;
using Brenmoor::Platform::RuntimeFolderName;

// The text RuntimeFolder() refuses with; empty when it accepts.
std::string Refusal() {
    // Only std::runtime_error becomes text; an exception of another type passes through and fails
    // the test.
    try {
        RuntimeFolder();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

TEST(RuntimeFolder, WithoutTheSessionFolderItIsTheUsersFolderInTmp) {
    // Must exist before the first call: the first expectation needs XDG_RUNTIME_DIR to name the
    // environment's `run` folder.
    Brenmoor::Testing::TestEnvironment environment;
    const std::string tmp = "/tmp/brenmoor-" + std::to_string(::geteuid());
    EXPECT_EQ(RuntimeFolderName(), (environment / "run" / "brenmoor").string());
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    // A variable that is set but empty counts as unset; otherwise the name would become
    // "/brenmoor" in the root folder.
    EXPECT_EQ(RuntimeFolderName(), tmp);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RuntimeFolderName(), tmp);
}

// Another user may make the folder first where the name is shared (/tmp): the host
// must neither use it nor fail without saying why.
TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
    Brenmoor::Testing::TestEnvironment environment;
    const fs::path folder = environment / "run" / "brenmoor";
    const fs::path elsewhere = environment / "elsewhere";
    // The target is itself private (0700, this user's), so the link case can only be refused for
    // being a link.
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    const struct {
        const char* name;
        std::function<bool()> make;  // false: cannot be made here
        const char* refusal;         // null: accepted
    } cases[] = {
        {"missing", [] { return true; }, nullptr},
        {"made 0700 here",
         [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0700) == 0; },
         nullptr},
        {"open to all",
         [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0777) == 0; },
         "is open to other users (mode 0777)"},
        {"another user's",
         [&] {
             // Only root may give a folder away, so for other users this returns false and the
             // case is skipped. The mode is 0700, which leaves the owner as the one thing wrong.
             return ::geteuid() == 0 && fs::create_directory(folder) &&
                    ::chmod(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user (uid 65534)"},
        {"a link to a private folder",
         [&] {
             fs::create_directory_symlink(elsewhere, folder);
             return true;
         },
         "is a symbolic link"},
        {"a file", [&] { return static_cast<bool>(std::ofstream(folder)); }, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with nothing at the path. For the link case this removes the link, not
        // the folder it points to.
        fs::remove_all(folder);
        if (!c.make()) continue;
        const std::string refusal = Refusal();
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "");
            struct stat st {};
            // Acceptance alone would not show which mode RuntimeFolder() gave the folder in the
            // "missing" case.
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(refusal, "The runtime folder " + folder.string() + " " + c.refusal +
                                   ": remove it, or set XDG_RUNTIME_DIR to a private folder");
        }
    }
}

}  // namespace
