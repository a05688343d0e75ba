#include "Platform/Windows/Shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Files/GateTesting.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Text/Text.h"

namespace {

namespace fs = std::filesystem;

// A program that writes its arguments, one a line, and its working folder to `record`.
void WriteRecorder(const fs::path& program, const fs::path& record) {
    fs::create_directories(program.parent_path());
    std::ofstream(program)
        << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
        << record.string() << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string()
        << "'\n";
    fs::permissions(program, fs::perms::owner_all);
}

std::string WaitFor(const fs::path& record) {
    Brenmoor::Testing::WaitUntil([&] { return fs::exists(record); });
    std::ostringstream text;
    text << std::ifstream(record).rdbuf();
    return text.str();
}

INT_PTR Open(const std::u16string& file, LPCWSTR parameters, LPCWSTR directory) {
    return reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, u"open", file.c_str(), parameters, directory, SW_SHOWNORMAL));
}

TEST(ShellTest, StartsTheProgramDetachedWithItsParametersAsOneArgument) {
    Brenmoor::Testing::TestEnvironment environment;
    const fs::path record = environment / "record";
    WriteRecorder(environment / "drives/c/App/Marlo5/ZORRuntime", record);
    // "X.exe" finds the program X; the folder is mapped from its drive form.
    EXPECT_GT(Open(u"C:\\App\\Marlo5\\ZORRuntime.exe", u"/vdir:my \"shop\" -x", u"C:\\App"), 32);
    EXPECT_EQ(WaitFor(record),
              (environment / "drives/c/App").string() + "\n/vdir:my \"shop\" -x\n");
}

TEST(ShellTest, RefusesWhatItCannotStart) {
    Brenmoor::Testing::TestEnvironment environment;
    WriteRecorder(environment / "drives/c/App/run", environment / "record");
    std::ofstream(environment / "drives/c/App/data.txt") << "x";
    struct Case {
        const char16_t* verb;
        const char16_t* file;
        const char16_t* directory;
        INT_PTR expected;
    } cases[] = {
        {u"open", u"C:\\App\\missing.exe", nullptr, SE_ERR_FNF},
        {u"open", u"C:\\App\\run", u"C:\\NoFolder", SE_ERR_PNF},
        {u"open", u"C:\\App\\data.txt", nullptr, SE_ERR_ACCESSDENIED},
        {u"print", u"C:\\App\\run", nullptr, SE_ERR_NOASSOC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reinterpret_cast<INT_PTR>(
                      ShellExecuteW(nullptr, c.verb, c.file, nullptr, c.directory, SW_SHOWNORMAL)),
                  c.expected)
            << c.expected;
    EXPECT_FALSE(fs::exists(environment / "record"));
}

namespace Gate = Brenmoor::Testing::Gate;

// A row of the file gate's table (GateTesting.h): a program the shell starts, found and
// opened as ShellExecuteW finds and opens it, by its ".exe" name.
TEST(ShellGate, EveryWayAnotherUserCouldChangeAProgramIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::Kind kind;
    kind.make = [](const std::string& root) {
        WriteRecorder(root + "/app/bin/prog", root + "/record");
        fs::permissions(root + "/app/bin/prog", fs::perms(0755));
        return root + "/app/bin/prog";
    };
    kind.use = [](const std::string& root) {
        std::string program, real, refusal;
        Brenmoor::Platform::ProgramFile file;
        return Brenmoor::Platform::FindTrustedProgram(
                   Brenmoor::Platform::Utf8ToWide(root + "/app/bin/prog.exe"), &program, &real,
                   &refusal) == ERROR_SUCCESS &&
               file.Open(real) == ERROR_SUCCESS;
    };
    Gate::CheckRow(kind);
}

// "X.exe" is the program X, built without the extension, before any file named X.exe: in
// a folder nobody else may change, X runs; in a sticky folder where another user put
// X.exe as a link to another of root's programs, nothing runs.
TEST(ShellTest, TheProgramWithoutItsExtensionRunsAndAStickyFolderRunsNothing) {
    Brenmoor::Testing::TestEnvironment environment;
    const fs::path bin = environment / "drives/c/App/bin";
    WriteRecorder(bin / "prog", environment / "record");
    std::ofstream(bin / "prog.exe")
        << "#!/bin/sh\necho planted > '" << (environment / "planted").string() << "'\n";
    fs::permissions(bin / "prog.exe", fs::perms::owner_all);
    EXPECT_GT(Open(u"C:\\App\\bin\\prog.exe", nullptr, nullptr), 32);
    EXPECT_FALSE(WaitFor(environment / "record").empty());
    EXPECT_FALSE(fs::exists(environment / "planted"));
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
    const fs::path sticky = environment / "drives/c/Shared";
    fs::create_directories(sticky);
    fs::create_symlink("/bin/true", sticky / "ZORRuntime.exe");
    ASSERT_EQ(::lchown((sticky / "ZORRuntime.exe").c_str(), 65534, 65534), 0);
    fs::permissions(sticky, fs::perms(01777));
    EXPECT_EQ(Open(u"C:\\Shared\\ZORRuntime.exe", u"/vdir:shop", nullptr), SE_ERR_ACCESSDENIED);
}

}  // namespace
