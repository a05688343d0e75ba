// Tests only: the control over the sample shop's model as well (the business objects'
// servers registered, the model and its table store named), talking to the loopback
// test host's routes for the control's queries and uploads, with the host's record of
// what it received. The synchronisation component is a fake that is online (the real
// one probes the host's default port, which the test host does not listen on).
#pragma once

#include "Platform/Xml/XmlDispatch.h"
#include "SyncControl/ControlTesting.h"
#include "SyncControl/FakeSynchronise.h"
#include "SyncControl/HostRequests.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::SyncControl::Testing {

// The application's values for the host's login and data paths and the two models.
inline const std::string kQueryValues =
    "\"LoginApplication\"=\"login.asp\"\n"
    "\"HostApplication\"=\"sync/server.asp\"\n"
    "\"Client_Revision_Schema\"=\"Shop\"\n"
    "\"Server_Revision_Schema\"=\"Server\"\n";

class QueriesFixture : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY}) {
            std::string detail;
            ASSERT_EQ(Platform::CallServerRegistration(library, false, &detail), S_OK) << detail;
        }
        FileRegManager::Testing::ImportRegistry(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
            "\"RepositoryPath\"=\"" SHOP_MODEL
            "\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\Tabula]\n"
            "\"PluginPath\"=\"" TABULA_PLUGIN "\"\n");
        ASSERT_EQ(Platform::RegisterXmlDocumentClass(), S_OK);  // as the runtime host does
        HostGet("/_host/reset");
        fake_ = ComPtr<FakeSynchronise>(new FakeSynchronise());
        cookie_ = RegisterFakeSynchronise(fake_.Get());
        ASSERT_NE(cookie_, 0u);
    }
    void TearDown() override {
        ControlFixture::TearDown();
        CoRevokeClassObject(cookie_);
    }

    // A control of a page of the shop, initialised for it, with `values` added to the
    // application's.
    void Ready(const std::string& values = "") {
        Configure(kQueryValues + values);
        Create();
        NamePage(u"shop");
        ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
        ASSERT_TRUE(Initialised()) << ::testing::PrintToString(recorder_->Events());
    }

    // A member's result as text ("" for Empty), asserting that the call succeeded.
    std::string Result(const char16_t* member, std::vector<Value> args = {}) {
        Value out;
        EXPECT_EQ(Call(member, std::move(args), &out), S_OK) << U8(member);
        return out.IsEmpty() ? "" : U8(Platform::Basic::CStr(out));
    }

    // A plain GET of the test host's `path`; the body.
    std::string HostGet(const std::string& path) {
        std::string body;
        loop_.Run([&] {
            ComPtr<IDispatch> request;
            ASSERT_EQ(Platform::CreateXmlHttpObject(u"MSXML2.XMLHTTP", IID_IDispatch,
                                                    request.ReleaseAndGetVoidAddress()),
                      S_OK);
            const std::u16string url = u"http://127.0.0.1:" +
                                       FileRegManager::Testing::U16(std::to_string(host_.port())) +
                                       FileRegManager::Testing::U16(path);
            Platform::Basic::Call(request.Get(), u"open",
                                  {Value(u"GET"), Value(url), Value(false)});
            Platform::Basic::Call(request.Get(), u"send");
            body = U8(Platform::Basic::CStr(Platform::Basic::Get(request.Get(), u"responseText")));
        });
        return body;
    }
    // What the host received since the reset.
    std::string Requests() { return HostGet("/_host/requests"); }

    // The stored CustomerPostcodeStore of `customerId` as "StoreID ZoneID Postcode", or
    // "none".
    std::string StoredPostcodeRecord(int customerId) {
        std::string text = "none";
        loop_.Run([&] {
            namespace Basic = Platform::Basic;
            ComPtr<IDispatch> record = Basic::CreateObject(kZORObjectProgId);
            Basic::Call(record.Get(), u"Init", {Value(u"Shop"), Value(u"CustomerPostcodeStore")});
            const std::u16string path =
                u"[@CustomerID=" + FileRegManager::Testing::U16(std::to_string(customerId)) + u"]";
            if (!Basic::CBool(Basic::Call(record.Get(), u"Load", {Value(path)}))) return;
            text = U8(Basic::CStr(Basic::Get(record.Get(), u"StoreID")) + u" " +
                      Basic::CStr(Basic::Get(record.Get(), u"ZoneID")) + u" " +
                      Basic::CStr(Basic::Get(record.Get(), u"Postcode")));
        });
        return text;
    }

    ComPtr<FakeSynchronise> fake_;
    DWORD cookie_ = 0;
};

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text of an Error event for the string table's `code` from `member`.
inline std::string ErrorEvent(LONG code, const std::string& member, const std::string& text) {
    return "Error(" + std::to_string(Platform::Basic::ObjectError(code)) + ", TidewellControl." +
           member + ", " + text + ")";
}

}  // namespace Brenmoor::SyncControl::Testing
