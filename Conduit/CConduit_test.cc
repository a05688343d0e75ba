/*
 * Tests the manager against real plug-in libraries and a registry filled from text. A test
 * typically writes subkeys with Configure, runs Init through InitError, which turns an exception
 * into its number, and then checks lookups and the test library's count of live objects. The
 * registries are process-wide, so the fixture shuts them down after each test.
 */
#include "Conduit/CConduit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"

using Brenmoor::Conduit::CConduit;
using Brenmoor::Conduit::GetDatasourcePlugin;
using Brenmoor::CoreLibrary::XAbcBase;

namespace {

// Plug-in entries: subkey name and PluginPath (null for none).
struct Entry {
    const char* subkey;
    const char* path;
};

class CConduitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keep the test plug-in loaded so its object count stays readable.
        module_ = LoadLibraryA(TEST_PLUGIN);
        ASSERT_NE(module_, nullptr);
        liveObjects_ = reinterpret_cast<int (*)()>(GetProcAddress(module_, "TestPluginLiveObjects"));
    }
    // Shutdown goes first, since plug-in destructors are code of the library that FreeLibrary may
    // unload. The destructor of conduit_ calls Shutdown again and finds the registries empty.
    void TearDown() override {
        conduit_.Shutdown();
        FreeLibrary(module_);
    }

    // A null path writes the subkey without a PluginPath value; an empty list still creates the
    // Plugins key, so Init succeeds with nothing to load.
    void Configure(std::initializer_list<Entry> entries) {
        std::ostringstream text;
        text << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins]\n";
        for (const Entry& e : entries) {
            text << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\" << e.subkey << "]\n";
            if (e.path != nullptr) text << "\"PluginPath\"=\"" << e.path << "\"\n";
        }
        Brenmoor::Platform::ImportRegistryText(text.str());
    }

    // The root number and description of what Init raised; 0 when nothing.
    LONG InitError(std::u16string* description = nullptr) {
        try {
            conduit_.Init();
        } catch (const XAbcBase& e) {
            if (description != nullptr) *description = e.GetRootErrorDescription().c_str();
            return e.GetRootErrorNumber();
        }
        return 0;
    }

    bool Registered(const char16_t* name) {
        try {
            // An unknown name raises an exception rather than returning null, so false comes from
            // the catch below.
            return GetDatasourcePlugin(name) != nullptr;
        } catch (const XAbcBase&) {
            return false;
        }
    }

    // Declared first and so destroyed last, after conduit_ has run its Shutdown.
    Brenmoor::Testing::TestEnvironment env_;
    CConduit conduit_;  // its destructor shuts the registries down
    HMODULE module_ = nullptr;
    int (*liveObjects_)() = nullptr;
};

TEST_F(CConduitTest, LoadsListedPluginsAndFindsThemInAnyCase) {
    Configure({{"a", "bad"}, {"b", TEST_PLUGIN}, {"c", TEST_PLUGIN}, {"d", nullptr}});
    EXPECT_EQ(InitError(), 0);  // short or missing paths warn, the same path loads once
    EXPECT_EQ(liveObjects_(), 1);
    EXPECT_TRUE(Registered(u"testsource"));
    EXPECT_TRUE(Registered(u"TESTSOURCE"));
    Brenmoor::Conduit::CTablePtr table = GetDatasourcePlugin(u"TestSource")->CreateTable();
    EXPECT_TRUE(table);
    table.Release();

    conduit_.Shutdown();
    EXPECT_EQ(liveObjects_(), 0);
    EXPECT_FALSE(Registered(u"testsource"));
    conduit_.Shutdown();  // a second shutdown does nothing

    // Works only because Shutdown emptied the library map too; otherwise the path would count as
    // loaded and be skipped.
    EXPECT_EQ(InitError(), 0);  // and a later Init loads again
    EXPECT_EQ(liveObjects_(), 1);
}

TEST_F(CConduitTest, UnknownSourceNamesTheCallersSpelling) {
    Configure({});
    ASSERT_EQ(InitError(), 0);
    try {
        GetDatasourcePlugin(u"NoSuch");
        FAIL();
    } catch (const XAbcBase& e) {
        EXPECT_EQ(e.GetRootErrorNumber(), 8975);
        EXPECT_EQ(std::u16string(e.GetRootErrorDescription().c_str()), u"Unknown Data Source CAbcTable [NoSuch]\r\n");
    }
}

TEST_F(CConduitTest, LoadingFailuresStopInit) {
    struct Case {
        const char* path;
        std::u16string start;
    } cases[] = {
        {"/nonexistent/plugin.so", u"Failed to load the datasource plugin '/nonexistent/plugin.so', system reports ("},
        {TEST_PLUGIN_NO_EXPORT, u"Failed to locate the entry point 'RegisterDatasources' in the datasource plugin '"},
        {TEST_PLUGIN_REFUSES, u"Failed to locate the entry point 'RegisterDatasources' in the datasource plugin '"},
    };
    for (const Case& c : cases) {
        conduit_.Shutdown();
        Configure({{"1", c.path}, {"2", TEST_PLUGIN}});
        std::u16string description;
        EXPECT_EQ(InitError(&description), 8962) << c.path;
        // Just the start is compared, because the rest holds the system's wording or the library's
        // path.
        EXPECT_EQ(description.substr(0, c.start.size()), c.start);
        EXPECT_FALSE(Registered(u"testsource"));  // later subkeys are not loaded
        // The minus sign deletes the key with its subkeys, so the next case starts from an empty
        // configuration.
        Brenmoor::Platform::ImportRegistryText(
            "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins]\n");
    }
}

TEST_F(CConduitTest, TheSameLibraryUnderASecondSpellingIsRefused) {
    std::string second = std::string(TEST_PLUGIN);
    // Turns "/dir/p.so" into "/dir/./p.so": the same file, but a new key for the library map. The
    // entry point therefore runs a second time, its plug-in's name is already taken, and the false
    // answer becomes error 8962.
    second.insert(second.rfind('/'), "/.");
    Configure({{"a", TEST_PLUGIN}, {"b", second.c_str()}});
    EXPECT_EQ(InitError(), 8962);
    EXPECT_TRUE(Registered(u"testsource"));  // the first registration stays
    EXPECT_EQ(liveObjects_(), 1);            // the refused object was deleted by its library
}

TEST_F(CConduitTest, MissingPluginsKey) {
    std::u16string description;
    // Configure is not called, so the key itself is absent and OpenKey fails.
    EXPECT_EQ(InitError(&description), 8962);
    EXPECT_EQ(description.rfind(u"Conduit failed to open registry (SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins)", 0), 0u);
}

}  // namespace
