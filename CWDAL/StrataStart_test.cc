// A process whose module cannot start (its document class is unknown): the class is still
// created, and every call fails with the start's own error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CWDAL/IStrata.h"
#include "CWDAL/testdata/StrataTesting.h"

namespace Brenmoor::Strata {
namespace {

// Makes the start fail by naming a document class that is not registered. The module starts once
// per process and keeps its failure, so these tests need a process of their own, apart from those
// with a working module.
class StrataStartTest : public Testing::SchemaTest {
protected:
    std::string RegistryText() const override {
        return SchemaTest::RegistryText() +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
               "\"MSXML_ProgID\"=\"Nowhere.Document\"\n\n";
    }
};

TEST_F(StrataStartTest, EveryCallReportsTheFailedStart) {
    ASSERT_EQ(Testing::RegisterStrata(), 0);
    Platform::ComPtr<IStrata> strata;
    ASSERT_EQ(CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_INPROC_SERVER, IID_IStrata,
                               strata.ReleaseAndGetVoidAddress()),
              S_OK);
    BSTR path = SysAllocString(u"Shop/Customer[@CustomerID=1]/Orders");
    // Null arguments are passed on purpose: the start's error has to win over any complaint about
    // them. FlushCache has no out string, so its entry ignores the parameter.
    const std::function<HRESULT(BSTR*)> calls[] = {
        [&](BSTR* out) { return strata->Select(nullptr, path, VARIANT_FALSE, out); },
        [&](BSTR* out) { return strata->SelectObject(path, VARIANT_TRUE, out); },
        [&](BSTR* out) { return strata->SelectEx(path, nullptr, VARIANT_FALSE, out); },
        [&](BSTR* out) { return strata->Write(nullptr, path, out); },
        [&](BSTR* out) { return strata->WriteCollection(nullptr, path, out); },
        [&](BSTR*) { return strata->FlushCache(); },
    };
    for (const auto& call : calls) {
        BSTR out = nullptr;
        // 8962 is 0x2302, so the expected result is 0x80042302.
        EXPECT_EQ(static_cast<unsigned>(call(&out)), 0x80040000u | 8962);
        // A failed call must leave the out string null, so the caller has nothing to free.
        EXPECT_EQ(out, nullptr);
        EXPECT_NE(
            Testing::TakeErrorDescription().find(u"MSXML ProgID(Nowhere.Document) not registered"),
            std::u16string::npos);
    }
    SysFreeString(path);
}

}  // namespace
}  // namespace Brenmoor::Strata
