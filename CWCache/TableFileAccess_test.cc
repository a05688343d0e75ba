// The table files of a data folder as the file gate judges them (Platform/Files/FileGate.h).
#include "CWCache/TableFileAccess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/ScopedVariant.h"
#include "Platform/Files/GateTesting.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::CWCache {
namespace {

namespace fs = std::filesystem;
namespace Gate = Brenmoor::Testing::Gate;

// A row of the file gate's table (GateTesting.h): a data folder, or a table file in it,
// read by a statement as every page's data is.
Gate::Kind TableKind(bool folder) {
    Gate::Kind kind;
    kind.make = [folder](const std::string& root) {
        // This folder is the registry value "shop" written below, and `db.OpenContainer(u"shop")`
        // asks for that same name, so the two must be changed together.
        const std::string data = root + "/data/shop";
        fs::create_directories(root + "/config");
        fs::create_directories(data);
        ::setenv("BRENMOOR_REGISTRY", (root + "/config").c_str(), 1);
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            data + "\"\n");
        CCWCacheInterface db;
        LONG index = -1;
        // The chain stops at the first step that fails. `ADD_FAILURE` records the failure without
        // leaving the lambda, which has to return a path; a fatal assertion would need a function
        // that returns nothing.
        if (db.OpenContainer(u"shop") != S_OK || db.Create(u"Items") != S_OK ||
            db.AddField(u"Name", VT_VARIANT, 0, VARIANT_TRUE, &index) != S_OK ||
            db.Close() != S_OK ||
            db.ExecuteSQL(u"INSERT INTO Items (Name) VALUES ('milk')") != S_OK)
            ADD_FAILURE() << "the table was not made";
        // Only the file row takes a path from this loop: the first entry whose name starts with
        // "Items". The folder row gets the data folder itself.
        for (const auto& entry : fs::directory_iterator(data))
            if (!folder && entry.path().filename().string().starts_with("Items"))
                return entry.path().string();
        return data;
    };
    // The environment variable belongs to the whole process, so it is set again here for the root
    // that is to be read.
    kind.use = [](const std::string& root) {
        ::setenv("BRENMOOR_REGISTRY", (root + "/config").c_str(), 1);
        // True needs the whole way to the stored value 'milk' to work; a failed call and an
        // exception both count as not readable. The type is compared before `bstrVal` is read,
        // because a VARIANT is a union.
        try {
            CCWCacheInterface db;
            ScopedVariant name;
            return db.OpenContainer(u"shop") == S_OK &&
                   db.ExecuteSQL(u"SELECT Name FROM Items") == S_OK &&
                   db.GetColN(0, &name.v) == S_OK && name.v.vt == VT_BSTR &&
                   std::u16string(name.v.bstrVal) == u"milk";
        } catch (...) {
            return false;
        }
    };
    kind.userData = true;
    kind.planted = "ITEMS.TBL";
    return kind;
}

TEST(TableGate, EveryWayAnotherUserCouldChangeTheDataFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::CheckRow(TableKind(true));
}

TEST(TableGate, EveryWayAnotherUserCouldChangeATableFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::CheckRow(TableKind(false));
}

}  // namespace
}  // namespace Brenmoor::CWCache
