// Fuzz target: one statement script against two small tables (CCWCacheInterface).
//
// The container "shop" holds Items(Name, Price, Category) and Kinds(Category, Label, Fresh),
// written afresh before each input. The input, as narrow text, runs as one script;
// the rows it leaves open are read. Checked: a script fails only with the table
// store's own errors, never a failure of unknown kind; and both tables reopen and read
// afterwards, whatever the script changed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/CodePage.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Registry/Registry.h"
#include "fuzz/FuzzErrors.h"
#include "fuzz/FuzzSupport.h"

using Brenmoor::CoreLibrary::XAbcBase;
using Brenmoor::CWCache::CCWCacheInterface;

namespace {

struct Shop {
    Brenmoor::Testing::TestEnvironment env;
    std::filesystem::path folder = env / "shop";
    std::string items, kinds;  // the tables' files as first written
};

// Made by LLVMFuzzerInitialize; its scratch folder is removed at exit.
Shop& TheShop() {
    static Shop shop;
    return shop;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Run(CCWCacheInterface& db, const char* script) {
    FUZZ_CHECK(db.ExecuteSQL(Brenmoor::CWCache::ToWide(script).c_str()) == S_OK, "the set-up runs");
}

void CreateTables() {
    CCWCacheInterface db;
    FUZZ_CHECK(db.OpenContainer(u"shop") == S_OK, "the container opens");
    LONG index = -1;
    FUZZ_CHECK(db.Create(u"Items") == S_OK, "Items is created");
    db.AddField(u"Name", VT_VARIANT, 0, VARIANT_TRUE, &index);
    db.AddField(u"Price", VT_I4, 4, VARIANT_FALSE, &index);
    db.AddField(u"Category", VT_BSTR, 0, VARIANT_TRUE, &index);
    db.Close();
    FUZZ_CHECK(db.Create(u"Kinds") == S_OK, "Kinds is created");
    db.AddField(u"Category", VT_VARIANT, 0, VARIANT_FALSE, &index);
    db.AddField(u"Label", VT_VARIANT, 0, VARIANT_TRUE, &index);
    db.AddField(u"Fresh", VT_BOOL, 0, VARIANT_TRUE, &index);
    db.Close();
    Run(db,
        "INSERT INTO Items (Name, Price, Category) VALUES ('pear', 3, 'fruit')\n"
        "INSERT INTO Items (Name, Price, Category) VALUES ('apple', 2, 'fruit')\n"
        "INSERT INTO Items (Name, Price, Category) VALUES ('leek', 4, 'veg')\n"
        "INSERT INTO Items (Name, Price) VALUES ('kale', 1)\n"
        "INSERT INTO Kinds (Category, Label, Fresh) VALUES ('fruit', 'Fruit', 1)\n"
        "INSERT INTO Kinds (Category, Label) VALUES ('veg', 'Vegetables')");
    db.Close();
}

// Reads what the cursor shows, as a caller would.
void ReadRows(CCWCacheInterface& db) {
    LONG count = 0;
    db.GetColCount(&count);
    for (int row = 0; row < 1000; ++row) {
        VARIANT_BOOL eof = VARIANT_TRUE;
        if (db.get_EOF(&eof) != S_OK || eof != VARIANT_FALSE) break;
        for (LONG c = 0; c < count; ++c) {
            VARIANT value;
            VariantInit(&value);
            db.GetColN(c, &value);
            VariantClear(&value);
        }
        db.MoveNext();
    }
}

bool Succeeds(CCWCacheInterface& db, const char16_t* script) {
    try {
        return db.ExecuteSQL(script) == S_OK;
    } catch (const XAbcBase& e) {
        Brenmoor::Fuzz::Report(e);
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Shop& shop = TheShop();
    std::filesystem::create_directories(shop.folder);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
        "Solutions\\Marlo5\\DCServer]\n\"shop\"=\"" +
        shop.folder.string() + "\"\n");
    CreateTables();
    shop.items = ReadFile(shop.folder / "Items");
    shop.kinds = ReadFile(shop.folder / "Kinds");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Shop& shop = TheShop();
    std::filesystem::remove_all(shop.folder);
    std::filesystem::create_directories(shop.folder);
    WriteFile(shop.folder / "Items", shop.items);
    WriteFile(shop.folder / "Kinds", shop.kinds);
    const std::string script(Brenmoor::Fuzz::Bytes(data, size));
    {
        CCWCacheInterface db;
        db.OpenContainer(u"shop");
        try {
            if (db.ExecuteSQL(Brenmoor::CWCache::ToWide(script.c_str()).c_str()) == S_OK)
                ReadRows(db);
        } catch (const XAbcBase& e) {
            Brenmoor::Fuzz::CheckClearError(e);
        }
    }
    // A table the script did not write reopens as it did before.
    if (ReadFile(shop.folder / "Items") == shop.items &&
        ReadFile(shop.folder / "Kinds") == shop.kinds)
        return 0;
    CCWCacheInterface db;
    db.OpenContainer(u"shop");
    FUZZ_CHECK(Succeeds(db, u"SELECT * FROM Items"), "Items reopens after any script");
    ReadRows(db);
    FUZZ_CHECK(Succeeds(db, u"SELECT * FROM Kinds"), "Kinds reopens after any script");
    ReadRows(db);
    return 0;
}
