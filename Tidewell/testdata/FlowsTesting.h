// Tests only: the fixture of the synchronisation flows' tests (header only).
//
// FlowTest: a scratch environment whose registry names this folder's sync.xml (model
// Client) over a scratch copy of the sample shop's table files (container "shop"), the
// table store plug-in, and the servers Strata and Lattice registered with the
// registration tool, so that the component creates them as it does in the host. One
// loopback test host serves the suite; sync_ is a Synchronise pointed at it.
//
// Helpers: Download/Replace start an operation and wait for its end; Stored reads a
// path's objects through the data access server; Requests gives what the host received;
// HoldsCatalogue tells a stored catalogue reply whole from anything else.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Com/ComCall.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Tidewell/CSynchronise.h"
#include "Tidewell/TidewellTesting.h"
#include "Tidewell/ZORClients.h"
#include "Tidewell/testdata/FlowsSetup.h"
#include "ZORBusinessObjects/testdata/LatticeTesting.h"

namespace Brenmoor::Tidewell::Testing {

namespace fs = std::filesystem;
using Platform::OwnedBstr;

// Gives a table file of the shop the table property Revision (a header line before the
// header's closing "." line).
inline void SetTableRevision(const fs::path& table, int revision) {
    std::ifstream in(table, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::size_t end = bytes.find("\r\n.\r\n");
    ASSERT_NE(end, std::string::npos);
    bytes.insert(end + 2, "Revision," + std::to_string(revision) + ",VT_I4\r\n");
    std::ofstream(table, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether a stored selection of products holds exactly those of a catalogue reply
// (WriteCatalogueReply): products first .. first + count - 1 and no other.
inline bool HoldsCatalogue(const std::u16string& products, int first, int count) {
    int n = 0;
    for (std::size_t at = products.find(u"<Product "); at != std::u16string::npos;
         at = products.find(u"<Product ", at + 1))
        ++n;
    for (int id = first; n == count && id < first + count; ++id)
        if (!Contains(products, u"ProductID=\"" + Platform::Utf8ToWide(std::to_string(id)) + u"\""))
            return false;
    return n == count;
}

class FlowTest : public Strata::Testing::SchemaTest {
protected:
    static void SetUpTestSuite() { host_ = new Brenmoor::Testing::TestHostProcess(); }
    static void TearDownTestSuite() { delete host_; }

    void SetUp() override {
        fs::copy(fs::path(SHOP_DATA) / "shop", env_ / "shop", fs::copy_options::recursive);
        SchemaTest::SetUp();
        ASSERT_EQ(0, Lattice::Testing::RegisterLibrary(STRATA_LIBRARY));
        ASSERT_EQ(0, Lattice::Testing::RegisterLibrary(LATTICE_LIBRARY));
        ASSERT_NE(host_->port(), 0);
        sync_ = Platform::ComPtr<CSynchronise>(new CSynchronise());
        OwnedBstr server(u"127.0.0.1"), application(u"sync/server.asp");
        sync_->put_HostServer(server.Get());
        sync_->put_HostApplication(application.Get());
        sync_->put_HostPort(host_->port());
        Control("reset");
    }
    void TearDown() override {
        sync_ = nullptr;
        SchemaTest::TearDown();
    }
    std::string RegistryText() const override {
        return FlowRegistryText(env_ / "shop", env_ / "revisions");
    }

    // A request to the host's control handlers; the reply's text.
    std::string Control(const std::string& what) {
        VARIANT empty, response;
        VariantInit(&empty);
        VariantInit(&response);
        OwnedBstr get(u"GET"),
            url(Platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(host_->port()) +
                                     "/_host/" + what));
        EXPECT_EQ(sync_->HTTPRequest(get.Get(), VARIANT_FALSE, url.Get(), empty, &response), S_OK);
        std::string text = response.vt == VT_BSTR ? Platform::WideToUtf8(response.bstrVal) : "";
        VariantClear(&response);
        sync_->ProgressReset();
        return text;
    }
    // The request lines the host received since the last reset.
    std::string Requests() { return Control("requests"); }

    void WaitIdle() {
        LONG busy = 1;
        for (int i = 0; i < 600 && busy != 0; ++i) {
            Tidewell::Testing::Messages(sync_.Get(), 100);
            sync_->get_IsBusy(&busy);
        }
        ASSERT_EQ(busy, 0);
    }

    enum class Kind { Sync, Replace };
    // Starts a download (server schema `model` picks the host's reply), waits for its
    // end and gives its messages.
    std::vector<MessageView> Run(Kind kind, const char16_t* model, const char16_t* object,
                                 bool collection, const char16_t* xpath, HRESULT expected = S_OK) {
        sync_->ProgressReset();
        OwnedBstr client(u"Client"), server(model), name(object), path(xpath);
        const VARIANT_BOOL coll = collection ? VARIANT_TRUE : VARIANT_FALSE;
        const HRESULT hr =
            kind == Kind::Sync
                ? sync_->SyncFromServer(client.Get(), server.Get(), name.Get(), coll, path.Get(),
                                        VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE)
                : sync_->ReplaceFromServer(client.Get(), server.Get(), name.Get(), coll, path.Get(),
                                           VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE);
        EXPECT_EQ(hr, expected);
        WaitIdle();
        return Tidewell::Testing::Messages(sync_.Get());
    }

    // The first stored object a path selects.
    static std::u16string StoredObject(const char16_t* path) {
        Platform::ComPtr<IStrata> strata = CreateStrata();
        return SelectObject(strata.Get(), path);
    }
    // The stored objects a relationship path selects, in their root element.
    static std::u16string Stored(const char16_t* path) {
        Platform::ComPtr<IStrata> strata = CreateStrata();
        OwnedBstr root, query(path), result;
        EXPECT_EQ(strata->Select(root.Get(), query.Get(), VARIANT_FALSE, result.Out()), S_OK)
            << Platform::WideToUtf8(Tidewell::Testing::TakeErrorDescription());
        return result.Text();
    }
    // How many elements named `element` a text holds.
    static int CountElements(const std::u16string& text, const std::u16string& element) {
        int n = 0;
        for (std::size_t at = text.find(u"<" + element + u" "); at != std::u16string::npos;
             at = text.find(u"<" + element + u" ", at + 1))
            ++n;
        return n;
    }

    static inline Brenmoor::Testing::TestHostProcess* host_ = nullptr;
    Platform::ComPtr<CSynchronise> sync_;
};

}  // namespace Brenmoor::Tidewell::Testing
