// Saves of posted object graphs against the test plug-in: the order in which rows are
// written, the keys that flow up and down, and the trees that are refused before any row
// is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CWDAL/CObjectDecomposer.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Strata {
namespace {

using Log = std::vector<std::u16string>;
using Testing::RecordingTableData;

// Fixture for saves against a recording store held in memory. SetUp fills the tables, Write runs
// one save, and a test then compares two views of the result: Writes() turns the store's call log
// into row writes, and Column() reads the values left in a table. The two complement each other,
// as the log shows order but no values and the rows show values but no order.
class SaveTreeTest : public Testing::RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        for (const char16_t* object : {u"Customer", u"Address", u"Order", u"OrderLine", u"Receipt"})
            AddTable(u"Shop", object);
        for (const char16_t* object : {u"Crate", u"Slot", u"Peg"}) AddTable(u"Quirks", object);
        AddRow(Table(u"tblCustomer"), {u"3", u"old@example.com", u"Ann"});
        AddRow(Table(u"tblAddress"), {u"7", u"AB1", u"Low St"});
        AddRow(Table(u"tblOrder"), {u"7", u"3", nullptr, u"9", u"2024-01-02 03:04:05", u"5"});
        AddRow(Table(u"tblOrderLine"), {u"2", u"9", u"4", u"1"});
        // Address 7 is taken, so the counter starts at 8. A test can then tell a newly inserted
        // address (8) from the stored one (7).
        Table(u"tblAddress").nextCounter = 8;
    }
    // Gives the table itself, not a copy, so a test can change rows, columns or the counter in
    // place before it saves.
    RecordingTableData& Table(const char16_t* name) { return store_->tables[name]; }

    // Uses a new decomposer for each save, so two saves in one test meet through the store and not
    // through a decomposer kept between them.
    static CBstr Write(const char16_t* xml, const char16_t* path) {
        return CObjectDecomposer(u"MSXML2.DOMDocument").Write(xml, path);
    }
    // The row writes of the log, in order: "insert tblOrder", "update ...", "delete ...".
    std::vector<std::u16string> Writes() const {
        // Replays the log as a small state machine. Open names the table that later lines refer
        // to, AddNew marks the coming Update as an insert, and Update or Delete ends a row write
        // and adds an entry. Lines of other kinds are passed over.
        std::vector<std::u16string> writes;
        std::u16string table;
        bool adding = false;
        for (const std::u16string& line : store_->log) {
            if (line.rfind(u"Open(", 0) == 0) {
                // Takes the text between the comma and the closing bracket. In
                // "Open(shop,tblOrder)" the comma is at 9 and the size is 19, so 19 - 9 - 2 = 8
                // characters from position 10 give "tblOrder".
                table = line.substr(line.find(u',') + 1, line.size() - line.find(u',') - 2);
                // Cleared on every open, so an AddNew that never reached its Update cannot turn
                // the next table's update into an insert.
                adding = false;
            } else if (line == u"AddNew()") {
                adding = true;
            } else if (line == u"Delete()") {
                // A delete is complete with this one call; no Update follows it in the log.
                writes.push_back(u"delete " + table);
            } else if (line == u"Update()") {
                // The entry is made at Update and not at AddNew, so a row that was begun but never
                // stored does not count as written.
                writes.push_back((adding ? u"insert " : u"update ") + table);
                adding = false;
            }
        }
        return writes;
    }
    // The texts of one column of a table's rows ("<null>" for null).
    std::vector<std::u16string> Column(const char16_t* table, size_t column) {
        // Reads what the store holds after the save, one text per row in row order. The column is
        // an index from 0 in the table's own order and is not checked, so a test that removes a
        // column shifts the ones behind it.
        std::vector<std::u16string> texts;
        for (const auto& row : Table(table).rows) {
            const VARIANT* v = row[column];
            // An unset value and a database null both count as null, so a test need not know which
            // of the two the save left behind.
            texts.push_back(v->vt == VT_EMPTY || v->vt == VT_NULL ? u"<null>"
                                                                  : Testing::LoggedValue(v));
        }
        return texts;
    }
};

// One graph covers the whole order of writing. The elements are deliberately not in that order:
// the address delete stands before the customer and the new address comes last, so a save that
// simply followed the document would fail the comparison.
TEST_F(SaveTreeTest, RowsAreWrittenInTheFixedOrderWithKeysFlowingUpAndDown) {
    // Two DeliveryAddress elements are accepted although an order has one address, because one
    // deletes and the other inserts. Two new Receipt elements are refused, as
    // TreesThatCannotBeSavedWriteNothing shows. The line with state 5 is there to prove that an
    // unchanged child writes nothing.
    const CBstr keys = Write(
        u"<Order xmlns:das='urn:1' das:state='7' OrderID='9' CustomerID='3' Total='6.5'>"
        u" <Lines das:state='5'>"
        u"  <OrderLine das:state='6' LineNo='1' ProductID='4' Quantity='2'/>"
        u"  <OrderLine das:state='1' OrderID='9' LineNo='2'/>"
        u"  <OrderLine das:state='5' OrderID='9' LineNo='3'/>"
        u" </Lines>"
        u" <DeliveryAddress das:state='1' AddressID='7'/>"
        u" <Receipt das:state='6' Amount='6.5'/>"
        u" <Customer das:state='7' CustomerID='3' Email='ann@example.com'/>"
        u" <DeliveryAddress das:state='6' Street='High St' Postcode='AB2'/>"
        u"</Order>",
        u"Shop/Order");
    // The answer holds the root's key alone: the new address number 8 and the keys of the line and
    // the receipt are not reported.
    EXPECT_EQ(keys, u"<Order xmlns:das=\"urn:1\" OrderID=\"9\"/>\r\n");
    // No key flows through the customer; the new address first, its counter copied into
    // the order; the line deletes before the order, the address delete after it; then
    // the receipt and the new line with the order's key.
    EXPECT_EQ(Writes(), (std::vector<std::u16string>{u"update tblCustomer", u"insert tblAddress",
                                                     u"delete tblOrderLine", u"update tblOrder",
                                                     u"delete tblAddress", u"insert tblReceipt",
                                                     u"insert tblOrderLine"}));
    // The order's address goes from 7 to 8 without an AddressID in the XML. Address 7 can be
    // deleted only after this update, since until then the order still refers to it.
    EXPECT_EQ(Column(u"tblOrder", 0), std::vector<std::u16string>{u"8"});      // addr_id
    EXPECT_EQ(Column(u"tblAddress", 0), std::vector<std::u16string>{u"8"});    // 7 deleted
    EXPECT_EQ(Column(u"tblReceipt", 1), std::vector<std::u16string>{u"9"});    // order_id
    EXPECT_EQ(Column(u"tblOrderLine", 1), std::vector<std::u16string>{u"9"});  // order_id
    EXPECT_EQ(Column(u"tblCustomer", 1), std::vector<std::u16string>{u"ann@example.com"});
}

// The state is compared as a whole text. "PPC" updates just as 7 does elsewhere, the same letters
// with a trailing blank write nothing and raise no error, and the unknown number 8 is refused with
// 8976.
TEST_F(SaveTreeTest, TheStateDecidesWhatAnElementWrites) {
    struct Case {
        const char16_t* state;
        const char16_t* write;  // null: nothing
        LONG error;
    } cases[] = {
        {u"PPC", u"update tblCustomer", 0},
        {u"6", u"insert tblCustomer", 0},
        {u"3", u"delete tblCustomer", 0},
        {u"5", nullptr, 0},
        {u"PPC ", nullptr, 0},
        {u"8", nullptr, 8976},
    };
    // Store and log are reset for each case, because the delete case removes the customer that the
    // cases after it expect to find.
    for (const Case& c : cases) {
        Table(u"tblCustomer").rows.clear();
        AddRow(Table(u"tblCustomer"), {u"3", u"old@example.com", u"Ann"});
        store_->log.clear();
        // A new customer has no key yet; a stored one is found by its key.
        const bool insert = c.write != nullptr && std::u16string(c.write).rfind(u"insert", 0) == 0;
        // The conditional part also closes the quote of the state. State 6 gives das:state='6'
        // Name='Ann', and state 3 gives das:state='3' CustomerID='3' Name='Ann'.
        const std::u16string xml = std::u16string(u"<Customer xmlns:das='urn:1' das:state='") +
                                   c.state + (insert ? u"'" : u"' CustomerID='3'") +
                                   u" Name='Ann'/>";
        // A number of 0 means that nothing was thrown, so cases that should succeed go through the
        // same comparison as the failing one.
        const Testing::Thrown thrown =
            Testing::Catch([&] { Write(xml.c_str(), u"Shop/Customer"); });
        EXPECT_EQ(thrown.number, c.error) << Platform::WideToUtf8(c.state);
        const std::vector<std::u16string> expected = c.write != nullptr
                                                         ? std::vector<std::u16string>{c.write}
                                                         : std::vector<std::u16string>{};
        // This also holds for the refused state: its expected list is empty, so the error must
        // come before any write.
        EXPECT_EQ(Writes(), expected) << Platform::WideToUtf8(c.state);
    }
}

// A refusal has to come before the first write, since a save that fails halfway keeps the rows
// already written, as AFailureMidwayNamesTheElementAndKeepsTheRowsBefore shows. So even faults
// that concern a child deep in the tree, such as the peg below a slot without its HolderID, must
// be found while nothing has been stored.
TEST_F(SaveTreeTest, TreesThatCannotBeSavedWriteNothing) {
    struct Case {
        const char16_t *xml, *path;
        LONG number;
        // The text is compared in full, so the wording, the line breaks and the lower-case names
        // in the property dumps all count. Keynumber(0) is the first key of the relationship,
        // counted from 0.
        const char16_t* text;
    } cases[] = {
        {u"<Customer xmlns:das='urn:1' das:state='7' CustomerID='3'><Basket das:state='6'/>"
         u"</Customer>",
         u"Shop/Customer", 8978,
         u"The save data does not appear to be valid. The property Basket does not appear to be "
         u"a relationship property of objectCustomer in model Shop"},
        {u"<Customer xmlns:das='urn:1' CustomerID='3'/>", u"Shop/Customer", 8978,
         u"DAL_SAVE: Attribute 'das:state' not found in data for object\n"},
        // A single relationship holds one object: the second would be lost.
        {u"<Order xmlns:das='urn:1' das:state='7' OrderID='9'><Receipt das:state='6'/>"
         u"<Receipt das:state='6'/></Order>",
         u"Shop/Order", 8978,
         u"The save data holds more than one element of relationship Receipt, which holds one, "
         u"of object Order in model Shop"},
        {u"<Crate xmlns:das='urn:1' das:state='6'><Sideways das:state='6'/></Crate>",
         u"Quirks/Crate", 8979,
         u"Unknown keyprop (sideways): the child cannot be saved. Object(Crate) Model(Quirks) "
         u"Relationship(Sideways)"},
        {u"<Crate xmlns:das='urn:1' das:state='6'><Stacks/></Crate>", u"Quirks/Crate", 8979,
         u"Key up collections are not supported."},
        {u"<Stacks><Slot xmlns:das='urn:1' das:state='6'/></Stacks>",
         u"Quirks/Crate[@CrateID=1]/Stacks", 8973,
         u"Collections with keyprop up cannot be saved directly"},
        // The line deletes would run before the down flow finds no order key.
        {u"<Order xmlns:das='urn:1' das:state='5' CustomerID='3'><Lines>"
         u"<OrderLine das:state='1' OrderID='9' LineNo='2'/><OrderLine das:state='6' LineNo='5'/>"
         u"</Lines></Order>",
         u"Shop/Order", 8978,
         u"A required property does not exist during key propogation. Keynumber(0) "
         u"Property(OrderID) Object(Order) Model(Shop) Relationship(Lines) (propogation keys "
         u"from parent to child object), Dumping keys returned from save \n Dumping properties "
         u"\nname[customerid]\n"},
        // An unchanged slot that lacks the crate's key cannot hand it on to a new peg.
        {u"<Crate xmlns:das='urn:1' das:state='7' CrateID='4'><Slots><Slot das:state='5' "
         u"SlotID='6'><Pegs><Peg das:state='6' PegNo='2'/></Pegs></Slot></Slots></Crate>",
         u"Quirks/Crate", 8978,
         u"A required property does not exist during key propogation. Keynumber(0) "
         u"Property(HolderID) Object(Slot) Model(Quirks) Relationship(Pegs) (propogation keys "
         u"from parent to child object), Dumping keys returned from save \n Dumping properties "
         u"\nname[slotid]\n"},
        {u"<Orders><Order xmlns:das='urn:1' das:state='6'/></Orders>",
         u"Shop/Customer[@Total>1][@Total<5]/Orders", 8975,
         u"Failed to set pseudo key value [Total]."},
    };
    for (const Case& c : cases) {
        // Only the log is cleared between cases. The rows need no reset, because no case may write
        // one.
        store_->log.clear();
        const Testing::Thrown thrown = Testing::Catch([&] { Write(c.xml, c.path); });
        EXPECT_EQ(thrown.number, c.number) << Platform::WideToUtf8(c.xml);
        // Message puts the plain text into the form that a thrown description has, so both sides
        // are compared in that form.
        EXPECT_EQ(thrown.description, Testing::Message(c.text));
        EXPECT_EQ(Writes(), std::vector<std::u16string>{}) << Platform::WideToUtf8(c.xml);
    }
}

TEST_F(SaveTreeTest, AMissingCapabilityNamesTheObjectAndTheModel) {
    // 0x3F without 0x8 is 0x37. With that bit gone a delete is refused with 8979, even though
    // customer 3 exists and could be found by its key.
    store_->capabilities = 0x3F & ~0x8;
    const Testing::Thrown thrown = Testing::Catch([&] {
        Write(u"<Customer xmlns:das='urn:1' das:state='1' CustomerID='3'/>", u"Shop/Customer");
    });
    EXPECT_EQ(thrown.number, 8979);
    EXPECT_EQ(thrown.description,
              Testing::Message(u"Delete attempted against datasource incapable of deletion. "
                               u"Object(Customer) Model(Shop)"));
}

TEST_F(SaveTreeTest, ADeletedParentGetsNoNewChildren) {
    Write(
        u"<Order xmlns:das='urn:1' das:state='1' OrderID='9'>"
        u"<Lines><OrderLine das:state='6' LineNo='4'/><OrderLine das:state='3' OrderID='9' "
        u"LineNo='2'/></Lines><Receipt das:state='6' Amount='1'/></Order>",
        u"Shop/Order");
    EXPECT_EQ(Writes(), (std::vector<std::u16string>{u"delete tblOrderLine", u"delete tblOrder"}));
}

TEST_F(SaveTreeTest, AnUpObjectWithoutItsKeyLeavesTheForeignKey) {
    // The address table gives back no key column, so the up object ends without one.
    RecordingTableData& addresses = Table(u"tblAddress");
    // The first column is the address number. The stored row is removed along with it, because its
    // values were laid out for the full set of columns.
    addresses.columns.erase(addresses.columns.begin());
    addresses.rows.clear();
    Write(
        u"<Order xmlns:das='urn:1' das:state='7' OrderID='9' AddressID='4'>"
        u"<DeliveryAddress das:state='6' Street='New St'/></Order>",
        u"Shop/Order");
    // The value 4 comes from the order's own XML. The missing key neither replaces it with null
    // nor leaves the 7 that was stored before.
    EXPECT_EQ(Column(u"tblOrder", 0), std::vector<std::u16string>{u"4"});
}

// Both slots have SlotID 1 and the insert stands first in the XML. Were it written first, the
// delete that follows could find the new row by that same number. As no key flows through Loose,
// the new slot has to bring its HolderID itself.
TEST_F(SaveTreeTest, ACollectionWithoutKeyFlowDeletesBeforeItInserts) {
    AddRow(Table(u"tblSlot"), {u"2", u"old", u"1"});
    Write(
        u"<Crate xmlns:das='urn:1' das:state='5' CrateID='2'><Loose>"
        u"<Slot das:state='6' SlotID='1' HolderID='2' Note='new'/>"
        u"<Slot das:state='1' SlotID='1'/></Loose></Crate>",
        u"Quirks/Crate");
    EXPECT_EQ(Writes(), (std::vector<std::u16string>{u"delete tblSlot", u"insert tblSlot"}));
    // One row with the new note remains, so the old row was the one deleted.
    EXPECT_EQ(Column(u"tblSlot", 1), std::vector<std::u16string>{u"new"});
}

// The parent here is not an element but the path: CrateID=5 in the predicate becomes the holder
// number of the new slot, whose XML names no holder. As in a nested collection, the delete runs
// before the insert although it comes second in the document.
TEST_F(SaveTreeTest, ACollectionPathGivesItsKeysUnderTheParentSideNames) {
    AddRow(Table(u"tblSlot"), {u"5", u"old", u"1"});
    Table(u"tblSlot").nextCounter = 6;
    const CBstr keys = Write(
        u"<Slots><Slot xmlns:das='urn:1' das:state='6' Note='a'/>"
        u"<Slot xmlns:das='urn:1' das:state='1' SlotID='1'/></Slots>",
        u"Quirks/Crate[@CrateID=5]/Slots");
    // One element answers for the whole collection, and it has no key attribute: the new slot's
    // number is not handed back.
    EXPECT_EQ(keys, u"<Slot xmlns:das=\"urn:1\"/>\r\n");
    EXPECT_EQ(Writes(), (std::vector<std::u16string>{u"delete tblSlot", u"insert tblSlot"}));
    EXPECT_EQ(Column(u"tblSlot", 0), std::vector<std::u16string>{u"5"});  // holder_id
    EXPECT_EQ(Column(u"tblSlot", 1), std::vector<std::u16string>{u"a"});
}

TEST_F(SaveTreeTest, AGraphSavedTwiceAsItsCallerHoldsItWritesOnlyWhatChanged) {
    // Different start values, 4 for crates and 6 for slots, so the two numbers cannot be mistaken
    // for each other in the peg's row.
    Table(u"tblCrate").nextCounter = 4;
    Table(u"tblSlot").nextCounter = 6;
    const CBstr keys = Write(
        u"<Crate xmlns:das='urn:1' das:state='6' Note='new'><Slots><Slot das:state='6' Note='a'>"
        u"<Pegs><Peg das:state='6' PegNo='1' Colour='red'/></Pegs></Slot></Slots></Crate>",
        u"Quirks/Crate");
    EXPECT_EQ(keys, u"<Crate xmlns:das=\"urn:1\" CrateID=\"4\"/>\r\n");
    EXPECT_EQ(Writes(), (std::vector<std::u16string>{u"insert tblCrate", u"insert tblSlot",
                                                     u"insert tblPeg"}));
    // The crate's 4 travels two levels: into the slot as its HolderID, and from there into the peg
    // along with the slot's own number 6. Both numbers exist only once the parent row has been
    // inserted, which is why parents are written first.
    EXPECT_EQ(Column(u"tblPeg", 1), std::vector<std::u16string>{u"4"});  // holder_id
    EXPECT_EQ(Column(u"tblPeg", 3), std::vector<std::u16string>{u"6"});  // slot_id

    // The caller merged only the crate's key: the slot and the peg, unchanged now, still
    // lack the keys the first save gave them, and need none, as they write nothing.
    store_->log.clear();
    Write(
        u"<Crate xmlns:das='urn:1' das:state='7' CrateID='4' Note='newer'><Slots>"
        u"<Slot das:state='5' Note='a'><Pegs><Peg das:state='5' PegNo='1' Colour='red'/>"
        u"</Pegs></Slot></Slots></Crate>",
        u"Quirks/Crate");
    // A new peg below such a slot would be refused, as in TreesThatCannotBeSavedWriteNothing. The
    // missing key matters only when a child has to be written with it.
    EXPECT_EQ(Writes(), std::vector<std::u16string>{u"update tblCrate"});
    EXPECT_EQ(Column(u"tblCrate", 1), std::vector<std::u16string>{u"newer"});
}

TEST_F(SaveTreeTest, OneSaveWritesEachTableThroughOneTable) {
    std::u16string lines;
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i + 10);
        lines += u"<OrderLine das:state='6' LineNo='" + Platform::Utf8ToWide(n) + u"'/>";
    }
    // The joined text is a temporary that lives until the end of this statement, so the pointer
    // stays valid for the whole save.
    Write((u"<Order xmlns:das='urn:1' das:state='7' OrderID='9'><Lines>" + lines +
           u"</Lines></Order>")
              .c_str(),
          u"Shop/Order");
    // Each row write opens the table as before; the shared table closes once at the end.
    EXPECT_EQ(std::count(store_->log.begin(), store_->log.end(), u"Open(shop,tblOrderLine)"), 5);
    // Two closes for six row writes: one for the order's table and one for the table shared by the
    // five lines.
    EXPECT_EQ(std::count(store_->log.begin(), store_->log.end(), u"Close()"), 2);
    EXPECT_EQ(store_->log.back(), u"Close()");
    EXPECT_EQ(Table(u"tblOrderLine").rows.size(), 6u);
}

TEST_F(SaveTreeTest, AFailureMidwayNamesTheElementAndKeepsTheRowsBefore) {
    // Without its table the receipt's insert must fail. The order is updated before it and the
    // lines come after it, so the failure falls between two writes.
    store_->tables.erase(u"tblReceipt");
    CBstr description;
    // Caught by hand because this test needs the full description with the element path in it.
    try {
        Write(
            u"<Order xmlns:das='urn:1' das:state='7' OrderID='9' Total='1'><Lines>"
            u"<OrderLine das:state='6' LineNo='4'/></Lines><Receipt das:state='6'/></Order>",
            u"Shop/Order");
        FAIL() << "the receipt has no table";
    } catch (const CoreLibrary::XAbcBase& e) {
        description = e.GetSingleStringDescription();
    }
    EXPECT_NE(std::u16string(description.c_str()).find(u"Order/Receipt"), std::u16string::npos);
    // The new line is missing here: the save stops at the receipt and does not go on with the
    // elements after it.
    EXPECT_EQ(Writes(), std::vector<std::u16string>{u"update tblOrder"});
    // The total stays at the new value 1. The update made before the failure is not taken back.
    EXPECT_EQ(Column(u"tblOrder", 5), std::vector<std::u16string>{u"1"});
}

}  // namespace
}  // namespace Brenmoor::Strata
