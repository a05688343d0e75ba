/*
 * Runs WideFolderProblem over a table of folders and compares the exact reason texts, with an
 * empty text for folders that may be used.
 */
#include "Platform/Files/WideFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Base/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Brenmoor::Platform::WideFolderProblem;

// HOME is pointed at a folder inside the test environment, so the home and drive rows do not
// depend on the account running the test.
TEST(WideFolders, TheRootDrivesHomeAndSystemFoldersAreRefusedTheirInsidesNot) {
    Brenmoor::Testing::TestEnvironment env;
    // Copied into a string because the setenv below can invalidate the pointer getenv returned. An
    // unset HOME is put back as empty, which HomeFolder treats alike.
    const std::string saved = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const fs::path home = env / "users" / "me";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    // Neither link is refused by its own name; the problem shows only once links are resolved, so
    // these two cover the second judgement.
    fs::create_directory_symlink("/", env / "to-root");
    fs::create_directory_symlink("/etc", home / "settings");
    const std::string drives = (env / "drives").string();
    const std::string root = "is the root folder", drive = "is the root of a drive",
                      above = "is the home folder or above it", system = "is a system folder";
    // The order of the checks shows in the environment's own folder: it lies above both the drive
    // root and the home folder, and the drive reason comes first. The "/opt" and
    // "/opt/brenmoor/www" rows mark the limit of the system rule, which there reaches one level
    // down.
    const struct {
        std::string folder;
        std::string problem;
    } cases[] = {
        {"/", root},
        {(env / "to-root").string(), root},
        {drives, drive},
        {drives + "/c/", drive},
        {drives + "/c/Shop", ""},
        {env.dir().str(), drive},  // holds the drive root
        {home.string(), above},
        {(env / "users").string(), above},
        {(home / "shop").string(), ""},
        {(home / "settings").string(), system},
        {"/etc", system},
        {"/etc/ssl/private", system},
        {"/proc/self", system},
        {"/dev", system},
        {"/run/user/0", system},
        {"/mnt", system},
        {"/opt", system},
        {"/usr/share", system},
        {"/var/lib", system},
        {"/home/someone", system},
        {"/home/someone/shop", ""},
        {"/opt/brenmoor/www", ""},
        {"/usr/share/brenmoor/www", ""},
        {"/var/www/shop", ""},
        {"www", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WideFolderProblem(c.folder), c.problem) << c.folder;
    ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
