// Reads and writes of object graphs over real table store files: a deep read against a
// golden file, the depth bound and the join check, posted graphs saved and read back,
// and posted text that must write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "CWDAL/CObjectComposer.h"
#include "CWDAL/CObjectDecomposer.h"
#include "CWDAL/CRelDatasource.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Text/Text.h"
#include "Plinth/CForwardOnlyString.h"

namespace Brenmoor::Strata {
namespace {

// Fixture over table files created in SetUp. Insert stores single rows straight through the data
// source, Write posts XML through the decomposer, and the tests then read back with
// Testing::ReadObjects.
class ReadWriteTest : public Testing::TabulaTest {
protected:
    void SetUp() override {
        TabulaTest::SetUp();
        for (const char16_t* object :
             {u"Customer", u"Address", u"Order", u"OrderLine", u"Product", u"Receipt"})
            CreateTable(u"Shop", object, "shop");
        // Invoice goes to the archive store, apart from the other Shop tables, which gives the
        // join check two sources to refuse.
        CreateTable(u"Shop", u"Invoice", "archive");
        CreateTable(u"Quirks", u"Node", "quirks");
    }
    static void Insert(const char16_t* model, const char16_t* object, const CValueMap& values) {
        CRelDatasource(u"dcserver", nullptr)
            .Write(values, Testing::FixtureObject(model, object), nullptr, commitInsert);
    }
    static CBstr Write(const std::u16string& xml, const char16_t* path) {
        return CObjectDecomposer(u"MSXML2.DOMDocument").Write(xml.c_str(), path);
    }
    // A golden file's text with CR LF line ends.
    static std::u16string Golden(const char* name) {
        // Binary mode keeps the bytes as stored; the loop below then puts a CR before each LF, so
        // golden files must hold bare LF.
        std::ifstream file(std::string(CWDAL_TESTDATA) + "/" + name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::u16string golden;
        for (char16_t c : Platform::Utf8ToWide(text.str())) {
            if (c == u'\n') golden += u'\r';
            golden += c;
        }
        return golden;
    }
    // The order of the inserts matters: rows without a key are numbered from 1 in turn, and later
    // rows refer to those numbers. Ann is customer 1, Bob 2; Tea is product 1, Milk 2.
    void AddShop() {
        Insert(u"Shop", u"Customer", {{u"Name", u"Ann"}, {u"Email", u"ann@example.com"}});
        Insert(u"Shop", u"Customer", {{u"Name", u"Bob"}});
        Insert(u"Shop", u"Address", {{u"Street", u"High St"}, {u"Postcode", u"AB1 2CD"}});
        Insert(u"Shop", u"Product",
               {{u"Title", u"Tea"}, {u"Price", u"2.5"}, {u"Stock", u"10"}, {u"InStock", u"-1"}});
        Insert(u"Shop", u"Product",
               {{u"Title", u"Milk"},
                {u"Price", u"0.9"},
                {u"Stock", u"0"},
                {u"InStock", u"0"},
                {u"Added", u"2024-02-29 08:00:00"}});
        // The total matches the two lines below: 2 x 2.5 for Tea and 1 x 0.9 for Milk make 5.9.
        Insert(u"Shop", u"Order",
               {{u"CustomerID", u"1"},
                {u"AddressID", u"1"},
                {u"Placed", u"2024-03-01 10:00:00"},
                {u"Total", u"5.9"},
                {u"Revision", u"12"}});
        Insert(u"Shop", u"Order",
               {{u"CustomerID", u"1"},
                {u"Placed", u"2024-03-02 11:30:00"},
                {u"Total", u"0"},
                {u"Note", u"leave at the door"}});
        // Belongs to Bob, so a read of customer 1 that lost its key condition would show this
        // order too.
        Insert(u"Shop", u"Order",
               {{u"CustomerID", u"2"}, {u"Placed", u"2024-03-03 09:00:00"}, {u"Total", u"2.5"}});
        Insert(u"Shop", u"OrderLine",
               {{u"OrderID", u"1"}, {u"LineNo", u"1"}, {u"ProductID", u"1"}, {u"Quantity", u"2"}});
        Insert(u"Shop", u"OrderLine",
               {{u"OrderID", u"1"}, {u"LineNo", u"2"}, {u"ProductID", u"2"}, {u"Quantity", u"1"}});
        Insert(u"Shop", u"Receipt", {{u"OrderID", u"1"}, {u"Amount", u"5.9"}});
    }
};

TEST_F(ReadWriteTest, ADeepReadFollowsEveryRelationshipAndReadsTheCycleOnce) {
    AddShop();
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Customer[@CustomerID=1]", true),
              Golden("deep_customer.xml"));
}

// With the bound of 32 that the message names, the chain has 34 nodes. From node 3 there are 31
// links down to the last node, which passes; from node 1 there are 33, which raises 8970.
TEST_F(ReadWriteTest, DeepReadsStopAtTheBoundAndNeverJoinTwoSources) {
    // A chain of nodes, each the child of the one before.
    for (int i = 1; i <= kMaxReadDepth + 2; ++i) {
        const std::u16string id = Platform::Utf8ToWide(std::to_string(i));
        // Node 1 gets parent 0, which no node has, so the chain has a start and no cycle.
        const std::u16string parent = Platform::Utf8ToWide(std::to_string(i - 1));
        Insert(u"Quirks", u"Node", {{u"NodeID", id.c_str()}, {u"ParentID", parent.c_str()}});
    }
    const std::u16string bounded = Testing::ReadObjects(u"Quirks/Node[@NodeID=3]", true);
    EXPECT_NE(bounded.find(u"NodeID=\"" + Platform::Utf8ToWide(std::to_string(kMaxReadDepth + 2))),
              std::u16string::npos);
    Testing::Thrown thrown =
        Testing::Catch([] { Testing::ReadObjects(u"Quirks/Node[@NodeID=1]", true); });
    EXPECT_EQ(thrown.number, 8970);
    EXPECT_EQ(thrown.description,
              Testing::Message(u"Deep read of more than 32 relationships at Object(Node) "
                               u"Model(Quirks)"));

    // No customer row is stored in this test, so the refusal does not hang on finding a row to
    // join.
    Insert(u"Shop", u"Invoice", {{u"CustomerID", u"1"}, {u"Amount", u"3"}});
    thrown = Testing::Catch([] { Testing::ReadObjects(u"Shop/Invoice", true); });
    EXPECT_EQ(thrown.number, 8972);
    EXPECT_EQ(thrown.description,
              Testing::Message(u"DAL does not support joins across data sources ( Parent DC "
                               u"[Archive] Child DC [Main] )"));
}

TEST_F(ReadWriteTest, APostedGraphIsSavedAndReadsBackIdentical) {
    // Customer 1 and product 1 must be there, because the posted order refers to them by number
    // and the closing read starts from the customer.
    Insert(u"Shop", u"Customer", {{u"Name", u"Ann"}});
    Insert(u"Shop", u"Product",
           {{u"Title", u"Tea"}, {u"Price", u"2.5"}, {u"Stock", u"1"}, {u"InStock", u"-1"}});
    // State 6 (2 + 4, pPC) inserts the order, address, lines and receipt, while 5 on Lines asks
    // for no write of its own. The lines and the receipt carry no OrderID, so the decomposer has
    // to pass the new order's key on to them.
    const CBstr keys = Write(
        u"<Order xmlns:das=\"urn:1\" das:state=\"6\" CustomerID=\"1\" "
        u"Placed=\"2024-03-01 10:00:00\" Total=\"5\">"
        u"<DeliveryAddress das:state=\"6\" Postcode=\"AB1\" Street=\"High St\"/>"
        u"<Lines das:state=\"5\"><OrderLine das:state=\"6\" LineNo=\"1\" ProductID=\"1\" "
        u"Quantity=\"2\"/><OrderLine das:state=\"6\" LineNo=\"2\" ProductID=\"1\" "
        u"Quantity=\"3\"/></Lines>"
        u"<Receipt das:state=\"6\" Amount=\"5\"/></Order>",
        u"Shop/Order");
    EXPECT_EQ(keys, u"<Order xmlns:das=\"urn:1\" OrderID=\"1\"/>\r\n");
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Customer[@CustomerID=1]", true),
              Golden("saved_order.xml"));
}

TEST_F(ReadWriteTest, AFailureMidwayKeepsTheRowsWrittenBefore) {
    Insert(u"Shop", u"Order", {{u"CustomerID", u"1"}, {u"Total", u"1"}});
    // The lines' table is gone: the order is written, then its line fails.
    std::filesystem::remove(env_ / "shop" / "tblOrderLine");
    const Testing::Thrown thrown = Testing::Catch([] {
        Write(
            u"<Order xmlns:das=\"urn:1\" das:state=\"7\" OrderID=\"1\" Total=\"9\"><Lines>"
            u"<OrderLine das:state=\"6\" LineNo=\"1\" ProductID=\"1\"/></Lines></Order>",
            u"Shop/Order");
    });
    EXPECT_NE(thrown.number, 0);
    // Another process finds the order's change stored.
    const pid_t child = Brenmoor::Testing::Spawn([] {
        return Testing::ReadObjects(u"Shop/Order", false).find(u"Total=\"9\"") !=
                       std::u16string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(Brenmoor::Testing::WaitChild(child), 0);
}

// A process saving orders, each with two lines, killed at a random point: every order
// whose save had returned is in the tables a fresh process reads, with its lines.
TEST_F(ReadWriteTest, AKilledSaverLosesNoSavedOrder) {
    // The fixed seed keeps stopAt the same from run to run with one standard library; where the
    // saver is killed within a save still varies.
    std::mt19937 random(20240301);
    Brenmoor::Testing::Pipe saved;
    const pid_t saver = Brenmoor::Testing::Spawn([&] {
        // 100 orders lie well above the 30 acknowledgements waited for at most, so the saver is
        // normally still at work when it is killed.
        for (int i = 1; i <= 100; ++i) {
            Write(
                u"<Order xmlns:das=\"urn:1\" das:state=\"6\" CustomerID=\"1\"><Lines>"
                u"<OrderLine das:state=\"6\" LineNo=\"1\"/><OrderLine das:state=\"6\" "
                u"LineNo=\"2\"/></Lines></Order>",
                u"Shop/Order");
            // Sent only after Write has returned, so each plus stands for one finished save.
            saved.Send('+');
        }
        return 0;
    });
    const int stopAt = std::uniform_int_distribution<int>(3, 30)(random);
    int acknowledged = 0;
    while (acknowledged < stopAt && saved.Receive(5000) == '+') ++acknowledged;
    Brenmoor::Testing::KillAfter(saver, {});
    // Pluses that arrived between the last Receive and the kill stand for returned saves too, so
    // those orders must also be found.
    acknowledged += static_cast<int>(saved.Drain().size());

    const pid_t reader = Brenmoor::Testing::Spawn([&] {
        // Order ids are taken to run from 1 without gaps, as the table starts empty. The id of an
        // order without its second line becomes the exit code; at most 100, it fits into one and
        // differs from 0.
        for (int id = 1; id <= acknowledged; ++id) {
            const std::u16string path =
                u"Shop/Order[@OrderID=" + Platform::Utf8ToWide(std::to_string(id)) + u"]/Lines";
            const std::u16string lines = Testing::ReadObjects(path.c_str());
            if (lines.find(u"LineNo=\"2\"") == std::u16string::npos) return id;
        }
        return 0;
    });
    EXPECT_EQ(Brenmoor::Testing::WaitChild(reader), 0) << acknowledged << " saved";
}

TEST_F(ReadWriteTest, TextThatDoesNotParseWritesNothing) {
    std::u16string deep;
    // Each turn opens two elements, so the case nests 602 levels with the pair in front.
    for (int i = 0; i < 300; ++i) deep += u"<Node das:state=\"6\"><Children>";
    // In the expansion case each entity after the first repeats the one before it 16 times: 16
    // characters at a, 256 at b, about 16.8 million at f, and the attribute names f eight times.
    struct Case {
        const char16_t* name;
        std::u16string xml;
        const char16_t* reason;  // the start of the parser's message
    } cases[] = {
        {u"unclosed", u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"Ann\">", nullptr},
        {u"external entity",
         u"<!DOCTYPE Customer [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"&e;\"/>",
         nullptr},
        {u"entity expansion",
         u"<!DOCTYPE Customer [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;"
         u"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"
         u"&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY "
         u"e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;"
         u"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
         u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"&f;&f;&f;&f;&f;&f;&f;&f;\"/>",
         nullptr},
        {u"deep nesting", u"<Node xmlns:das=\"urn:1\" das:state=\"6\"><Children>" + deep, nullptr},
    };
    for (const Case& c : cases) {
        const Testing::Thrown thrown = Testing::Catch([&] { Write(c.xml, u"Shop/Customer"); });
        EXPECT_EQ(thrown.number, 8974) << Platform::WideToUtf8(c.name);
        // rfind from position 0 can match only at the start, so this is a prefix test; the
        // parser's own words after it are left open.
        EXPECT_EQ(thrown.description.rfind(u"The XML Parser was unable to parse the data. The "
                                           u"parser reports( ",
                                           0),
                  0u)
            << Platform::WideToUtf8(thrown.description);
    }
    // Checked once after the loop, so a row stored by any one of the cases would show.
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Customer", false), u"");
}

}  // namespace
}  // namespace Brenmoor::Strata
