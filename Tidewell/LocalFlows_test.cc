// Local load and save of packages through the component: from the store or a revision
// file, back into the store, and the errors of each.
#include <gtest/gtest.h>

#include "Platform/Com/TestVariant.h"
#include "Tidewell/CSafeArray.h"
#include "Tidewell/CXMLPackage.h"
#include "Tidewell/testdata/FlowsTesting.h"

namespace Brenmoor::Tidewell {
namespace {

namespace fs = std::filesystem;
using Testing::Contains;
using Testing::TakeErrorDescription;

// A package's bytes and length as LocalLoad gives them.
struct Package {
    // Needs a load that succeeded, since it reads through parray. The size comes from the separate
    // length variant, not from the array's bounds.
    std::string Bytes() const {
        return std::string(static_cast<const char*>(bytes.v.parray->pvData),
                           static_cast<std::size_t>(length.v.lVal));
    }
    // The unpacked text.
    std::u16string Text() const {
        CXMLPackage package;
        bool replace = false;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        EXPECT_EQ(package.Unpack(&bytes.v, &length.v, &replace), S_OK);
        const CoreLibrary::CBstr text = package.Text();
        return std::u16string(text.c_str(), text.Length());
    }
    Brenmoor::Testing::Var bytes, length;
};

// Wraps the component's calls so that tests can pass plain literals. The HRESULT is handed back
// unchecked, which lets the same helpers serve the tests that expect a failure.
class LocalFlows : public Testing::FlowTest {
protected:
    HRESULT Load(const char16_t* schema, const char16_t* object, bool collection,
                 const char16_t* xpath, Package& out) {
        Platform::OwnedBstr s(schema), o(object), x(xpath);
        return sync_->LocalLoad(s.Get(), o.Get(), collection ? VARIANT_TRUE : VARIANT_FALSE,
                                VARIANT_FALSE, x.Get(), &out.length.v, &out.bytes.v);
    }
    HRESULT Save(const char16_t* object, bool collection, const char16_t* xpath, Package& in) {
        // The schema is fixed to "Client"; only Load takes one, for the unknown model case. The
        // OwnedBstr locals keep the strings alive until the call returns.
        Platform::OwnedBstr s(u"Client"), o(object), x(xpath);
        return sync_->LocalSave(s.Get(), o.Get(), collection ? VARIANT_TRUE : VARIANT_FALSE,
                                x.Get(), &in.length.v, &in.bytes.v);
    }
    // Makes a valid package from any text, for saving content that was never loaded.
    static void Packed(const std::u16string& text, Package& out) {
        CXMLPackage package;
        package.Pack(text, false);
        package.GetVariant(&out.bytes.v, &out.length.v);
    }
};

// The loop checks that load, save and load again give the same text; the part after it checks that
// a save really changes the store.
TEST_F(LocalFlows, ALoadedPackageSavesBackAndASavedOneIsStored) {
    struct Case {
        const char16_t* object;
        bool collection;
        const char16_t* xpath;
        const char16_t* holds;
    } const cases[] = {
        {u"Store/Products", true, u"", u"Mature cheddar"},
        {u"Store", false, u"[@StoreID=1]", u"Brenmoor High Street"},
    };
    for (const Case& c : cases) {
        Package first, second;
        ASSERT_EQ(Load(u"Client", c.object, c.collection, c.xpath, first), S_OK)
            << Platform::WideToUtf8(TakeErrorDescription());
        // Without this check, two empty texts would pass the comparison below.
        EXPECT_TRUE(Contains(first.Text(), c.holds));
        ASSERT_EQ(Save(c.object, c.collection, c.xpath, first), S_OK)
            << Platform::WideToUtf8(TakeErrorDescription());
        ASSERT_EQ(Load(u"Client", c.object, c.collection, c.xpath, second), S_OK);
        EXPECT_EQ(second.Text(), first.Text());
    }

    // The round trips above would also pass if Save wrote nothing, as the store already held that
    // content. A new Name shows that the write arrives.
    Package changed;
    Packed(u"<Store xmlns:das=\"urn:1\" das:state=\"7\" StoreID=\"1\" Name=\"Brenmoor Market\"/>",
           changed);
    ASSERT_EQ(Save(u"Store", false, u"[@StoreID=1]", changed), S_OK)
        << Platform::WideToUtf8(TakeErrorDescription());
    // The path is what FullObjectPath joins for this save: "Client", "/", "Store" and
    // "[@StoreID=1]".
    EXPECT_TRUE(Contains(StoredObject(u"Client/Store[@StoreID=1]"), u"Brenmoor Market"));
}

TEST_F(LocalFlows, ARevisionFileIsHandedOutAsItIs) {
    // The schema and both halves of the object name each become a folder level below "revisions".
    const fs::path folder = env_ / "revisions" / "Client" / "Store" / "Products";
    fs::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Load looks for it.
    std::ofstream(folder / "0.zor", std::ios::binary) << "update file";
    Package package;
    ASSERT_EQ(Load(u"Client", u"Store/Products", true, u"[@Revision=12]", package), S_OK);
    // The content is no package, so Bytes is compared instead of Text; equality shows that
    // LocalLoad returned early without packing.
    EXPECT_EQ(package.Bytes(), "update file");
    EXPECT_EQ(Strata::Testing::Warnings().size(), 1u);
}

TEST_F(LocalFlows, BadInputFailsWithAClearErrorAndStoresNothing) {
    // Taken before the failing calls, to compare with the store after them.
    const std::u16string stores = StoredObject(u"Client/Store[@StoreID=1]");
    Package package;
    // The low part of the HRESULT is the XError number: 770 is 0x302, hence 0x80040302, and 768 is
    // 0x300, hence 0x80040300 below.
    EXPECT_EQ(Load(u"Nowhere", u"Store", false, u"[@StoreID=1]", package),
              static_cast<HRESULT>(0x80040302));
    EXPECT_TRUE(Contains(TakeErrorDescription(), u"Model(Nowhere) not found"));
    LONG code = 0;
    sync_->get_ErrorCode(&code);  // recorded on the queue as well
    EXPECT_EQ(code, static_cast<LONG>(0x80040302));

    // The key value holds "..\x" once the C++ escape is resolved. With a revision predicate
    // present, the call must fail on the file path and not fall back to loading from the store.
    EXPECT_EQ(Load(u"Client", u"Store", false, u"[@StoreID='..\\x'][@Revision=1]", package),
              static_cast<HRESULT>(0x80040300));
    EXPECT_TRUE(Contains(TakeErrorDescription(), u"Invalid revision file path"));

    // Bytes that are no package: the package's own message, not a parse error.
    Package garbage;
    const std::uint8_t bytes[] = {'a', 'b', 'c'};
    ToByteArray(bytes, sizeof bytes, &garbage.bytes.v, &garbage.length.v);
    EXPECT_EQ(Save(u"Store", false, u"[@StoreID=1]", garbage), static_cast<HRESULT>(0x80040300));
    // Kept in a variable because both the check and its failure output use it.
    const std::u16string error = TakeErrorDescription();
    EXPECT_TRUE(Contains(error, u"Invalid header.")) << Platform::WideToUtf8(error);
    // Compares with the text taken at the start, so it covers the two failed loads as well as the
    // failed save.
    EXPECT_EQ(StoredObject(u"Client/Store[@StoreID=1]"), stores);
}

}  // namespace
}  // namespace Brenmoor::Tidewell
