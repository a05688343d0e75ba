// Flat collection writes against the test plug-in: rows in document order by their
// numeric state, the collections refused whole before their first row, and a row write
// that fails midway.
#include "CWDAL/CObjectDecomposer2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Strata {
namespace {

using Log = std::vector<std::u16string>;

// Starts each test with orders 1 and 2, whose totals are 1 and 2, and sets the counter so that the
// next inserted order gets id 3.
class FlatCollectionTest : public Testing::RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        orders_ = &AddTable(u"Shop", u"Order");
        AddRow(*orders_, {nullptr, u"3", nullptr, u"1", nullptr, u"1"});
        AddRow(*orders_, {nullptr, u"3", nullptr, u"2", nullptr, u"2"});
        orders_->nextCounter = 3;
    }
    static CBstr WriteCollection(const char16_t* xml, const char16_t* path) {
        // Uses a new decomposer for each call, because the count of stored rows is set to zero
        // only at construction.
        return CObjectDecomposer2().WriteCollection(xml, path);
    }
    // The row changes of the log in order: AddNew, Update, Delete calls.
    Log Changes() const {
        // Other logged calls, such as Close(), are dropped, so the tests compare only row changes
        // and their order.
        Log changes;
        for (const std::u16string& line : store_->log)
            if (line == u"AddNew()" || line == u"Update()" || line == u"Delete()")
                changes.push_back(line);
        return changes;
    }
    // The order ids and totals of the table's rows.
    std::vector<std::u16string> Rows() const {
        std::vector<std::u16string> rows;
        for (const auto& row : orders_->rows)
            rows.push_back(Testing::LoggedValue(row[3]) + u":" + Testing::LoggedValue(row[5]));
        return rows;
    }
    Testing::RecordingTableData* orders_ = nullptr;
};

// Mixes elements that write with ones that must not: a letter code, state 5 and a lower-case
// element name. The unknown Colour attribute must not stop the insert.
TEST_F(FlatCollectionTest, ElementsOfTheChildObjectAreWrittenInDocumentOrder) {
    const CBstr keys = WriteCollection(
        u"<Orders xmlns:das=\"urn:1\" das:state=\"6\">"
        u"<Order das:state=\"6\" Total=\"5\" Colour=\"red\"/>"
        u"<Order das:state=\"7\" OrderID=\"1\" Total=\"9\"/>"
        u"<Order das:state=\"PPC\" OrderID=\"2\" Total=\"0\"/>"
        u"<Order das:state=\"5\" OrderID=\"2\" Total=\"0\"/>"
        u"<order das:state=\"1\" OrderID=\"1\"/>"
        u"<Order das:state=\"1\" OrderID=\"2\"/></Orders>",
        u"Shop/Customer[@CustomerID=3]/Orders");
    EXPECT_EQ(keys, u"<Order xmlns:das=\"urn:1\"/>\r\n");
    // The insert logs AddNew() and then Update(), state 7 logs the second Update(), and the last
    // element logs Delete(). PPC and 5 add nothing.
    EXPECT_EQ(Changes(), (Log{u"AddNew()", u"Update()", u"Update()", u"Delete()"}));
    // Order 1 took total 9 and survived the lower-case <order> delete, order 2 was deleted, and
    // the insert became order 3 with total 5.
    EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"1:9", u"3:5"}));
    // One table for the whole collection, closed at its end.
    EXPECT_EQ(std::count(store_->log.begin(), store_->log.end(), u"Close()"), 1);
}

TEST_F(FlatCollectionTest, ACollectionIsRefusedWholeBeforeItsFirstRow) {
    // The first four cases put a valid insert ahead of the fault, so a single writing pass would
    // have logged AddNew() before failing. The others fail on the path or the data access, before
    // the text is parsed. A null text means the wording is the reader's own and only the number is
    // checked.
    struct Case {
        const char16_t *xml, *path;
        LONG number;
        const char16_t* text;
    } cases[] = {
        {u"<Orders><Order das:state=\"6\"/><Order das:state=\"6\"><Lines/></Order></Orders>",
         u"Shop/Customer[@CustomerID=3]/Orders", 8974,
         u"Failed to parse XML error(Deep collection write's not handled)"},
        {u"<Orders><Order das:state=\"6\"/></Orders></Orders><Orders>",
         u"Shop/Customer[@CustomerID=3]/Orders", 8974,
         u"Failed to parse XML error(Invalid xml document, more ends than starts)"},
        {u"<Orders><Order das:state=\"6\"/><Order das:state=\"6\" Note=\"&#0;\"/></Orders>",
         u"Shop/Customer[@CustomerID=3]/Orders", 8974, nullptr},
        {u"<Orders><Order das:state=\"6\"/><Order das:state=\"6\"</Orders>",
         u"Shop/Customer[@CustomerID=3]/Orders", 8974, nullptr},
        {u"<Orders/>", u"Shop/Customer[@CustomerID=3]", 8972,
         u"Collection requires a relationship"},
        {u"<Receipt/>", u"Shop/Order[@OrderID=1]/Receipt", 8972,
         u"Collection requires a relationship"},
        {u"<Items><Item das:state=\"6\"/></Items>", u"Quirks/Batch[@BatchID=1][@Site='x']/Items",
         8970,
         u"No suitable data access for save exists under  objectItem of modelQuirks with "
         u"relationship id "},
    };
    for (const Case& c : cases) {
        // The log is shared by all cases, so it is emptied to keep one case's calls out of the
        // next one's result.
        store_->log.clear();
        const Testing::Thrown thrown = Testing::Catch([&] { WriteCollection(c.xml, c.path); });
        EXPECT_EQ(thrown.number, c.number) << Platform::WideToUtf8(c.xml);
        if (c.text != nullptr) {
            EXPECT_EQ(thrown.description, Testing::Message(c.text));
        }
        // The number alone would not show that nothing was written; the empty change list does.
        EXPECT_EQ(Changes(), Log{}) << Platform::WideToUtf8(c.xml);
    }
}

// The text is well formed and passes the checking pass; the missing key shows up only when the
// third row is written. That makes it a failure with rows already stored.
TEST_F(FlatCollectionTest, AFailingRowSaysHowManyRowsWereStored) {
    CBstr description;
    LONG number = 0;
    try {
        // A delete names its row by key: the third element has none.
        WriteCollection(
            u"<Orders><Order das:state=\"6\" Total=\"5\"/><Order das:state=\"7\" "
            u"OrderID=\"1\" Total=\"8\"/><Order das:state=\"1\"/>"
            u"<Order das:state=\"6\" Total=\"6\"/></Orders>",
            u"Shop/Customer[@CustomerID=3]/Orders");
    } catch (const CoreLibrary::XAbcBase& e) {
        // Takes the number of the root error, since the failure arrives wrapped in further frames.
        number = e.GetRootErrorNumber();
        description = e.GetSingleStringDescription();
    }
    // Number starts at 0, so this also fails if no exception was thrown. The exact code is left
    // open.
    EXPECT_NE(number, 0);
    // The insert and the update had finished and the failing delete is not counted, hence 2. The
    // phrase comes from the frame added around the writing pass.
    EXPECT_NE(std::u16string(description.c_str()).find(u"2 rows of the collection stored before"),
              std::u16string::npos);
    // The update of order 1 and the new order 3 remain, order 2 is untouched, and the fourth
    // element was never reached, so there is no row with total 6.
    EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"1:8", u"2:2", u"3:5"}));
}

}  // namespace
}  // namespace Brenmoor::Strata
