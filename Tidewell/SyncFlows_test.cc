// Downloads, replacements and uploads end to end: the component against the loopback
// test host, storing through the data access server and the business objects into the
// table store files of a scratch copy of the sample shop.
#include "Tidewell/SyncFlows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Net/UrlEncode.h"
#include "Tidewell/testdata/FlowsTesting.h"

namespace Brenmoor::Tidewell {
namespace {

using Testing::Contains;
using Testing::FlowTest;
using Testing::MessageView;

// Every operation stays within the four message slots the control keeps and ends done.
void ExpectDone(const std::vector<MessageView>& messages) {
    ASSERT_FALSE(messages.empty());
    EXPECT_LE(messages.size(), 4u);
    EXPECT_EQ(messages.back().status, kStatusDone)
        << Platform::WideToUtf8(messages.back().errorDescription);
}

// The failure of the last message; its text holds `text`.
void ExpectFailed(const std::vector<MessageView>& messages, const std::u16string& text) {
    ASSERT_FALSE(messages.empty());
    EXPECT_LE(messages.size(), 4u);
    EXPECT_EQ(messages.back().status, kStatusFailed);
    EXPECT_TRUE(Contains(messages.back().errorDescription, text))
        << Platform::WideToUtf8(messages.back().errorDescription);
}

class SyncFlows : public FlowTest {
protected:
    std::u16string Favourites(int customer) {
        const std::u16string path = u"Client/Customer/Favourites[@CustomerID=" +
                                    Platform::Utf8ToWide(std::to_string(customer)) + u"]";
        return Stored(path.c_str());
    }
    // The XPath of the host's last RemoteLoad request, as sent (encoded).
    std::string SentXPath() {
        const std::string requests = Requests();
        const std::size_t at = requests.rfind("xpath=");
        if (at == std::string::npos) return "<none>";
        return requests.substr(at + 6, requests.find('&', at) - at - 6);
    }
};

TEST_F(SyncFlows, ADownloadAsksForTheRevisionTheLocalDataHolds) {
    Testing::SetTableRevision(env_ / "shop" / "tblProduct", 7);
    struct Case {
        const char16_t* client;
        const char16_t* object;
        const char16_t* xpath;
        const char* sent;
    } const cases[] = {
        // The catalogue's first product carries the table's revision.
        {u"Client", u"Store/Products", u"", "[@Revision=7]"},
        // No favourites stored for the customer: revision 0.
        {u"Client", u"Customer/Favourites", u"[@CustomerID=1]", "[@CustomerID=1][@Revision=0]"},
        // A revision in the XPath is sent unchanged, without a local query (the client
        // model does not even exist), in any letter case.
        {u"Nowhere", u"Customer/Favourites", u"[@CustomerID=1][@Revision=4]",
         "[@CustomerID=1][@Revision=4]"},
        {u"Nowhere", u"Customer/Favourites", u"[@revision=4]", "[@revision=4]"},
    };
    // Header-only requests: only what is asked matters here, and nothing is stored.
    for (const Case& c : cases) {
        Control("reset");
        Platform::OwnedBstr client(c.client), server(u"Empty"), object(c.object), xpath(c.xpath);
        ASSERT_EQ(sync_->SyncFromServer(client.Get(), server.Get(), object.Get(), VARIANT_TRUE,
                                        xpath.Get(), VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE),
                  S_OK)
            << c.sent;
        WaitIdle();
        EXPECT_EQ(SentXPath(), Platform::EncodeUrlQueryValue(c.sent)) << c.sent;
    }
}

TEST_F(SyncFlows, ADownloadedCollectionIsStoredAndAReplacementReplacesOnlyItsPart) {
    ExpectDone(Run(Kind::Sync, u"Favourites", u"Customer/Favourites", true, u"[@CustomerID=1]"));
    for (const char16_t* product : {u"ProductID=\"1\"", u"ProductID=\"2\""})
        EXPECT_TRUE(Contains(Favourites(1), product)) << Platform::WideToUtf8(Favourites(1));
    const std::u16string two = Favourites(2);
    EXPECT_TRUE(Contains(two, u"ProductID=\"4\""));

    // A replace-kind package: customer 1's favourites (loaded without the revision
    // predicate) are removed first; customer 2's stay.
    const auto messages =
        Run(Kind::Sync, u"FavouritesReplace", u"Customer/Favourites", true, u"[@CustomerID=1]");
    ExpectDone(messages);
    EXPECT_EQ(messages.back().action, u"Saving");
    const std::u16string one = Favourites(1);
    EXPECT_EQ(CountElements(one, u"Favourite"), 1);
    EXPECT_TRUE(Contains(one, u"ProductID=\"3\""));
    EXPECT_EQ(Favourites(2), two);
}

TEST_F(SyncFlows, ABadReplacementOrACutConnectionLeavesTheLocalDataAsItWas) {
    ExpectDone(Run(Kind::Sync, u"Favourites", u"Customer/Favourites", true, u"[@CustomerID=1]"));
    const std::u16string before = Favourites(1);

    ExpectFailed(
        Run(Kind::Sync, u"FavouritesBad", u"Customer/Favourites", true, u"[@CustomerID=1]"),
        u"Invalid server response(unknown das:state)");
    EXPECT_EQ(Favourites(1), before);

    Control("fault?mode=cut");
    ExpectFailed(
        Run(Kind::Sync, u"FavouritesReplace", u"Customer/Favourites", true, u"[@CustomerID=1]"),
        u"");
    EXPECT_EQ(Favourites(1), before);

    // The next run completes.
    Control("reset");
    ExpectDone(
        Run(Kind::Sync, u"FavouritesReplace", u"Customer/Favourites", true, u"[@CustomerID=1]"));
    EXPECT_EQ(CountElements(Favourites(1), u"Favourite"), 1);
}

TEST_F(SyncFlows, AReplacedCollectionHoldsExactlyTheServersRows) {
    ASSERT_GT(CountElements(Stored(u"Client/Store/Products"), u"Product"), 2);
    ExpectDone(Run(Kind::Replace, u"Catalogue", u"Store/Products", true, u""));
    const std::u16string products = Stored(u"Client/Store/Products");
    EXPECT_EQ(CountElements(products, u"Product"), 2);
    EXPECT_TRUE(Contains(products, u"ProductID=\"2\"")) << Platform::WideToUtf8(products);
    EXPECT_TRUE(Contains(products, u"Price=\"4.5\"")) << Platform::WideToUtf8(products);
    EXPECT_TRUE(Contains(products, u"ProductID=\"7\""));
}

// The disk fills at each write, sync or rename of a replacement in turn (that one and
// every later one of its kind fail), straight into the local data as a page's script
// may run it: the run fails with the disk's reason, crashes nothing and leaves the old
// rows whole, and the next run holds exactly the server's. Both ways of replacing: the
// replacement, and a download whose package is of the replace kind.
TEST_F(SyncFlows, AFullDiskAtAnyPointOfAReplacementLeavesTheOldRows) {
    using Faults = Platform::FaultInjectingFileSystem;
    struct Case {
        const char* name;
        Kind kind;
        const char16_t* model;
        const char16_t* object;
        const char16_t* xpath;
        const char16_t* stored;
    } const cases[] = {
        {"replacement", Kind::Replace, u"Catalogue", u"Store/Products", u"",
         u"Client/Store/Products"},
        {"replace-kind download", Kind::Sync, u"FavouritesReplace", u"Customer/Favourites",
         u"[@CustomerID=1]", u"Client/Customer/Favourites[@CustomerID=1]"},
    };
    const auto fresh = [&] {
        std::filesystem::remove_all(env_ / "shop");
        std::filesystem::copy(std::filesystem::path(SHOP_DATA) / "shop", env_ / "shop",
                              std::filesystem::copy_options::recursive);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&] { return Run(c.kind, c.model, c.object, true, c.xpath); };
        fresh();
        const std::u16string old = Stored(c.stored);
        std::map<Faults::Op, int> counts;
        {
            Faults faults;
            Platform::ScopedFileSystem scope(&faults);
            ExpectDone(run());
            for (Faults::Op op : {Faults::Op::Write, Faults::Op::Sync, Faults::Op::Rename})
                counts[op] = faults.Count(op);
        }
        const std::u16string replaced = Stored(c.stored);
        ASSERT_NE(replaced, old);
        ASSERT_GT(counts[Faults::Op::Write], 0);
        std::printf("%s: disk full at %d writes, %d syncs and %d renames in turn\n", c.name,
                    counts[Faults::Op::Write], counts[Faults::Op::Sync],
                    counts[Faults::Op::Rename]);
        for (const auto& [op, count] : counts) {
            for (int n = 1; n <= count; ++n) {
                fresh();
                std::vector<MessageView> messages;
                {
                    Faults faults;
                    Platform::ScopedFileSystem scope(&faults);
                    faults.FailFrom(op, n, ERROR_DISK_FULL);
                    messages = run();
                }
                ExpectFailed(messages, u"There is not enough space on the disk.");
                EXPECT_EQ(Stored(c.stored), old)
                    << "operation " << static_cast<int>(op) << ", call " << n;
            }
        }
        ExpectDone(run());
        EXPECT_EQ(Stored(c.stored), replaced);
    }
}

TEST_F(SyncFlows, ObjectsAreUpdatedOrReplaced) {
    struct Case {
        Kind kind;
        const char16_t* model;
        const char16_t* name;
    } const cases[] = {
        {Kind::Sync, u"Store", u"Brenmoor Riverside Market"},  // update: no Delete
        {Kind::Replace, u"StoreReplace", u"Brenmoor Wharf"},   // delete, then insert
        {Kind::Sync, u"StoreReplace", u"Brenmoor Wharf"},      // the same order
    };
    for (const Case& c : cases) {
        ExpectDone(Run(c.kind, c.model, u"Store", false, u"[@StoreID=2]"));
        const std::u16string two = StoredObject(u"Client/Store[@StoreID=2]");
        EXPECT_TRUE(Contains(two, c.name)) << Platform::WideToUtf8(two);
        EXPECT_TRUE(Contains(StoredObject(u"Client/Store[@StoreID=1]"), u"High Street"));
    }
}

// The replacement rewrites das:state="5" as text: the document layer must write exactly
// that form.
TEST_F(SyncFlows, StoredObjectsSerialiseTheirStateInTheFormTheRewriteFinds) {
    ZORObjectClient store;
    store.Init(u"Client", u"Store");
    store.Load(u"[@StoreID=1]", false);
    EXPECT_TRUE(Contains(store.Xml(), u"das:state=\"5\"")) << Platform::WideToUtf8(store.Xml());
    EXPECT_EQ(WithState5As(u"<a das:state=\"5\"/><b das:state='5'/><c das:state=\"55\"/>", u'6'),
              u"<a das:state=\"6\"/><b das:state='5'/><c das:state=\"55\"/>");
}

class Uploads : public FlowTest {
protected:
    HRESULT Upload(const char16_t* model, IDispatch* object, bool collection) {
        Platform::OwnedBstr client(u"Client"), server(model), name(u"Store"),
            xpath(u"[@StoreID=1]");
        const HRESULT hr = sync_->SyncToServer(client.Get(), server.Get(), name.Get(),
                                               collection ? VARIANT_TRUE : VARIANT_FALSE,
                                               xpath.Get(), object, VARIANT_FALSE);
        WaitIdle();
        return hr;
    }
};

TEST_F(Uploads, AnObjectIsPackedAndPosted) {
    ZORObjectClient store;
    store.Init(u"Client", u"Store");
    store.Load(u"[@StoreID=1]", false);
    ASSERT_EQ(Upload(u"Shop", store.Get(), false), S_OK);
    const auto messages = Testing::Messages(sync_.Get());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].actionCode, 5);
    EXPECT_EQ(messages.back().status, kStatusDone);
    const std::string requests = Requests();
    EXPECT_NE(requests.find("POST /sync/server.asp?command=RemoteSave&model=Shop&object=Store"),
              std::string::npos);
    EXPECT_NE(requests.find("&deep=0&"), std::string::npos);
    // The body is the package: its 32-byte header and the compressed text.
    const std::size_t length = requests.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos);
    EXPECT_GT(std::stoul(requests.substr(length + 16)), 32u);
}

TEST_F(Uploads, ARefusalOrAWrongObjectFails) {
    ZORObjectClient store;
    store.Init(u"Client", u"Store");
    store.Load(u"[@StoreID=1]", false);
    ASSERT_EQ(Upload(u"Refused", store.Get(), false), S_OK);
    ExpectFailed(Testing::Messages(sync_.Get()), u"Upload refused: the basket is closed");

    // An object without the interface the flag names is never used.
    EXPECT_EQ(Upload(u"Shop", store.Get(), true), E_INVALIDARG);
    ExpectFailed(Testing::Messages(sync_.Get()), u"not a ZORCollection");
    EXPECT_EQ(Upload(u"Shop", nullptr, false), E_INVALIDARG);
    LONG code = 0;
    sync_->get_ErrorCode(&code);
    EXPECT_EQ(code, static_cast<LONG>(0x80040300));
}

}  // namespace
}  // namespace Brenmoor::Tidewell
