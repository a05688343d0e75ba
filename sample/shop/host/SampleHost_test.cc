// The sample host's replies fit the shop's synchronisation model: a page's run over them
// (the control with the real component, the data access server and business objects on
// the sync copy of the sample data, and the swap) replaces the catalogue, stores the new
// promotion, keeps the guest's record, and the host keeps the upload.
#include <algorithm>

#include "Platform/Xml/XmlDispatch.h"
#include "SyncControl/PageRunTesting.h"
#include "Tidewell/HostTransfer.h"

namespace Brenmoor::SampleShop {
namespace {

using namespace SyncControl;
using namespace SyncControl::Testing;
using Brenmoor::Testing::TestHostProcess;

class SampleHostTest : public SyncCopyTest {
protected:
    void SetUp() override {
        ASSERT_GT(sample_.port(), 0);
        SyncCopyTest::SetUp();
        ASSERT_EQ(Platform::RegisterXmlDocumentClass(), S_OK);  // the guest login's reply
        // The application's values as the sample host's README gives them.
        SetApplicationValues("\"HostPort\"=\"" + std::to_string(sample_.port()) +
                             "\"\n"
                             "\"LoginApplication\"=\"login.asp\"\n"
                             "\"Client_Revision_Schema\"=\"Client_Revision_Schema\"\n"
                             "\"Server_Revision_Schema\"=\"Shop\"");
    }
    // The shop's model and its synchronisation model on the sync copy.
    std::string RegistryText() const override {
        const std::string models =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\";
        return SyncCopyTest::RegistryText() + "\n" + models +
               "Shop]\n\"RepositoryPath\"=\"" SHOP_DATA "/shop.xml\"\n" + models +
               "Client_Revision_Schema]\n\"RepositoryPath\"=\"" SHOP_DATA "/sync.xml\"\n";
    }

    // The run the sync page makes for a guest at `postcode` holding basket 11: the guest's
    // login first, and the run only once the host has named a store. The events, and the
    // guest's session.
    std::vector<std::string> Run(const std::u16string& postcode, std::u16string& session) {
        return RunControl([&](SyncControl::Control& c) {
            c.AddAction(CW_Action{u"catalogue", Direction_InReplace, u"Store/Products", u"", false,
                                  false, true, u""});
            c.AddAction(CW_Action{u"promotions", Direction_In, u"Basket/BasketPromos",
                                  u"[@BasketID=11]", false, false, true, u""});
            c.AddAction(CW_Action{u"upload", Direction_Out, u"CustomerPostcodeStore",
                                  u"[@Postcode='" + postcode + u"']", false, false, false, u""});
            session = c.AuthenticateGuestOnServer(postcode);
            if (session.empty()) return "";
            c.StartSyncronisation();
            return "Done";
        });
    }

    std::vector<std::string> Uploads() const {
        std::vector<std::string> all;
        if (!fs::exists(env_ / "records")) return all;
        for (const auto& entry : fs::directory_iterator(env_ / "records")) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    TestHostProcess sample_{false, SAMPLE_HOST_FIXTURES, (env_ / "records").string()};
};

TEST_F(SampleHostTest, AGuestRunBringsTheHostsCatalogueAndPromotionAndUploadsTheGuest) {
    std::u16string session;
    const std::vector<std::string> events = Run(u"AB1 2XY", session);
    EXPECT_EQ(U8(session), "{5A1E0001-0000-4000-8000-00000000AB12}");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Done") << ::testing::PrintToString(events);

    const std::u16string products = Stored(u"Shop/Store/Products");
    EXPECT_EQ(CountElements(products, u"Product"), 5) << U8(products);
    for (const char16_t* part : {u"Price=\"1.15\" ProductID=\"1\"", u"Title=\"Oat milk 1 litre\""})
        EXPECT_TRUE(Tidewell::Testing::Contains(products, part)) << U8(products);
    const std::u16string promos = Stored(u"Shop/Basket/BasketPromos[@BasketID=11]");
    EXPECT_TRUE(Tidewell::Testing::Contains(promos, u"PromoID=\"31\"")) << U8(promos);
    EXPECT_TRUE(Tidewell::Testing::Contains(
        StoredObject(u"Shop/CustomerPostcodeStore[@CustomerID=101]"), u"Postcode=\"AB1 2XY\""));

    const std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].find("Object=CustomerPostcodeStore"), std::string::npos) << uploads[0];
    EXPECT_NE(uploads[0].find("CustomerID=\"101\""), std::string::npos) << uploads[0];
}

// A postcode no store serves, or a host failing every request: no run starts (the control
// raises no event of one, and makes no copy of the data), and the shop's data stays as it
// was.
TEST_F(SampleHostTest, AFailedGuestLoginStartsNoRunAndChangesNothing) {
    const std::u16string products = Stored(u"Shop/Store/Products"),
                         promos = Stored(u"Shop/Basket/BasketPromos[@BasketID=11]");
    for (const auto& [postcode, fault] :
         {std::pair<const char16_t*, const char*>{u"ZZ9 9ZZ", "none"}, {u"AB1 2XY", "status"}}) {
        Brenmoor::Testing::WebServer::Get(static_cast<std::uint16_t>(sample_.port()),
                                          std::string("/_host/fault?mode=") + fault);
        std::u16string session;
        const std::vector<std::string> events = Run(postcode, session);
        EXPECT_TRUE(session.empty()) << fault;
        EXPECT_TRUE(std::all_of(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("Error(", 0) == 0; }))
            << fault << ": " << ::testing::PrintToString(events);
        EXPECT_FALSE(fs::exists(env_ / "shop_Sync")) << fault;
        EXPECT_EQ(Stored(u"Shop/Store/Products"), products) << fault;
        EXPECT_EQ(Stored(u"Shop/Basket/BasketPromos[@BasketID=11]"), promos) << fault;
        EXPECT_TRUE(Uploads().empty()) << fault;
    }
}

// An order uploaded deep goes with its items and slots, not with the list of changes
// the grocery rules keep for it while a checkout or cancellation is under way: those stay
// on the machine (the synchronisation's model leaves them out).
TEST_F(SampleHostTest, AnOrderUploadedLeavesItsChangeListBehind) {
    ComPtr<IDispatch> change = Lattice::Testing::Create(u"Brenmoor.ZORObject");
    ASSERT_EQ(Lattice::Testing::Call(change.Get(), u"Init", {u"Shop", u"OrderChange"}).hr, S_OK);
    using CoreLibrary::CVariant;
    for (const auto& [name, value] : {std::pair<const char16_t*, CVariant>{u"OrderID", u"21"},
                                      {u"ChangeNo", u"1"},
                                      {u"Kind", u"Status"},
                                      {u"Amount", u"4"}})
        ASSERT_EQ(Lattice::Testing::Put(change.Get(), name, value).hr, S_OK);
    ASSERT_EQ(Lattice::Testing::Call(change.Get(), u"Save").hr, S_OK);

    const std::vector<std::string> events = RunControl([&](SyncControl::Control& c) {
        c.AddAction(CW_Action{u"order", Direction_Out, u"Order", u"[@OrderID=21]", true, false,
                              false, u""});
        c.StartSyncronisation();
        return "Done";
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Done") << ::testing::PrintToString(events);
    const std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].find("Object=Order"), std::string::npos) << uploads[0];
    EXPECT_NE(uploads[0].find("<OrderItem "), std::string::npos) << uploads[0];
    EXPECT_EQ(uploads[0].find("OrderChange"), std::string::npos) << uploads[0];
}

// The component's free request sends its text with the terminating NUL: the sample host
// answers and keeps it as it does the control's upload, which has none.
TEST_F(SampleHostTest, ABodyWithItsTerminatingNulIsAnsweredAndKept) {
    Tidewell::CSyncState state;
    VARIANT body, response;
    VariantInit(&body);
    VariantInit(&response);
    body.vt = VT_BSTR;
    body.bstrVal = SysAllocString(u"<CustomerPostcodeStore/>");
    Tidewell::FreeHttpRequest(state, u"POST", false,
                              u"http://127.0.0.1:" +
                                  Platform::Utf8ToWide(std::to_string(sample_.port())) +
                                  u"/sync/server.asp?Command=remotesave",
                              body, &response);
    VariantClear(&body);
    ASSERT_EQ(response.vt, VT_BSTR);
    EXPECT_EQ(U8(response.bstrVal), "<ResponseSuccess/>\n") << U8(response.bstrVal);
    VariantClear(&response);
    const std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].find("Content-Length: 25\r\n"), std::string::npos) << uploads[0];
    EXPECT_EQ(uploads[0].substr(uploads[0].size() - 2), std::string(">\0", 2));
}

}  // namespace
}  // namespace Brenmoor::SampleShop
