#include "Launcher/Launcher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComObject.h"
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

    // What the launcher started: the record's lines, empty when nothing started.
    std::string Launch(const std::vector<std::string>& args) {
        EXPECT_EQ(RunProgram(ZORLAUNCHER_PROGRAM, args), 0);
        const fs::path record = environment_ / "record";
        // The launcher returns once the program is executed; give it time to write.
        for (int i = 0; i < 300 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ostringstream text;
        text << std::ifstream(record).rdbuf();
        fs::remove(record);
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

TEST_F(LauncherTest, TheNameTravelsWholeAndMissingSettingsStartNothing) {
    Settings("MSXML2.DOMDocument", true);
    EXPECT_EQ(Launch({"-VDIR:my", "\"big\"", "shop"}),
              "host\n" + Drive("Shop").string() + "\n/vdir:my \"big\" shop\n");
    EXPECT_EQ(Launch({}), "");                            // no virtual directory
    EXPECT_EQ(Launch({"/vdir:nowhere"}), "");             // no install folder
    EXPECT_EQ(Launch({"/vdir:shop", "/RegServer"}), "");  // registration only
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
