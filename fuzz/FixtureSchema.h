// For the targets of the data access server's pieces: a scratch environment whose
// registry names the server's fixture schema (CWDAL/testdata/shop.xml: the models Shop
// and Quirks), set up once per process.
#pragma once

#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::Fuzz {

inline MetaLibrary::CSchemaSingleton& FixtureSchema() {
    struct Scratch {
        Testing::TestEnvironment env;
        MetaLibrary::CSchemaSingleton schemas;
        Scratch() {
            CoInitialize(nullptr);
            Platform::ImportRegistryText(
                "REGEDIT4\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
                "\"RepositoryPath\"=\"" FUZZ_SOURCE_DIR
                "/CWDAL/testdata\"\n"
                "\"RepositoryFile\"=\"shop.xml\"\n\n");
        }
    };
    static Scratch scratch;
    return scratch.schemas;
}

}  // namespace Brenmoor::Fuzz
