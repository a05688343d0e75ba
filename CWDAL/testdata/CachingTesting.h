// Tests only: CachingTest, the fixture schema with the caching model beside the shop
// (testdata/caching/caching.xml, model "Caching": an object Report whose queries cover
// every kind of expiry, and an object Switched with caching off). Header only.
#pragma once

#include <string>

#include "CWDAL/testdata/StrataTesting.h"

namespace Brenmoor::Strata::Testing {

class CachingTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        // Loading the schema warns of the malformed age; the tests count their own warnings.
        MetaLibrary::CSchemaSingleton::getModel(u"Caching");
        Warnings().clear();
    }
    std::string RegistryText() const override {
        return SchemaTest::RegistryText() +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Caching]\n"
               "\"RepositoryPath\"=\"" CWDAL_TESTDATA
               "/caching\"\n"
               "\"RepositoryFile\"=\"caching.xml\"\n\n";
    }
};

}  // namespace Brenmoor::Strata::Testing
