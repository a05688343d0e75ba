#include "Launcher/Launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "Plinth/CBstr.h"
#include "Plinth/CRegistryEx.h"

namespace Brenmoor::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::RunProgram;

// Each started program writes what it is, its working folder and its arguments, one a
// line, to the record file.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey_, secretKey_);
        const WCHAR* parsers[] = {u"MSXML2.DOMDocument", u"MSXML2.DOMDocument.3.0"};
        ASSERT_EQ(Platform::RegisterProgIds(CLSID_XmlDocument, parsers, 2), S_OK);
        Recorder("Shop/Marlo5/ZORRuntime", "host");
        // What the launcher starts outlives it: it becomes this process's child, so that a
        // test can wait for its end.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    fs::path Drive(const std::string& relative) const {
        return environment_ / "drives/c" / relative;
    }

    void Recorder(const std::string& relative, const std::string& what) {
        const fs::path program = Drive(relative);
        fs::create_directories(program.parent_path());
        const std::string record = (environment_ / "record").string();
        std::ofstream(program) << "#!/bin/sh\n{ echo " << what
                               << "; pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                               << record << ".tmp' && mv '" << record << ".tmp' '" << record
                               << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    void Sign(const std::string& relative, const unsigned char* secretKey) {
        std::ostringstream bytes;
        bytes << std::ifstream(Drive(relative)).rdbuf();
        const std::string text = bytes.str();
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             secretKey);
        std::ofstream(Drive(relative + ".sig"), std::ios::binary)
            .write(reinterpret_cast<const char*>(signature), sizeof signature);
    }

    void Settings(const std::string& progId, bool withKey) {
        char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey_, sizeof publicKey_);
        std::string text =
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
            "\"MSXML_ProgID\"=\"" +
            progId + "\"\n";
        text += "\"Update_Public_Key\"=\"" + std::string(withKey ? hex : "") + "\"\n";
        text +=
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\shop]\n"
            "\"Application_Install_Directory\"=\"C:\\\\Shop\"\n";
        text +=
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\"
            "my \"big\" shop]\n\"Application_Install_Directory\"=\"C:\\\\Shop\"\n";
        Platform::ImportRegistryText(text);
    }

    // Runs the launcher with its standard error going to the file Warnings() reads; with a
    // `report` file, asks it on descriptor 3 which process it started.
    int RunLauncher(const std::vector<std::string>& args, const std::string& report = "") {
        std::vector<char*> argv{const_cast<char*>(ZORLAUNCHER_PROGRAM)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
        std::string asked = std::string(Platform::kStartedProcessVariable) + "=3";
        if (!report.empty()) env.push_back(asked.data());
        env.push_back(nullptr);
        const std::string errors = (environment_ / "stderr").string();
        const pid_t child = ::fork();
        if (child == 0) {  // only async-signal-safe calls: a test may run a thread beside
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
            if (!report.empty()) {
                const int answer = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (answer < 0 || ::dup2(answer, 3) < 0) ::_exit(126);
            }
            ::execve(argv[0], argv.data(), env.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the launcher started: the record's lines, empty when nothing started. The
    // launcher returns once the program is executed; what it started is this process's
    // child then (SetUp), and has written the record when it has ended.
    std::string Launch(const std::vector<std::string>& args) {
        EXPECT_EQ(RunLauncher(args), 0);
        EXPECT_TRUE(Testing::WaitUntil([] {
            return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        })) << "a started program did not end";
        const fs::path record = environment_ / "record";
        std::ostringstream text;
        text << std::ifstream(record).rdbuf();
        fs::remove(record);
        return text.str();
    }

    // The launcher's warnings since the last call.
    std::string Warnings() {
        std::ostringstream text;
        text << std::ifstream(environment_ / "stderr").rdbuf();
        fs::remove(environment_ / "stderr");
        return text.str();
    }

    std::u16string ProgIdSetting() {
        CoreLibrary::CBstr value;
        CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kProductKey, u"MSXML_ProgID", value,
                                           u"");
        return value.c_str();
    }

    Testing::TestEnvironment environment_;
    unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
};

TEST_F(LauncherTest, StartsASignedUpdaterElseTheHostInTheInstallFolder) {
    unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES], otherSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(otherPublic, otherSecret);
    const std::string folder = Drive("Shop").string() + "\n";
    const std::string host = "host\n" + folder + "/vdir:shop\n";
    const struct {
        const char* name;
        bool updater;
        const unsigned char* signer;  // null: no signature file
        bool keySet;
        std::string started;
    } cases[] = {
        {"signed updater", true, secretKey_, true, "update\n" + folder + "/vdir:shop\n"},
        {"signed by another key", true, otherSecret, true, host},
        {"no signature", true, nullptr, true, host},
        {"no key set", true, secretKey_, false, host},
        {"no updater", false, nullptr, true, host},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Drive("Shop/bin"));
        if (c.updater) Recorder("Shop/bin/Update.exe", "update");
        if (c.signer != nullptr) Sign("Shop/bin/Update.exe", c.signer);
        Settings("MSXML2.DOMDocument", c.keySet);
        EXPECT_EQ(Launch({"/vdir:shop"}), c.started);
    }
}

// Whoever starts the launcher may ask on a descriptor of its own which process it started
// (a run that ends everything it started needs the host, which is nobody's child): it
// learns the updater's or the host's id, and nothing when nothing started. The program
// started inherits neither the descriptor nor the request, so it never answers in the
// launcher's place.
TEST_F(LauncherTest, TheStarterLearnsWhichProcessWasStarted) {
    Settings("MSXML2.DOMDocument", true);
    const std::string report = (environment_ / "report").string();
    auto program = [&](const std::string& relative, const std::string& what) {
        Recorder(relative, what);
        // What it is, its id, the request it sees and what its descriptor 3 is.
        std::ofstream(Drive(relative))
            << "#!/bin/bash\necho \"" << what << " $$ ${" << Platform::kStartedProcessVariable
            << ":-none} $(readlink /proc/$$/fd/3)\" > '" << (environment_ / "record").string()
            << "'\n";
    };
    const struct {
        const char* name;
        bool updater;
        bool hostAllowed;
        const char* started;  // null: nothing
    } cases[] = {
        {"the host", false, true, "host"},
        {"a signed updater", true, true, "update"},
        {"nothing", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Drive("Shop"));
        program("Shop/Marlo5/ZORRuntime", "host");
        if (c.updater) {
            program("Shop/bin/Update.exe", "update");
            Sign("Shop/bin/Update.exe", secretKey_);
        }
        if (!c.hostAllowed) fs::permissions(Drive("Shop/Marlo5/ZORRuntime"), fs::perms::all);
        ASSERT_EQ(RunLauncher({"/vdir:shop"}, report), 0);
        ASSERT_TRUE(Testing::WaitUntil([] {
            return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        })) << "a started program did not end";
        std::string answer;
        std::getline(std::ifstream(report), answer);
        std::string record;
        std::getline(std::ifstream(environment_ / "record"), record);
        fs::remove(environment_ / "record");
        if (c.started == nullptr) {
            EXPECT_EQ(answer, "");
            EXPECT_EQ(record, "");
            continue;
        }
        EXPECT_EQ(record.substr(0, record.find(" none ") + 6),
                  std::string(c.started) + " " + answer + " none ");
        EXPECT_EQ(record.find(report), std::string::npos) << record;
        EXPECT_NE(answer.find_first_of("123456789"), std::string::npos) << answer;
    }
}

// The registry chooses what the launcher runs and the key an update must be signed with:
// one another user could change (an access list entry for that user, or a group he is in
// that may write it) runs nothing, neither an update nor the host, and the launcher says
// why.
TEST_F(LauncherTest, ARegistryAnotherUserCouldChangeRunsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the registry to another group";
    Recorder("Shop/bin/Update.exe", "update");
    Sign("Shop/bin/Update.exe", secretKey_);
    const fs::path hive = environment_ / "registry/machine.reg";
    const struct {
        const char* name;
        std::function<bool()> change;
        std::string why;
    } cases[] = {
        {"an access list entry", [&] { return Testing::AddAccessEntries(hive, "u:65534:rw"); },
         " lets user 65534 write it (access control list)"},
        {"a shared group",
         [&] {
             fs::permissions(hive, fs::perms(0664));
             return ::chown(hive.c_str(), 0, 65534) == 0;
         },
         " is writable by its group (gid 65534, mode 0664)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(hive);
        Settings("MSXML2.DOMDocument", true);  // the hive made again, as its owner's alone
        if (!c.change()) continue;
        EXPECT_EQ(Launch({"/vdir:shop"}), "");
        EXPECT_NE(Warnings().find("ZORLauncher: Nothing is started: the registry could be "
                                  "changed by another user: " +
                                  hive.string() + c.why),
                  std::string::npos);
    }
}

TEST_F(LauncherTest, TheNameTravelsWholeAndMissingSettingsStartNothing) {
    Settings("MSXML2.DOMDocument", true);
    EXPECT_EQ(Launch({"-VDIR:my", "\"big\"", "shop"}),
              "host\n" + Drive("Shop").string() + "\n/vdir:my \"big\" shop\n");
    EXPECT_EQ(Launch({}), "");                            // no virtual directory
    EXPECT_EQ(Launch({"/vdir:shop", "/RegServer"}), "");  // registration only
}

// No install folder: the message, then the launch goes on with the empty folder, the
// root of the current drive, in the caller's working folder.
TEST_F(LauncherTest, WithoutAnInstallFolderItSaysSoAndStartsFromTheDrivesRoot) {
    Settings("MSXML2.DOMDocument", true);
    Recorder("Marlo5/ZORRuntime", "root host");
    EXPECT_EQ(Launch({"/vdir:nowhere"}),
              "root host\n" + fs::current_path().string() + "\n/vdir:nowhere\n");
    EXPECT_NE(Warnings().find("Registry key Application_Install_Directory not found for "
                              "application nowhere"),
              std::string::npos);
}

// Whatever stands at the updater's name or its signature's, the launcher neither hangs
// nor runs it unchecked: it says why and starts the host.
TEST_F(LauncherTest, AnUpdaterThatIsNotAPlainSignedProgramLeavesTheHostToStart) {
    Settings("MSXML2.DOMDocument", true);
    const std::string update = Drive("Shop/bin/Update.exe").string();
    const std::string signature = update + ".sig";
    const std::string host = "host\n" + Drive("Shop").string() + "\n/vdir:shop\n";
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* warning;
    } cases[] = {
        {"signature is /dev/zero",
         [&] {
             fs::remove(signature);
             fs::create_symlink("/dev/zero", signature);
         },
         "is not signed"},
        {"signature is a FIFO",
         [&] {
             fs::remove(signature);
             ::mkfifo(signature.c_str(), 0600);
         },
         "is not signed"},
        {"signature has a byte more", [&] { std::ofstream(signature, std::ios::app) << 'x'; },
         "is not signed"},
        {"signature is huge", [&] { fs::resize_file(signature, std::uintmax_t{1} << 34); },
         "is not signed"},
        {"updater is /dev/zero",
         [&] {
             fs::remove(update);
             fs::create_symlink("/dev/zero", update);
         },
         "is not a plain file"},
        {"updater is a link to itself elsewhere",
         [&] {
             fs::rename(update, update + ".real");
             fs::create_symlink(update + ".real", update);
         },
         "is not a plain file"},
        {"updater is a FIFO",
         [&] {
             fs::remove(update);
             ::mkfifo(update.c_str(), 0700);
         },
         "is not a plain file"},
        {"signed updater cannot be executed",
         [&] { fs::permissions(update, fs::perms::owner_read | fs::perms::owner_write); },
         "cannot be started (Permission denied): the host starts instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Drive("Shop/bin"));
        Recorder("Shop/bin/Update.exe", "update");
        Sign("Shop/bin/Update.exe", secretKey_);
        c.spoil();
        Warnings();
        EXPECT_EQ(Launch({"/vdir:shop"}), host);
        EXPECT_NE(Warnings().find(c.warning), std::string::npos);
    }
}

// Another program renamed over the updater's name while the launcher checks it must
// never run: what starts is the file that was checked.
TEST_F(LauncherTest, AProgramRenamedOverTheUpdaterIsNeverStarted) {
    Settings("MSXML2.DOMDocument", true);
    Recorder("Shop/bin/Update.exe", "update");
    Sign("Shop/bin/Update.exe", secretKey_);
    Recorder("Shop/bin/Other.exe", "unsigned");
    const std::string update = Drive("Shop/bin/Update.exe").string();
    const std::string other = Drive("Shop/bin/Other.exe").string();
    std::atomic<bool> stop{false};
    // The swapper yields after each exchange: on a busy machine a bare loop would take
    // the processors the launches need, and the race is run as long as both names are met.
    std::thread swapper([&] {
        while (!stop) {
            Platform::FileSystem::Default()->Exchange(update, other);
            std::this_thread::yield();
        }
    });
    std::map<std::string, int> started;
    for (int i = 0; i < 200; ++i) {
        const std::string record = Launch({"/vdir:shop"});
        ++started[record.substr(0, record.find('\n'))];
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(started["unsigned"], 0);
    // Both names were met: the race was run, not avoided.
    EXPECT_GT(started["update"], 0);
    EXPECT_GT(started["host"], 0);
    EXPECT_EQ(started["update"] + started["host"], 200);
}

// The host runs as the customer: a host program that another user could change, or one
// in a folder another user could change, is not started, and the launcher says why.
TEST_F(LauncherTest, AHostProgramAnotherUserCouldChangeIsNotStarted) {
    Settings("MSXML2.DOMDocument", true);
    const bool root = ::geteuid() == 0;  // only root can give a file to another user
    const fs::path program = Drive("Shop/Marlo5/ZORRuntime");
    const bool lists = Testing::AddAccessEntries(program, "u:65534:r");
    const struct {
        const char* name;
        std::function<void()> open;
        bool needsRoot;
        bool needsLists;
        std::string refusal;
    } cases[] = {
        {"owned by another user", [&] { ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0); },
         true, false, program.string() + " belongs to another user (uid 65534)"},
        {"writable by every user", [&] { fs::permissions(program, fs::perms::all); }, false, false,
         program.string() + " is writable by every user (mode 0777)"},
        {"listed for another user",
         [&] { ASSERT_TRUE(Testing::AddAccessEntries(program, "u:65534:rwx")); }, false, true,
         program.string() + " lets user 65534 write it (access control list)"},
        {"in a folder every user may write",
         [&] { fs::permissions(program.parent_path(), fs::perms::all); }, false, false,
         Drive("Shop/Marlo5").string() + " is writable by every user (mode 0777)"},
        {"in a folder listed for another user",
         [&] { ASSERT_TRUE(Testing::AddAccessEntries(program.parent_path(), "u:65534:rwx")); },
         false, true, Drive("Shop/Marlo5").string() + " lets user 65534 write it"},
        {"below a folder of another user",
         [&] { ASSERT_EQ(::chown(Drive("Shop").c_str(), 65534, 65534), 0); }, true, false,
         Drive("Shop").string() + " belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needsRoot && !root) || (c.needsLists && !lists)) continue;
        fs::remove_all(Drive("Shop"));
        Recorder("Shop/Marlo5/ZORRuntime", "host");
        c.open();
        Warnings();
        EXPECT_EQ(Launch({"/vdir:shop"}), "");
        EXPECT_NE(Warnings().find("ZORLauncher: The host C:\\Shop\\Marlo5\\ZORRuntime.exe is "
                                  "not started: " +
                                  c.refusal),
                  std::string::npos);
    }
}

TEST_F(LauncherTest, AParserFourThatCannotBeCreatedBecomesThreeAndOthersStay) {
    const struct {
        const char* setting;
        const char16_t* after;
    } cases[] = {
        {"Msxml2.DOMDocument.4.0", u"MSXML2.DOMDocument.3.0"},
        {"MSXML2.DOMDOCUMENT.4.0", u"MSXML2.DOMDocument.3.0"},
        {"Other.Parser", u"Other.Parser"},
        {"MSXML2.DOMDocument.3.0", u"MSXML2.DOMDocument.3.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Settings(c.setting, true);
        EXPECT_EQ(Launch({"/vdir:shop"}).substr(0, 5), "host\n");  // the launch goes on
        EXPECT_EQ(ProgIdSetting(), c.after);
    }
    EXPECT_EQ(ParserFailureText(u"X", E_FAIL), u"Failed to create XML Parser(X) error(Failed).");
    EXPECT_EQ(ParserFailureText(u"X", E_OUTOFMEMORY),
              u"Failed to create XML Parser(X) error(Unknown).");
}

TEST_F(LauncherTest, RegistersAndUnregistersItsApplicationIdentifier) {
    auto appId = [] {
        CoreLibrary::CBstr value;
        CoreLibrary::CRegistryEx::GetValue(HKEY_CLASSES_ROOT, u"AppID\\ZORLauncher.EXE", u"AppID",
                                           value, u"");
        return std::u16string(value.c_str());
    };
    EXPECT_EQ(RunProgram(ZORLAUNCHER_PROGRAM, {"-regserver"}), 0);
    EXPECT_EQ(appId(), u"{1D9E6691-C9A2-4D63-B867-B5195854B25E}");
    EXPECT_EQ(RunProgram(ZORLAUNCHER_PROGRAM, {"/UnregServer"}), 0);
    EXPECT_EQ(appId(), u"");
    EXPECT_EQ(RunProgram(ZORLAUNCHER_PROGRAM, {"/UnregServer"}), 0);
}

}  // namespace
}  // namespace Brenmoor::Launcher
