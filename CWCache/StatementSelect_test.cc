#include <gtest/gtest.h>

#include "CWCache/StatementTesting.h"
#ifdef CWCACHE_FILE_LIBRARY
#include <memory>

#include "FileLibrary/CFileLib.h"
#include "FileLibrary/CompoundStorage.h"
#include "Platform/Text/Text.h"
#endif

namespace Brenmoor::CWCache {
namespace {

using Rows = std::vector<std::string>;

class SelectTest : public Testing::StatementTest {
protected:
    void SetUp() override {
        StatementTest::SetUp();
        CreateStandardItems();
    }
    // Whether the open table takes changes.
    bool Updatable() {
        try {
            db.AddNew();
            return true;
        } catch (const Brenmoor::CoreLibrary::XAbcBase&) {
            return false;
        }
    }
};

TEST_F(SelectTest, Clauses) {
    const struct {
        const char* statement;
        Rows rows;
    } cases[] = {
        {"SELECT * FROM Items",
         {"pear|3|fruit", "apple|2|fruit", "leek|4|veg", "pear|5|fruit", "kale|1|veg"}},
        {"SELECT Name FROM Items WHERE Price > 2", {"pear", "leek", "pear"}},
        {"SELECT DISTINCT Name FROM Items WHERE Price > 2 ORDER BY Name", {"leek", "pear"}},
        {"SELECT Name, Price FROM Items ORDER BY Price DESC",
         {"pear|5", "leek|4", "pear|3", "apple|2", "kale|1"}},
        {"SELECT Name FROM Items WHERE Category = 'veg' AND Price < 4", {"kale"}},
        {"SELECT Name AS n FROM Items WHERE Price = 1", {"kale"}},
        // A column renamed by the select list still answers to its own name.
        {"SELECT Price AS Cost FROM Items WHERE Price > 3", {"4", "5"}},
        {"SELECT 'x' AS a", {"x"}},
        // Clause keywords inside quoted values are data.
        {"SELECT Name FROM Items WHERE Category = ' ORDER BY Name'", {}},
        {"SELECT Name FROM Items WHERE Category = 'WHERE Price > 0 FROM x'", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Select(c.statement), c.rows) << c.statement;
}

// Values below the smallest normal double are values, in statements as anywhere.
TEST_F(SelectTest, SubnormalDoublesAreStoredAndCompared) {
    ASSERT_EQ(db.Create(u"Tiny"), S_OK);
    LONG index = -1;
    ASSERT_EQ(db.AddField(u"a0", VT_R8, 8, VARIANT_FALSE, &index), S_OK);
    ASSERT_EQ(db.Close(), S_OK);
    ASSERT_EQ(Run("INSERT INTO Tiny (a0) VALUES (5e-324)\nINSERT INTO Tiny (a0) VALUES (1e-310)\n"
                  "INSERT INTO Tiny (a0) VALUES (1e-400)\nINSERT INTO Tiny (a0) VALUES (0.5)"),
              "");
    EXPECT_EQ(Select("SELECT COUNT(*) AS n FROM Tiny WHERE a0 < 1e-310"),
              (Rows{"2"}));  // 5e-324 and 0
    EXPECT_EQ(Select("SELECT COUNT(*) AS n FROM Tiny WHERE a0 = 5e-324"), (Rows{"1"}));
    EXPECT_EQ(Select("SELECT COUNT(*) AS n FROM Tiny WHERE a0 > 0 AND a0 < 1"), (Rows{"3"}));
}

TEST_F(SelectTest, FilteredOrListedOpensAreReadOnly) {
    ASSERT_EQ(Run("SELECT * FROM Items"), "");
    EXPECT_TRUE(Updatable());
    ASSERT_EQ(Run("SELECT Name FROM Items"), "");
    EXPECT_FALSE(Updatable());
    ASSERT_EQ(Run("SELECT * FROM Items WHERE Price > 0"), "");
    EXPECT_FALSE(Updatable());
}

TEST_F(SelectTest, Failures) {
    constexpr LONG kStatement = CCWCacheInterface::kStatementError;
    const struct {
        const char* statement;
        const char* error;  // prefix of the raised text
        LONG number;
    } cases[] = {
        // ORDER BY before WHERE swallows the WHERE into the sort list.
        {"SELECT Name FROM Items ORDER BY Name WHERE Price > 2", "Sort(Name WHERE Price > 2) Failed Error: ", kStatement},
        {"SELECT Name", "Table() Open Failed Error(", kStatement},
        {"SELECT * FROM Items o", "Invalid Table Name(Items o)", kStatement},
        // A table whose file is not there has a number of its own.
        {"SELECT * FROM Nothing", "Table(Nothing) Open Failed Error(", CCWCacheInterface::kTableFileMissing},
        {"SELECT * FROM Items WHERE Nope = 1 AND", "Table(Items) Open Failed Error(", kStatement},
        {"select * from Items", "Invalid Table Name(select * from Items)", kStatement},
    };
    for (const auto& c : cases) {
        const std::string error = Run(c.statement);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
        EXPECT_EQ(Number(db, c.statement), c.number) << c.statement;
    }
    // A failed open leaves the table closed.
    EXPECT_FALSE(IsOpen(db));
}

#ifdef CWCACHE_FILE_LIBRARY
// A table whose file, or a folder on its path, is not there has its number in every store
// a table lives in; a file that is there but holds no table is any failure. In a volume
// and a compound file a missing one came out as any failure.
TEST_F(SelectTest, ATableThatIsNotThereHasItsNumberInEveryStore) {
    const std::vector<std::string> stores = Stores();
    if (HasFailure()) return;
    const struct {
        const char* statement;
        LONG number;
    } cases[] = {
        {"SELECT * FROM Nothing", CCWCacheInterface::kTableFileMissing},
        {"SELECT * FROM Gone\\Nothing", CCWCacheInterface::kTableFileMissing},
        {"SELECT * FROM Data\\Junk", CCWCacheInterface::kStatementError},
    };
    for (const std::string& location : stores) {
        {
            std::unique_ptr<FileLibrary::CAbcFile> junk(
                FileLibrary::CFileLib::getFile(Platform::Utf8ToWide(location).c_str()));
            junk->SetFileName(u"Data\\Junk");
            ASSERT_TRUE(junk->Replace("not a table", 11)) << location;
        }
        Register("store", location);
        CCWCacheInterface store;
        ASSERT_EQ(store.OpenContainer(u"store"), S_OK);
        for (const auto& c : cases)
            EXPECT_EQ(Number(store, c.statement), c.number) << location << ": " << c.statement;
    }
}

// While a writer holds a compound file, the file library takes it for a folder: its
// tables, there or not, cannot be reached, and none is said to be missing. They were.
TEST_F(SelectTest, NoTableOfACompoundFileThatAWriterHoldsIsMissing) {
    const std::u16string compound = Platform::Utf8ToWide((env / "shop.cf").string());
    {
        std::unique_ptr<FileLibrary::IStorage> root;
        ASSERT_EQ(FileLibrary::StgCreateDocfile(
                      compound.c_str(), FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE,
                      &root),
                  S_OK);
    }
    std::unique_ptr<FileLibrary::CAbcFile> writer(FileLibrary::CFileLib::getFile(compound.c_str()));
    writer->SetFileName(u"Data\\Junk");
    ASSERT_TRUE(writer->Replace("not a table", 11));  // held until the object goes
    Register("store", (env / "shop.cf").string());
    CCWCacheInterface store;
    ASSERT_EQ(store.OpenContainer(u"store"), S_OK);
    for (const char* statement : {"SELECT * FROM Data\\Junk", "SELECT * FROM Nothing"})
        EXPECT_EQ(Number(store, statement), CCWCacheInterface::kStatementError) << statement;
}
#endif

}  // namespace
}  // namespace Brenmoor::CWCache
