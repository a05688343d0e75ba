#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "CWCache/StatementTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystemFaults.h"

namespace Brenmoor::CWCache {
namespace {

using Rows = std::vector<std::string>;
using namespace Brenmoor::Testing;

class ChangeTest : public Testing::StatementTest {
protected:
    static constexpr char kRowEnd = '\x1e';  // values may hold line ends

    // What a second process reads from the committed file.
    Rows ReadInChild(const std::string& statement) {
        Brenmoor::Testing::Pipe pipe;
        const pid_t pid = Spawn([&] {
            CCWCacheInterface other;
            if (other.OpenContainer(u"shop") != S_OK) return 1;
            std::string text;
            for (const std::string& row : Select(statement, other)) text += row + kRowEnd;
            pipe.SendText(text);
            return 0;
        });
        const std::string text = pipe.ReceiveText(5000);
        EXPECT_EQ(WaitChild(pid), 0);
        Rows rows;
        for (size_t start = 0, end; (end = text.find(kRowEnd, start)) != std::string::npos; start = end + 1)
            rows.push_back(text.substr(start, end - start));
        return rows;
    }
};

TEST_F(ChangeTest, CountsAndImmediateCommits) {
    CreateStandardItems();
    const struct {
        const char* statement;
        LONG affected;
        Rows after;  // SELECT Name, Price FROM Items, read by another process
    } cases[] = {
        {"INSERT INTO Items (Name, Price) VALUES ('fig', 6)",
         1,
         {"pear|3", "apple|2", "leek|4", "pear|5", "kale|1", "fig|6"}},
        {"UPDATE Items SET Price = 9 WHERE Name = 'pear'",
         2,
         {"pear|9", "apple|2", "leek|4", "pear|9", "kale|1", "fig|6"}},
        {"DELETE FROM Items WHERE Category = 'veg'", 2, {"pear|9", "apple|2", "pear|9", "fig|6"}},
        {"UPDATE Items SET Price = 0, Category = null", 4, {"pear|0", "apple|0", "pear|0", "fig|0"}},
        {"DELETE FROM Items", 4, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run(c.statement), "") << c.statement;
        EXPECT_EQ(RowsAffected(), c.affected) << c.statement;
        EXPECT_FALSE(IsOpen(db)) << c.statement;
        EXPECT_EQ(ReadInChild("SELECT Name, Price FROM Items"), c.after) << c.statement;
    }
}

TEST_F(ChangeTest, QuotedValuesAreStoredAsGiven) {
    CreateItems({});
    // However the value list places a quoted value, its quotes are undone once.
    ASSERT_EQ(Run("INSERT INTO Items (Name, Price) VALUES ('O''Brien', 1)\n"
                  "INSERT INTO Items (Name,Price) VALUES ('it''s',2)\n"
                  "INSERT INTO Items (Price, Name) VALUES (3, \"say \"\"hi\"\"\")\n"
                  "INSERT INTO Items (Price, Name) VALUES (4,'a, b) c')"),
              "");
    ASSERT_EQ(Run("UPDATE Items SET Category = 'it''s, SOMEWHERE ' WHERE Price = 1"), "");
    EXPECT_EQ(RowsAffected(), 1);
    EXPECT_EQ(ReadInChild("SELECT * FROM Items"),
              (Rows{"O'Brien|1|it's, SOMEWHERE ", "it's|2|<null>", "say \"hi\"|3|<null>", "a, b) c|4|<null>"}));
}

TEST_F(ChangeTest, FailedStatementsWriteNothing) {
    CreateStandardItems();
    const std::string before = ReadFile("Items");
    const struct {
        const char* statement;
        const char* error;  // prefix
    } cases[] = {
        {"INSERT INTO Items Name", "INSERT Statement Error no parameters found"},
        {"INSERT INTO Items (Name) VALUES (two words)", "INSERT Statement Failed Error(Field("},
        {"INSERT INTO Items (Name, Price) VALUES ('a')", "INSERT Statement Failed Error("},
        {"INSERT INTOItems (Name) VALUES ('a')", "INSERT Statement Error no table name"},
        {"UPDATE Items Price = 4", "UPDATE Statement does not contain SET command"},
        {"UPDATE Items SET Price 4", "UPDATE Statement Failed Error(Invalid SET parameter [Price 4])"},
        {"UPDATE Items SET Price = 4 WHERE Nope = 1 AND", "UPDATE Statement Failed Error("},
        {"DELETE Basket", "DELETE Statement does not contain FROM command"},  // never the table t
        {"DELETE FROM Items WHERE Nope = 1 AND", "DELETE Statement Failed Error: "},
        {"DELETE FROM ", "Invalid Table Name()"},
        {"UPDATE  SET Price = 1", "Invalid Table Name()"},
        {"DELETE FROM My Items", "Invalid Table Name(My Items)"},
        {"DELETE FROM Nothing", "Table(Nothing) Open Failed Error("},
    };
    for (const auto& c : cases) {
        const std::string error = Run(c.statement);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
        EXPECT_EQ(RowsAffected(), 0) << c.statement;
        EXPECT_FALSE(IsOpen(db)) << c.statement;
    }
    EXPECT_EQ(ReadFile("Items"), before);
    EXPECT_FALSE(std::filesystem::exists(folder + "/t"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Nothing"));
}

TEST_F(ChangeTest, AFailedCommitLeavesTheFileAndLaterStatementsClean) {
    CreateStandardItems();
    const std::string before = ReadFile("Items");
    {
        Brenmoor::Platform::FaultInjectingFileSystem faults;
        Brenmoor::Platform::ScopedFileSystem scope(&faults);
        faults.SetDiskFull(true);
        const std::string error = Run("UPDATE Items SET Price = 0 WHERE Category = 'fruit'");
        EXPECT_EQ(error.rfind("UPDATE Statement Failed Error(", 0), 0u) << error;
        EXPECT_EQ(RowsAffected(), 0);
        EXPECT_FALSE(IsOpen(db));
    }
    EXPECT_EQ(ReadFile("Items"), before);
    // The changed rows of the failed statement are gone, not waiting for a later write.
    ASSERT_EQ(Run("UPDATE Items SET Category = 'any' WHERE Name = 'kale'"), "");
    ASSERT_EQ(db.Close(), S_OK);
    EXPECT_EQ(ReadInChild("SELECT Name, Price, Category FROM Items"),
              (Rows{"pear|3|fruit", "apple|2|fruit", "leek|4|veg", "pear|5|fruit", "kale|1|any"}));
}

// A change through the cursor whose write-back fails: Close raises the failure
// once and gives the table up (its write lock too), and the file keeps its
// rows. An interface that goes with such a change logs the failure; it once
// tried the write again through its file object, already freed, and crashed.
TEST_F(ChangeTest, AFailedWriteBackAtCloseIsRaisedOnceAndLeavesTheFile) {
    CreateStandardItems();
    for (const bool destroyed : {true, false}) {
        const std::string before = ReadFile("Items");
        auto own = std::make_unique<CCWCacheInterface>();
        ASSERT_EQ(own->OpenContainer(u"shop"), S_OK);
        ASSERT_EQ(Run("Items", *own), "");
        ASSERT_EQ(own->AddNew(), S_OK);
        ASSERT_EQ(own->Update(), S_OK);
        {
            Brenmoor::Platform::FaultInjectingFileSystem faults;
            Brenmoor::Platform::ScopedFileSystem scope(&faults);
            faults.SetDiskFull(true);
            if (destroyed) {
                own.reset();
            } else {
                EXPECT_THAT(Testing::ThrownMessageOf([&] { own->Close(); }),
                            ::testing::StartsWith("Write File(Items) Failed("));
                EXPECT_FALSE(IsOpen(*own));
                EXPECT_EQ(own->Close(), S_OK);
            }
        }
        EXPECT_EQ(ReadFile("Items"), before) << destroyed;
        // Another table object of this thread changes the table at once: no
        // write lock was left behind.
        EXPECT_EQ(Run("UPDATE Items SET Price = 9 WHERE Name = 'kale'"), "") << destroyed;
    }
}

// Values that a caller may pass in from outside, each written as a quoted
// literal with its apostrophes doubled. None may reach any row but its own.
TEST_F(ChangeTest, HostileValuesTouchOnlyTheirOwnRow) {
    const std::string hostile[] = {
        "O'Brien",
        "x\nDELETE FROM Items\n",
        "a\r\nUPDATE Items SET Price = 0\r\n",
        "x' OR 'a'='a",
        "' OR Price > 0 OR Name = '",
        " ORDER BY Name",
        "WHERE Price > 0",
        "a<b",
        "a<>b",
        "1, 2)",
        "(x), (y",
        "it''s",
        "\"dq\"",
        " AND Price = 1 ",
        "x OR Name <> ''",
        "\\'",
        "\\', Price = 0",
        "%",
    };
    CreateItems({"('bystander', 100, 'keep')"});
    auto quoted = [](const std::string& value) {
        std::string out = "'";
        for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    LONG price = 1;
    for (const std::string& value : hostile) {
        const std::string literal = quoted(value);
        const std::string p = std::to_string(price);
        ASSERT_EQ(Run("INSERT INTO Items (Name, Price, Category) VALUES (" + literal + ", " + p + ", 'new')"), "")
            << value;
        EXPECT_EQ(Select("SELECT Name, Price FROM Items WHERE Name = " + literal), (Rows{value + "|" + p})) << value;
        ASSERT_EQ(Run("UPDATE Items SET Category = 'changed' WHERE Name = " + literal), "") << value;
        EXPECT_EQ(RowsAffected(), 1) << value;
        ASSERT_EQ(Run("UPDATE Items SET Name = " + literal + " WHERE Price = " + p), "") << value;
        EXPECT_EQ(RowsAffected(), 1) << value;
        ++price;
    }
    Rows expected{"bystander|100|keep"};
    for (LONG i = 0; i < price - 1; ++i) expected.push_back(hostile[i] + "|" + std::to_string(i + 1) + "|changed");
    EXPECT_EQ(ReadInChild("SELECT * FROM Items"), expected);
    for (const std::string& value : hostile) {
        ASSERT_EQ(Run("DELETE FROM Items WHERE Name = " + quoted(value)), "") << value;
        EXPECT_EQ(RowsAffected(), 1) << value;
    }
    EXPECT_EQ(ReadInChild("SELECT * FROM Items"), (Rows{"bystander|100|keep"}));
    // A quoted null is stored as the text, while in a condition the filter
    // language reads it as null, so it matches no stored text.
    ASSERT_EQ(Run("INSERT INTO Items (Name, Price) VALUES ('null', 1)"), "");
    EXPECT_EQ(Select("SELECT Name FROM Items WHERE Price = 1"), (Rows{"null"}));
    ASSERT_EQ(Run("UPDATE Items SET Category = 'x' WHERE Name = 'null'"), "");
    EXPECT_EQ(RowsAffected(), 0);
}

TEST_F(ChangeTest, TwoProcessesInsertingConcurrentlyLoseNothing) {
    CreateItems({});
    auto writer = [this](int base) {
        return [this, base] {
            CCWCacheInterface own;
            if (own.OpenContainer(u"shop") != S_OK) return 1;
            for (int i = 0; i < 20; ++i) {
                // A reader between the writes holds the table until the next statement.
                if (!Run("SELECT * FROM Items", own).empty()) return 2;
                const std::string p = std::to_string(base + i);
                if (!Run("INSERT INTO Items (Name, Price) VALUES ('w', " + p + ")", own).empty()) return 3;
            }
            return 0;
        };
    };
    const pid_t a = Spawn(writer(0));
    const pid_t b = Spawn(writer(100));
    EXPECT_EQ(WaitChild(a, 30000), 0);
    EXPECT_EQ(WaitChild(b, 30000), 0);
    EXPECT_EQ(Select("SELECT Name FROM Items").size(), 40u);
}

}  // namespace
}  // namespace Brenmoor::CWCache
