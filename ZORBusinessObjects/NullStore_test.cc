// A property set to null through a business object and saved reads back null, from the
// shop's tables in a folder, in a container volume and in a compound file: by an object's
// save and a collection's, on update and insert, and by a flat collection write. A null
// that a table cannot take is refused and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>

#include "ContainerFS/trn.h"
#include "FileLibrary/CFileLib.h"
#include "FileLibrary/CompoundStorage.h"
#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/testdata/LatticeTesting.h"

namespace Brenmoor::Lattice {
namespace {

using namespace Testing;

// The parameter of the suite: where the shop's tables lie while a test runs.
enum class Store { Folder, Volume, CompoundFile };

// The names also become part of the test names, so they must stay distinct and hold only letters
// and digits.
const char* NameOf(Store store) {
    return store == Store::Folder ? "Folder" : store == Store::Volume ? "Volume" : "CompoundFile";
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Store.
// Failure messages then show the name instead of a number.
void PrintTo(Store store, std::ostream* out) { *out << NameOf(store); }

// VT_NULL carries no value, so setting the type is enough.
CVariant Null() {
    VARIANT null;
    null.vt = VT_NULL;
    return CVariant(null);
}

// The nullable properties of a product, a value of each kind, and the value each starts
// with.
constexpr std::pair<const char16_t*, const char16_t*> kNullable[] = {
    {u"Code", u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
    {u"Description", u"Fresh"},
    {u"Weight", u"1.5"},
    {u"Rating", u"4.5"},
    {u"Shelf", u"3"},
    {u"Aisle", u"7"},
    {u"Added", u"2024-03-05 10:20:30"},
};

// The fixture's empty tables, moved from their folder into the store under test.
class NullStoreTest : public LatticeTest, public ::testing::WithParamInterface<Store> {
protected:
    // The base class sets up the folder of empty tables first. For the other two stores a
    // container is then created, each table is copied into it under its own file name, and the
    // folder is deleted.
    void SetUp() override {
        LatticeTest::SetUp();
        // A fatal failure in the base class ends only the base's SetUp, so it has to be asked for
        // here.
        if (HasFatalFailure() || GetParam() == Store::Folder) return;
        const std::u16string location = Platform::Utf8ToWide(Location());
        if (GetParam() == Store::Volume) {
            ASSERT_EQ(trn_mkfsW(location.c_str(), u"", 3, 1, 0x200000, 256, 0), 0);
        } else {
            // The storage pointer lives only in this block, so the new compound file is released
            // before the loop below opens it again by its path.
            std::unique_ptr<FileLibrary::IStorage> root;
            ASSERT_EQ(FileLibrary::StgCreateDocfile(
                          location.c_str(), FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE,
                          &root),
                      S_OK);
        }
        // Tables are copied byte for byte, so all three stores start from the same content.
        for (const auto& table : std::filesystem::directory_iterator(env_ / "shop")) {
            std::ifstream in(table.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            // Only the location is passed, so this one call serves the volume and the compound
            // file alike.
            std::unique_ptr<FileLibrary::CAbcFile> file(
                FileLibrary::CFileLib::getFile(location.c_str()));
            file->SetFileName(Platform::Utf8ToWide(table.path().filename().string()).c_str());
            ASSERT_TRUE(file->Replace(bytes.data(), static_cast<DWORD>(bytes.size())));
        }
        // With the folder gone, a read or write that still went there could not find its table, so
        // the tests cannot pass on the wrong store.
        std::filesystem::remove_all(env_ / "shop");
    }
    // Adds a "shop" value that points to the container. The folder store needs no entry and keeps
    // the base text.
    std::string RegistryText() const override {
        const std::string text = LatticeTest::RegistryText();
        if (GetParam() == Store::Folder) return text;
        return text +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
               "\"shop\"=\"" +
               Location() + "\"\n\n";
    }
    // Meant for the two container stores only. Both callers deal with Folder before they ask, as
    // it would otherwise get the compound file's name.
    std::string Location() const {
        return (env_.dir().path() / (GetParam() == Store::Volume ? "shop.trn" : "shop.cf"))
            .string();
    }

    // Product 1, every property given a value.
    void AddProduct() {
        // The four properties outside kNullable are set first, then the nullable ones, so each
        // later null replaces a real value.
        ComPtr<IDispatch> product = NewObject(u"Shop", u"Product");
        for (const auto& [name, value] :
             {std::pair{u"Title", u"Milk"}, std::pair{u"Price", u"1.25"}, std::pair{u"Stock", u"9"},
              std::pair{u"InStock", u"1"}})
            ASSERT_EQ(Put(product.Get(), name, value).hr, S_OK) << Platform::WideToUtf8(name);
        for (const auto& [name, value] : kNullable)
            ASSERT_EQ(Put(product.Get(), name, value).hr, S_OK) << Platform::WideToUtf8(name);
        const Outcome saved = Call(product.Get(), u"Save");
        ASSERT_EQ(saved.hr, S_OK) << Platform::WideToUtf8(saved.description);
        // The key is generated by the save. The tables start empty, so the first product gets 1,
        // the number the tests use in their paths.
        ASSERT_EQ(Get(product.Get(), u"ProductID").Text(), u"1");
    }
    // Returns a value, so it can only use EXPECT, and the object comes back even when the load
    // failed. "-1" is VARIANT_TRUE as text.
    ComPtr<IDispatch> Load(const char16_t* object, const char16_t* xpath) {
        ComPtr<IDispatch> loaded = NewObject(u"Shop", object);
        EXPECT_EQ(Call(loaded.Get(), u"Load", {xpath}).Text(), u"-1")
            << Platform::WideToUtf8(xpath);
        return loaded;
    }
    // A flat collection write through a new data access server object.
    static HRESULT WriteCollection(const char16_t* xml, const char16_t* path) {
        ComPtr<IStrata> strata;
        EXPECT_EQ(CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_INPROC_SERVER, IID_IStrata,
                                   strata.ReleaseAndGetVoidAddress()),
                  S_OK);
        // The caller owns all three strings. keys starts as null, which SysFreeString accepts, so
        // the cleanup also holds when the write fails and returns no keys.
        BSTR data = SysAllocString(xml), where = SysAllocString(path), keys = nullptr;
        const HRESULT hr = strata->WriteCollection(data, where, &keys);
        SysFreeString(data);
        SysFreeString(where);
        SysFreeString(keys);
        return hr;
    }
};

// The null is checked at three points: in the object right after it is set, in the same object
// after the save, and in a second object loaded from the store.
TEST_P(NullStoreTest, APropertySetToNullAndSavedReadsBackNull) {
    AddProduct();
    ComPtr<IDispatch> product = Load(u"Product", u"[@ProductID=1]");
    for (const auto& [name, value] : kNullable) {
        // Makes sure a value was there before, so the null read afterwards can only come from the
        // Put.
        ASSERT_NE(Get(product.Get(), name).Text(), u"<null>") << Platform::WideToUtf8(name);
        ASSERT_EQ(Put(product.Get(), name, Null()).hr, S_OK) << Platform::WideToUtf8(name);
        EXPECT_EQ(Get(product.Get(), name).Text(), u"<null>") << Platform::WideToUtf8(name);
    }
    const Outcome saved = Call(product.Get(), u"Save");
    ASSERT_EQ(saved.hr, S_OK) << Platform::WideToUtf8(saved.description);
    for (const auto& [name, value] : kNullable)
        EXPECT_EQ(Get(product.Get(), name).Text(), u"<null>") << Platform::WideToUtf8(name);

    // A new object replaces the saved one, so the values below come from the store and not from
    // the element in memory.
    product = Load(u"Product", u"[@ProductID=1]");
    const std::u16string stored = Stored(u"Shop/Product[@ProductID=1]");
    for (const auto& [name, value] : kNullable) {
        EXPECT_EQ(Get(product.Get(), name).Text(), u"<null>") << Platform::WideToUtf8(name);
        // A stored null shows as a missing attribute, not an empty one. The leading space and the
        // "=" make the search match a whole attribute name and not the end of a longer one.
        EXPECT_EQ(stored.find(u" " + std::u16string(name) + u"="), std::u16string::npos)
            << Platform::WideToUtf8(stored);
    }
    // Properties that were not set to null must keep their values through the same save.
    EXPECT_EQ(Get(product.Get(), u"Title").Text(), u"Milk");
    EXPECT_EQ(Get(product.Get(), u"Stock").Text(), u"9");
}

// The other ways a row is written: a collection's save, an insert, a flat collection write.
TEST_P(NullStoreTest, EveryWriteOfARowStoresANullSetOnIt) {
    AddCustomer(u"Ann");
    // Makes orders 1 and 2, both with a note and an address. The first is for the collection's
    // save, the second for the flat write.
    for (int n = 0; n < 2; ++n) {
        ComPtr<IDispatch> order = NewObject(u"Shop", u"Order");
        for (const auto& [name, value] :
             {std::pair{u"CustomerID", u"1"}, std::pair{u"Total", u"5"},
              std::pair{u"Placed", u"2024-03-05 10:20:30"}, std::pair{u"Note", u"gift"},
              std::pair{u"AddressID", u"4"}})
            ASSERT_EQ(Put(order.Get(), name, value).hr, S_OK);
        ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);
    }
    ComPtr<IDispatch> orders = Create(u"Brenmoor.ZORCollection");
    ASSERT_EQ(Call(orders.Get(), u"Init", {u"Shop", u"Customer/Orders"}).hr, S_OK);
    ASSERT_EQ(Call(orders.Get(), u"Load", {u"[@CustomerID=1]"}).Text(), u"-1");
    // Position 0 is order 1, as the checks at the end rely on.
    ComPtr<IDispatch> first = Get(orders.Get(), u"Item", {CVariant(LONG{0}, VT_I4)}).Object();
    ASSERT_TRUE(first);
    ASSERT_EQ(Put(first.Get(), u"Note", Null()).hr, S_OK);
    ASSERT_EQ(Put(first.Get(), u"AddressID", Null()).hr, S_OK);
    // The save goes through the collection, not through first. The object works on the
    // collection's own element, so the nulls set on it are part of what is written here.
    const Outcome saved = Call(orders.Get(), u"Save");
    ASSERT_EQ(saved.hr, S_OK) << Platform::WideToUtf8(saved.description);

    // The insert case. Note gets a value and then a null before the first save, while AddressID is
    // never set at all; both must read back as null.
    ComPtr<IDispatch> fresh = NewObject(u"Shop", u"Order");
    for (const auto& [name, value] :
         {std::pair{u"CustomerID", u"1"}, std::pair{u"Total", u"6"},
          std::pair{u"Placed", u"2024-03-05 10:20:30"}, std::pair{u"Note", u"wrap"}})
        ASSERT_EQ(Put(fresh.Get(), name, value).hr, S_OK);
    ASSERT_EQ(Put(fresh.Get(), u"Note", Null()).hr, S_OK);
    ASSERT_EQ(Call(fresh.Get(), u"Save").hr, S_OK);
    // Confirms that the new row is the third, since the loop below loads it by that number.
    ASSERT_EQ(Get(fresh.Get(), u"OrderID").Text(), u"3");

    // In object XML the text "null" stands for a null. State 7 has the stored and the changed bit,
    // so this updates order 2. Total is left out of the element and must keep its value, which the
    // last check of the loop confirms.
    ASSERT_EQ(WriteCollection(u"<Orders xmlns:das=\"urn:1\"><Order das:state=\"7\" OrderID=\"2\" "
                              u"Note=\"null\" AddressID=\"null\"/></Orders>",
                              u"Shop/Customer[@CustomerID=1]/Orders"),
              S_OK)
        << Platform::WideToUtf8(Strata::Testing::TakeErrorDescription());

    // Orders 1 (the collection's save) and 2 (the flat write) had an address; 3 never had.
    for (const char16_t* id : {u"[@OrderID=1]", u"[@OrderID=2]", u"[@OrderID=3]"}) {
        ComPtr<IDispatch> order = Load(u"Order", id);
        EXPECT_EQ(Get(order.Get(), u"Note").Text(), u"<null>") << Platform::WideToUtf8(id);
        EXPECT_EQ(Get(order.Get(), u"AddressID").Text(), u"<null>") << Platform::WideToUtf8(id);
        EXPECT_NE(Get(order.Get(), u"Total").Text(), u"<null>") << Platform::WideToUtf8(id);
    }
}

// A null for a property that takes none, a key among them, comes only with object XML
// made elsewhere (a business object refuses it at once): the save fails and the row
// keeps every value, also those the XML changed beside the null.
TEST_P(NullStoreTest, ANullATableCannotTakeIsRefusedAndChangesNothing) {
    AddProduct();
    AddCustomer(u"Ann");
    AddOrder(u"1", u"5");
    // The whole content of both tables before any refused write, to compare with afterwards.
    const std::u16string products = Stored(u"Shop/Product"), orders = Stored(u"Shop/Order");
    // Stock and Price are properties that take no null, and ProductID is the key. The cases use
    // both spellings, the empty text and "null".
    for (const char16_t* values :
         {u"ProductID=\"1\" Stock=\"\"", u"ProductID=\"1\" Stock=\"null\"",
          u"ProductID=\"1\" Price=\"\"", u"ProductID=\"null\"", u"ProductID=\"\""}) {
        ComPtr<IDispatch> product = NewObject(u"Shop", u"Product");
        // State 7 makes this an update of a stored row. The new Description could be stored by
        // itself, so a write that stopped halfway would show up in the comparison.
        const std::u16string xml = u"<Product xmlns:das=\"urn:1\" das:state=\"7\" " +
                                   std::u16string(values) + u" Description=\"Changed\"/>";
        // Setting the whole XML succeeds even with the null in it; the refusal is expected only
        // from Save.
        ASSERT_EQ(Put(product.Get(), u"xml", xml.c_str()).hr, S_OK);
        EXPECT_TRUE(FAILED(Call(product.Get(), u"Save").hr)) << Platform::WideToUtf8(values);
        EXPECT_EQ(Stored(u"Shop/Product"), products) << Platform::WideToUtf8(values);
    }
    // The same rule for the flat write: the empty Total must fail the call, and the new Note
    // beside it must not reach the row.
    EXPECT_TRUE(
        FAILED(WriteCollection(u"<Orders xmlns:das=\"urn:1\"><Order das:state=\"7\" OrderID=\"1\" "
                               u"Total=\"\" Note=\"changed\"/></Orders>",
                               u"Shop/Customer[@CustomerID=1]/Orders")));
    EXPECT_EQ(Stored(u"Shop/Order"), orders);
}

// Runs each of the three tests once per store, nine runs in all, with the store's name at the end
// of the test name.
INSTANTIATE_TEST_SUITE_P(Stores, NullStoreTest,
                         ::testing::Values(Store::Folder, Store::Volume, Store::CompoundFile),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return std::string(NameOf(info.param));
                         });

}  // namespace
}  // namespace Brenmoor::Lattice
