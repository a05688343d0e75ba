#include "Platform/Kernel/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Base/TestSupport.h"
#include "Platform/Files/GateTesting.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

// A program that writes its working folder and its arguments, one a line, to `record`.
void WriteRecorder(const fs::path& program, const fs::path& record) {
    fs::create_directories(program.parent_path());
    std::ofstream(program)
        << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
        << record.string() << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string()
        << "'\n";
    fs::permissions(program, fs::perms::owner_all);
}

std::string WaitFor(const fs::path& record) {
    Testing::WaitUntil([&] { return fs::exists(record); });
    std::ostringstream text;
    text << std::ifstream(record).rdbuf();
    return text.str();
}

// Starts the program the system names `file` as the launcher does: found and opened, then
// started from the open file under the name it was found by. 0, the error of the open
// (as an ERROR_ code) or the errno of the start.
int Start(const std::u16string& file, const std::vector<std::string>& args,
          const std::string& directory, DWORD* started = nullptr) {
    DetachedStart start;
    ProgramFile program;
    std::string refusal;
    if (const DWORD error = program.OpenProgram(file, &start.program, &refusal);
        error != ERROR_SUCCESS)
        return static_cast<int>(error);
    start.file = &program;
    start.args = args;
    start.directory = directory;
    return StartDetached(start, started);
}

// Each argument reaches the program whole, whatever blanks or quotes it holds, in the
// working folder given; "X.exe" finds the program X, mapped from its drive form.
TEST(StartDetachedTest, StartsTheProgramInItsFolderWithEachArgumentWhole) {
    Testing::TestEnvironment environment;
    const fs::path record = environment / "record";
    WriteRecorder(environment / "drives/c/App/Marlo5/ZORRuntime", record);
    const fs::path folder = environment / "drives/c/App";
    DWORD started = 0;
    EXPECT_EQ(Start(u"C:\\App\\Marlo5\\ZORRuntime.exe", {"/vdir:my \"shop\" -x", ""},
                    folder.string(), &started),
              0);
    EXPECT_NE(started, 0u);
    EXPECT_EQ(WaitFor(record), folder.string() + "\n/vdir:my \"shop\" -x\n\n");
}

TEST(StartDetachedTest, RefusesWhatItCannotStart) {
    Testing::TestEnvironment environment;
    WriteRecorder(environment / "drives/c/App/run", environment / "record");
    std::ofstream(environment / "drives/c/App/data.txt") << "x";
    const struct {
        const char16_t* file;
        std::string directory;
        int expected;
    } cases[] = {
        {u"C:\\App\\missing.exe", "", ERROR_FILE_NOT_FOUND},
        {u"C:\\App\\run", (environment / "drives/c/NoFolder").string(), ENOENT},
        {u"C:\\App\\data.txt", "", EACCES},  // not executable
    };
    for (const auto& c : cases)
        EXPECT_EQ(Start(c.file, {}, c.directory), c.expected) << WideToUtf8(c.file);
    EXPECT_FALSE(fs::exists(environment / "record"));
}

// "X.exe" is the program X, built without the extension, before any file named X.exe: in
// a folder nobody else may change, X runs; in a sticky folder where another user put
// X.exe as a link to another of root's programs, nothing runs, and the refusal says why.
TEST(ProgramFileTest, TheProgramWithoutItsExtensionRunsAndAStickyFolderRunsNothing) {
    Testing::TestEnvironment environment;
    const fs::path bin = environment / "drives/c/App/bin";
    WriteRecorder(bin / "prog", environment / "record");
    std::ofstream(bin / "prog.exe")
        << "#!/bin/sh\necho planted > '" << (environment / "planted").string() << "'\n";
    fs::permissions(bin / "prog.exe", fs::perms::owner_all);
    EXPECT_EQ(Start(u"C:\\App\\bin\\prog.exe", {}, ""), 0);
    EXPECT_FALSE(WaitFor(environment / "record").empty());
    EXPECT_FALSE(fs::exists(environment / "planted"));
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
    const fs::path sticky = environment / "drives/c/Shared";
    fs::create_directories(sticky);
    fs::create_symlink("/bin/true", sticky / "ZORRuntime.exe");
    ASSERT_EQ(::lchown((sticky / "ZORRuntime.exe").c_str(), 65534, 65534), 0);
    fs::permissions(sticky, fs::perms(01777));
    ProgramFile program;
    std::string found, refusal;
    EXPECT_EQ(program.OpenProgram(u"C:\\Shared\\ZORRuntime.exe", &found, &refusal),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(program.IsOpen());
    EXPECT_EQ(refusal, sticky.string() + " is writable by every user (mode 1777)");
}

namespace Gate = Testing::Gate;

// A row of the file gate's table (GateTesting.h): a program the launcher starts, found and
// opened as it finds and opens one, by its ".exe" name.
TEST(ProgramGate, EveryWayAnotherUserCouldChangeAProgramIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::Kind kind;
    kind.make = [](const std::string& root) {
        WriteRecorder(root + "/app/bin/prog", root + "/record");
        fs::permissions(root + "/app/bin/prog", fs::perms(0755));
        return root + "/app/bin/prog";
    };
    kind.use = [](const std::string& root) {
        std::string program, refusal;
        ProgramFile file;
        return file.OpenProgram(Utf8ToWide(root + "/app/bin/prog.exe"), &program, &refusal) ==
               ERROR_SUCCESS;
    };
    Gate::CheckRow(kind);
}

}  // namespace
}  // namespace Brenmoor::Platform
