#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "CWCache/FlatFile.h"
#include "CWCache/StatementTesting.h"
#include "CWCache/testing/ImageFile.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystemFaults.h"
#ifdef CWCACHE_FILE_LIBRARY
#include "FileLibrary/CCompoundFile.h"
#include "Platform/Text/Text.h"
#endif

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

    // A new, empty table of one text column, Name.
    static void CreateNames(const char16_t* table, CCWCacheInterface& on) {
        ASSERT_EQ(on.Create(table), S_OK);
        LONG index = -1;
        ASSERT_EQ(on.AddField(u"Name", VT_VARIANT, 0, VARIANT_TRUE, &index), S_OK);
        ASSERT_EQ(on.Close(), S_OK);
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

// A new row gets the empty value of every column it is not given, whatever
// row the cursor was on: the INSERT of a statement and the cursor's AddNew.
TEST_F(ChangeTest, LeftOutColumnsOfEveryTypeGetTheirEmptyValue) {
    const struct {
        const char* name;
        LONG code;
        LONG width;
        const char* stored;  // the first row's value
        const char* empty;   // a new row's; null: a fresh one (today, a new GUID)
    } columns[] = {
        {"Id", 2, 4, "1", nullptr},
        {"Txt", 0, 0, "text", ""},
        {"Chr", 1, 4, "abcd", ""},
        {"Flt", 3, 4, "1.5", "0.00"},
        {"Dbl", 4, 8, "2.5", "0"},
        {"Sht", 5, 2, "7", "0"},
        {"Byt", 6, 1, "9", "0"},
        {"Wid", 7, 0, "wide", ""},
        {"Cur", 8, 8, "3.25", "0"},
        {"Bin", 9, 0, nullptr, ""},  // DE,AD,BE,EF
        {"Dat", 10, 8, "2001-02-03", nullptr},
        {"Tim", 11, 8, "2001-02-03 04:05:06", nullptr},
        {"Bit", 13, 1, "1", "0"},
        {"Ctr", 14, 4, "1", nullptr},
        {"Gid", 15, 16, "{01234567-89AB-CDEF-0123-456789ABCDEF}", nullptr},
        {"Gct", 16, 16, nullptr, nullptr},
    };
    {
        Testing::ImageFile image;
        CFlatFile table;
        ASSERT_TRUE(table.Open(&image, "", ""));
        for (const auto& c : columns)
            ASSERT_GE(table.AddField("TB", c.name, c.name, c.code, c.width, false), 0);
        ASSERT_TRUE(table.AddNew(false));
        for (LONG i = 0; i < static_cast<LONG>(std::size(columns)); ++i) {
            if (columns[i].stored == nullptr) continue;
            ASSERT_TRUE(table.SetValue(i, columns[i].stored)) << columns[i].name;
        }
        const unsigned char bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
        ASSERT_TRUE(table.SetValue(9, bytes, 4));  // Bin
        ASSERT_TRUE(table.Update()) << ToNarrow(table.GetLastError().c_str());
        ASSERT_TRUE(table.Close());
        std::ofstream(folder + "/TB", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.Bytes().data()),
                   static_cast<std::streamsize>(image.Bytes().size()));
    }
    ASSERT_EQ(Run("INSERT INTO TB (Id) VALUES (2)"), "");
    ASSERT_EQ(Run("TB"), "");
    ASSERT_EQ(db.AddNew(), S_OK);
    ScopedVariant id;
    id.v.vt = VT_I4;
    id.v.lVal = 3;
    ASSERT_EQ(db.SetColN(0, &id.v), S_OK);
    ASSERT_EQ(db.Update(), S_OK);
    ASSERT_EQ(db.Close(), S_OK);

    const std::string stored = ReadFile("TB");
    Testing::ImageFile image;
    image.Open(nullptr, "wb");
    image.Write(stored.data(), static_cast<LONG>(stored.size()), nullptr);
    CFlatFile table;
    ASSERT_TRUE(table.Open(&image, "", ""));
    ASSERT_EQ(table.GetRecordCount(), 3);
    std::vector<std::vector<std::string>> rows;
    for (bool on = table.MoveFirst(-1); on && !table.IsEOF(); table.MoveNext(-1)) {
        rows.emplace_back();
        for (LONG i = 0; i < static_cast<LONG>(std::size(columns)); ++i) {
            CSimpleString text;
            table.GetValue(i, text);
            rows.back().push_back(Text(text));
        }
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][9], "DE,AD,BE,EF");
    for (size_t row = 1; row < 3; ++row) {
        EXPECT_EQ(rows[row][0], std::to_string(row + 1));
        for (size_t i = 1; i < std::size(columns); ++i) {
            if (columns[i].empty != nullptr) {
                EXPECT_EQ(rows[row][i], columns[i].empty)
                    << columns[i].name << " of row " << row + 1;
            } else {
                EXPECT_NE(rows[row][i], rows[0][i]) << columns[i].name << " of row " << row + 1;
            }
        }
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
    // A quoted null is the text, in a value and in a condition alike; only the
    // word null unquoted is no value.
    ASSERT_EQ(Run("INSERT INTO Items (Name, Price) VALUES ('null', 1)"), "");
    EXPECT_EQ(Select("SELECT Name FROM Items WHERE Price = 1"), (Rows{"null"}));
    ASSERT_EQ(Run("UPDATE Items SET Category = 'x' WHERE Name = 'NULL'"), "");
    EXPECT_EQ(RowsAffected(), 1);
    ASSERT_EQ(Run("UPDATE Items SET Category = 'y' WHERE Name = null"), "");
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

#ifdef CWCACHE_FILE_LIBRARY
// A save changes its tables through their cursors and writes each at its close, while the
// others are still open. In every store a table lives in, open tables never keep another
// table of their store from being written, at a close or by a statement. In a compound
// file each open table held the file against every writer, so nothing of such a save was
// written there ("Cannot write table file").
TEST_F(ChangeTest, OpenTablesNeverKeepTheOtherTablesOfTheirStoreFromBeingWritten) {
    const std::vector<std::string> stores = Stores();
    if (HasFailure()) return;
    for (const std::string& location : stores) {
        SCOPED_TRACE(location);
        Register("store", location);
        CCWCacheInterface reader, basket, order, statements;
        for (CCWCacheInterface* on : {&reader, &basket, &order, &statements})
            ASSERT_EQ(on->OpenContainer(u"store"), S_OK);
        for (const char16_t* table : {u"Product", u"Basket", u"Order", u"Stock"})
            CreateNames(table, statements);
        if (HasFatalFailure()) return;
        ASSERT_EQ(Run("Product", reader), "");
        for (const auto& [on, table] : {std::pair{&basket, "Basket"}, std::pair{&order, "Order"}}) {
            ASSERT_EQ(Run(table, *on), "");
            ASSERT_EQ(on->AddNew(), S_OK);
            ASSERT_EQ(on->Update(), S_OK);
        }
        EXPECT_EQ(Run("INSERT INTO Stock (Name) VALUES ('kale')", statements), "");
        EXPECT_EQ(Testing::ThrownMessageOf([&] { basket.Close(); }), "<no throw>");
        EXPECT_EQ(Testing::ThrownMessageOf([&] { order.Close(); }), "<no throw>");
        EXPECT_EQ(Select("SELECT Name FROM Basket", statements), Rows{"<null>"});
        EXPECT_EQ(Select("SELECT Name FROM Order", statements), Rows{"<null>"});
        EXPECT_EQ(Select("SELECT Name FROM Stock", statements), Rows{"kale"});
    }
}

// A table written back while another object has its compound file to itself is refused
// with that reason, as in a folder; it came out with none ("Cannot write table file in
// '...'").
TEST_F(ChangeTest, AWriteBackRefusedBecauseTheCompoundFileIsInUseSaysSo) {
    const std::string compound = Stores().back();
    if (HasFailure()) return;
    Register("store", compound);
    CCWCacheInterface notes;
    ASSERT_EQ(notes.OpenContainer(u"store"), S_OK);
    CreateNames(u"Notes", notes);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run("Notes", notes), "");
    ASSERT_EQ(notes.AddNew(), S_OK);
    ASSERT_EQ(notes.Update(), S_OK);
    FileLibrary::CCompoundFile holder(Platform::Utf8ToWide(compound).c_str(), u"Other");
    ASSERT_TRUE(holder.Create());
    EXPECT_THAT(Testing::ThrownMessageOf([&] { notes.Close(); }),
                ::testing::HasSubstr("The process cannot access the file because it is being "
                                     "used by another process."));
}
#endif

}  // namespace
}  // namespace Brenmoor::CWCache
