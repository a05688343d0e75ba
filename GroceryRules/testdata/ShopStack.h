// Tests only: the rules over the real stack, as the pages reach them. A scratch copy of
// the sample shop's table files, read through the data access server, the table store
// and the business objects, with Strata, Lattice and PellamyGrocery registered in a
// scratch registry (header only; the test target defines the paths).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ZORBusinessObjects/testdata/LatticeTesting.h"
#include "ZORBusinessObjects/testdata/ShopStackKeys.h"

namespace Brenmoor::Grocery::Testing {

// The status of a business object's failed schema method (13056, "Method failed").
inline constexpr SCODE kMethodFailed = static_cast<SCODE>(0x80040000u | 13056);

class ShopStackTest : public Strata::Testing::SchemaTest {
protected:
    void SetUp() override {
        std::filesystem::copy(std::filesystem::path(SHOP_DATA) / "shop", env_ / "shop",
                              std::filesystem::copy_options::recursive);
        SchemaTest::SetUp();
        for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY, PELLAMY_GROCERY_LIBRARY})
            ASSERT_EQ(0, Lattice::Testing::RegisterLibrary(library)) << library;
    }
    std::string RegistryText() const override {
        return Lattice::Testing::ShopStackKeys(env_ / "shop");
    }

    // A new business object of the shop, created by ProgID and initialised late-bound.
    static Platform::ComPtr<IDispatch> New(const char16_t* object) {
        Platform::ComPtr<IDispatch> created = Lattice::Testing::Create(u"Brenmoor.ZORObject");
        EXPECT_TRUE(created);
        if (created) {
            EXPECT_EQ(Lattice::Testing::Call(created.Get(), u"Init", {u"Shop", object}).hr, S_OK);
        }
        return created;
    }
    // A stored object read by a new business object of `object` at `path`; the test
    // fails when nothing loads.
    static Platform::ComPtr<IDispatch> Stored(const char16_t* object, const std::u16string& path) {
        Platform::ComPtr<IDispatch> loaded = New(object);
        const Lattice::Testing::Outcome outcome =
            Lattice::Testing::Call(loaded.Get(), u"Load", {path.c_str(), false});
        EXPECT_EQ(outcome.Text(), u"-1")
            << Platform::WideToUtf8(path) << " " << Platform::WideToUtf8(outcome.description);
        return loaded;
    }
};

}  // namespace Brenmoor::Grocery::Testing
