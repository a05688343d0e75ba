// The shop repository loads the same from a disk folder, a compound file and a container.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FileLibrary/FileLibraryTesting.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/Schema.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::MetaLibrary {
namespace {

// Opened in binary so that the bytes written into the locations are exactly those of the fixture,
// with no line-end conversion.
std::string FixtureText() {
    std::ifstream in(std::string(METALIB_TESTDATA) + "/shop.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SchemaSources, ShopLoadsFromEveryKindOfLocation) {
    using namespace FileLibrary::Testing;
    // The environment is created inside the loop, so no location is left over from the kind
    // before.
    for (const char* kind : {"folder", "compound", "container"}) {
        Brenmoor::Testing::TestEnvironment env;
        std::string location = (env / kind).string();
        if (std::string(kind) == "folder") std::filesystem::create_directories(location);
        if (std::string(kind) == "compound") MakeCompound(location);
        // The suffix is appended to location itself, so the write and the load below use the same
        // name.
        if (std::string(kind) == "container") MakeContainer(location += ".trn");
        ASSERT_TRUE(WriteWhole(location, u"Schemas\\shop.xml", FixtureText())) << kind;

        CSchema schema;
        schema.Load(u"key", Wide(location).c_str(), u"Schemas\\shop.xml");
        CMetaModel* shop = schema.getModel(u"shop");
        ASSERT_NE(shop, nullptr) << kind;
        // The chain passes through model, object, relationship and key, so it shows that the
        // content arrived and was resolved, not merely that some model was registered.
        EXPECT_EQ(shop->getObject(u"Order")->getRelationship(u"Lines")->getKey(0)->getFKeyTable(),
                  u"tblOrderLine")
            << kind;
    }
}

TEST(SchemaSources, MissingFileInsideTheLocationIsAParseFailure) {
    Brenmoor::Testing::TestEnvironment env;
    CSchema schema;
    try {
        schema.Load(u"key", FileLibrary::Testing::Wide(env.dir().path().string()).c_str(), u"none.xml");
        // Reached when Load raises nothing, which would otherwise let the test pass unnoticed.
        ADD_FAILURE();
    } catch (const CoreLibrary::XAbcBase& e) {
        EXPECT_EQ(e.GetRootErrorNumber(), 4875);
        EXPECT_NE(std::u16string(e.GetRootErrorDescription().c_str()).find(u"at line (0)"),
                  std::u16string::npos);
    }
}

}  // namespace
}  // namespace Brenmoor::MetaLibrary
