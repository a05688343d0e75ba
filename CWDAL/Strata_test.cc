// The class Strata as its clients reach it: registered with the registration tool,
// created by ProgID and by class identifier, called through its interface and by name,
// over real table store files and the cache server program started on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CWCache/Field.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/TableFormat.h"
#include "CWDAL/IStrata.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "ContainerFS/trn.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Text/Text.h"
#include "Plinth/CRegistryEx.h"
#include "ZORMemory/CacheServerTesting.h"

#ifdef TABULA_PLUGIN
namespace Brenmoor::Strata {
namespace {

using namespace std::chrono_literals;
using Platform::ComPtr;
using ZORMemory::CacheServerTesting::RunProgram;
using ZORMemory::CacheServerTesting::ServerPid;

// A call's outcome: its HRESULT, its text (empty when the out string stayed null) and,
// on failure, the description of the thread's error information.
struct Outcome {
    HRESULT hr = S_OK;
    std::u16string text;
    // Kept apart from the text, since an empty string and a null pointer both give an empty text,
    // yet a failing call must leave the pointer null.
    bool textNull = true;
    std::u16string error;
};

// Runs one call and gathers all it leaves behind, so that a test can compare plain values and has
// nothing to free. The call is handed in as a function that takes the address for the out string.
template <typename Call>
Outcome Take(Call call) {
    BSTR text = nullptr;
    const HRESULT hr = call(&text);
    // Copied by the BSTR's stored length, and before the string is freed in the next statement.
    Outcome outcome{hr, text != nullptr ? std::u16string(text, SysStringLen(text)) : u"",
                    text == nullptr, u""};
    SysFreeString(text);
    // Read straight after the call, before another COM call on this thread can replace the error
    // information. It is skipped on success, when any information present would belong to some
    // earlier call.
    if (FAILED(hr)) outcome.error = Testing::TakeErrorDescription();
    return outcome;
}

// A BSTR argument (null for a null text), freed at the end of the call.
class Arg {
public:
    // A null text stays a null BSTR and does not become an empty one, so tests can pass a real
    // null argument. SysFreeString accepts null, so the destructor needs no check.
    explicit Arg(const char16_t* text) : bstr_(text != nullptr ? SysAllocString(text) : nullptr) {}
    ~Arg() { SysFreeString(bstr_); }
    // A copy would hold the same BSTR and free it a second time.
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    // Lends the pointer without giving it away. An Arg made inside a call's argument list lives
    // until the whole expression ends, so the string outlasts the call.
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

// Fixture for the registered class with real files below it. SetUp creates empty tables, registers
// the class and the cache server and creates one object. The helpers call that object and return
// an Outcome, so tests work with texts and HRESULTs. The tables start empty, which is why tests
// can count on numbers from 1.
class StrataTest : public Testing::SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        for (const char16_t* object :
             {u"Customer", u"Address", u"Order", u"OrderLine", u"Product", u"Receipt"})
            Testing::WriteEmptyTable(env_ / "shop", u"Shop", object);
        // Both registrations must come before the object is created, because CoCreateInstance
        // finds the class through them. The cache server is only registered here; it starts when a
        // read first needs it, which CachingOffNeverStartsTheServer relies on.
        ASSERT_EQ(0, Testing::RegisterStrata());
        ASSERT_EQ(0, RunProgram("-RegServer"));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_INPROC_SERVER, IID_IStrata,
                                         strata_.ReleaseAndGetVoidAddress()));
    }
    void TearDown() override {
        // The object is released first, then the server it may have used is stopped, and the
        // base's environment goes last because both depend on it.
        strata_.Reset();
        ZORMemory::CacheServerTesting::StopServer();
        SchemaTest::TearDown();
    }
    std::string RegistryText() const override {
        // Extends the base's text with the table store's keys and the cache settings. Values after
        // dword: are hexadecimal, so SlotCount is 16 and IdleTimeout is 20000.
        return SchemaTest::RegistryText() + Testing::TabulaKeys(env_.dir().path()) +
               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n"
               "\"SlotCount\"=dword:00000010\n\"IdleTimeout\"=dword:00004e20\n\n";
    }

    // The root is the last parameter here but the first one of the interface, so that tests can
    // leave it out. By default it is passed as null.
    Outcome Select(const char16_t* path, VARIANT_BOOL deep = VARIANT_FALSE,
                   const char16_t* root = nullptr) {
        return Take(
            [&](BSTR* result) { return strata_->Select(Arg(root), Arg(path), deep, result); });
    }
    Outcome SelectObject(const char16_t* path, VARIANT_BOOL deep = VARIANT_FALSE) {
        return Take([&](BSTR* result) { return strata_->SelectObject(Arg(path), deep, result); });
    }
    // Always a shallow read; tests that need the deep flag use Select or SelectObject.
    Outcome SelectEx(const char16_t* path, const char16_t* order) {
        return Take([&](BSTR* result) {
            return strata_->SelectEx(Arg(path), Arg(order), VARIANT_FALSE, result);
        });
    }
    Outcome Write(const char16_t* xml, const char16_t* path) {
        return Take([&](BSTR* result) { return strata_->Write(Arg(xml), Arg(path), result); });
    }
    Outcome WriteCollection(const char16_t* xml, const char16_t* path) {
        return Take(
            [&](BSTR* result) { return strata_->WriteCollection(Arg(xml), Arg(path), result); });
    }
    // A customer (CustomerID 1) with orders of the given totals (OrderID 1, 2, ...).
    void AddOrders(const std::vector<const char16_t*>& totals) {
        // Works once per test: the check expects the first customer's number, and a second call
        // would create customer 2. A failed ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_EQ(
            Write(u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"Ann\"/>", u"Shop/Customer")
                .text,
            u"<Customer xmlns:das=\"urn:1\" CustomerID=\"1\"/>\r\n");
        // Saved one at a time, so order numbers follow the list: the totals 5 and 2 become orders
        // 1 and 2. Tests use these numbers as expected values.
        for (const char16_t* total : totals) {
            const std::u16string xml =
                u"<Order xmlns:das=\"urn:1\" das:state=\"6\" CustomerID=\"1\" Total=\"" +
                std::u16string(total) + u"\"/>";
            ASSERT_EQ(Write(xml.c_str(), u"Shop/Order").hr, S_OK);
        }
    }
    // Changes a stored order behind the cache's back. A later read that still gives the old total
    // must have come from the cache, and one that gives the new total from the store.
    void SetTotal(int order, const char16_t* total) {
        const std::u16string xml = u"<Order xmlns:das=\"urn:1\" das:state=\"7\" OrderID=\"" +
                                   Platform::Utf8ToWide(std::to_string(order)) + u"\" Total=\"" +
                                   total + u"\"/>";
        ASSERT_EQ(Write(xml.c_str(), u"Shop/Order").hr, S_OK);
    }

    ComPtr<IStrata> strata_;
};

// Orders that AddOrders creates belong to customer 1, so this path finds them all.
constexpr const char16_t* kOrders = u"Shop/Customer[@CustomerID=1]/Orders";

TEST_F(StrataTest, CreatedByProgIdAndClassIdentifierAndCalledByName) {
    // Both the plain and the versioned name must lead to the same class.
    for (const char16_t* progId : {u"Brenmoor.Strata", u"Brenmoor.Strata.1"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_Strata);
        ComPtr<IDispatch> created;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                   created.ReleaseAndGetVoidAddress()),
                  S_OK);
    }
    // The type library's identifier is read from the class's own registration key, which shows
    // that registering wrote that link as well.
    CoreLibrary::CBstr typeLibrary;
    CoreLibrary::CRegistryEx::GetValue(HKEY_CLASSES_ROOT,
                                       u"CLSID\\{401BD8D4-F174-11D4-B1A7-0050BAF17FEF}\\TypeLib",
                                       u"", typeLibrary, u"");
    EXPECT_EQ(typeLibrary, u"{F4B0E4D1-5D5C-11D4-BE40-0060086E46D5}");

    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(strata_->QueryInterface(IID_ISupportErrorInfo, errors.ReleaseAndGetVoidAddress()),
              S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IStrata), S_OK);

    // The members by name, in any letter case, and their ids.
    struct Member {
        const char16_t* name;
        // Clients built against the type library hold these numbers instead of asking by name, so
        // an id must not change once given out. That is why they are written out here and not
        // taken from the header's constants.
        DISPID id;
    } members[] = {{u"Select", 0x60020000}, {u"selectobject", 0x60020001},
                   {u"WRITE", 0x60020002},  {u"FlushCache", 0x60020003},
                   {u"WriteCollection", 1}, {u"SelectEx", 2}};
    for (const Member& m : members) {
        // GetIDsOfNames takes a pointer to non-const text, though the name is input only.
        LPOLESTR name = const_cast<LPOLESTR>(m.name);
        DISPID id = 0;
        EXPECT_EQ(strata_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, m.id) << Platform::WideToUtf8(m.name);
    }
    // Write and Select by id give what the interface gives.
    AddOrders({u"5"});
    // Arguments as texts; a text "true"/"false" passes as VT_BOOL.
    auto invoke = [&](DISPID id, std::vector<const char16_t*> args) {
        // DISPPARAMS holds arguments from last to first. For three arguments, args[0] goes to
        // index 2 and args[2] to index 0.
        std::vector<VARIANT> reversed(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            VARIANT& v = reversed[args.size() - 1 - i];
            VariantInit(&v);
            if (std::u16string_view(args[i]) == u"false") {
                v.vt = VT_BOOL;
                v.boolVal = VARIANT_FALSE;
            } else {
                v.vt = VT_BSTR;
                v.bstrVal = SysAllocString(args[i]);
            }
        }
        // Positional arguments only: there are no named ones, so both the name array and its count
        // stay empty.
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        VARIANT result;
        VariantInit(&result);
        const HRESULT hr =
            strata_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        // Copied before the result is cleared. A failed call, or a result that is no string, gives
        // "<failed>", which matches no expected text.
        const std::u16string text =
            hr == S_OK && result.vt == VT_BSTR ? std::u16string(result.bstrVal) : u"<failed>";
        VariantClear(&result);
        // The caller owns the arguments, so their strings are freed here, after the call.
        for (VARIANT& v : reversed) VariantClear(&v);
        return text;
    };
    // AddOrders has already stored order 1, so this one gets number 2.
    EXPECT_EQ(invoke(DISPID_Strata_Write, {u"<Order xmlns:das=\"urn:1\" das:state=\"6\" "
                                           u"CustomerID=\"1\" Total=\"7\"/>",
                                           u"Shop/Order"}),
              u"<Order xmlns:das=\"urn:1\" OrderID=\"2\"/>\r\n");
    // This must be the first read of the test. Orders stay in the cache, so a Select before the
    // write by id would have fixed a text without the total 7.
    const std::u16string byName = invoke(DISPID_Strata_Select, {u"", kOrders, u"false"});
    EXPECT_NE(byName.find(u"Total=\"7\""), std::u16string::npos);
    EXPECT_EQ(byName, Select(kOrders).text);
}

// The other arguments are well formed, so the null result pointer is the one thing left to refuse.
// FlushCache gives back no string and is not part of this test.
TEST_F(StrataTest, NullResultPointersAreRefused) {
    const Arg path(kOrders), xml(u"<Orders/>");
    EXPECT_EQ(strata_->Select(nullptr, path, VARIANT_FALSE, nullptr), E_POINTER);
    EXPECT_EQ(strata_->SelectObject(path, VARIANT_FALSE, nullptr), E_POINTER);
    EXPECT_EQ(strata_->SelectEx(path, nullptr, VARIANT_FALSE, nullptr), E_POINTER);
    EXPECT_EQ(strata_->Write(xml, path, nullptr), E_POINTER);
    EXPECT_EQ(strata_->WriteCollection(xml, path, nullptr), E_POINTER);
}

// Select writes a root element named after the relationship, SelectObject the elements
// alone; each keeps its own cache entry, and the deep flag counts only as VARIANT_TRUE.
TEST_F(StrataTest, SelectAndSelectObjectGetTheirOwnForms) {
    AddOrders({u"5", u"2"});
    const Outcome collection = Select(kOrders);
    ASSERT_EQ(collection.hr, S_OK) << Platform::WideToUtf8(collection.error);
    // A search from the end that may match only at position 0 amounts to a test for how the text
    // begins.
    EXPECT_EQ(collection.text.rfind(u"<Orders xmlns:das=\"urn:1\" das:state=\"5\">\r\n <Order ", 0),
              0u)
        << Platform::WideToUtf8(collection.text);
    const Outcome objects = SelectObject(kOrders);
    EXPECT_EQ(objects.text.rfind(u"<Order xmlns:das=\"urn:1\" das:state=\"5\" ", 0), 0u)
        << Platform::WideToUtf8(objects.text);
    // The object form must have no collection element at all, not merely begin with something
    // else.
    EXPECT_EQ(objects.text.find(u"<Orders"), std::u16string::npos);
    // Any root argument, cached or not, the same text; each form again from its entry.
    for (const char16_t* root : {u"", u"Whatever"})
        EXPECT_EQ(Select(kOrders, 0, root).text, collection.text);
    EXPECT_EQ(SelectObject(kOrders).text, objects.text);
    // 1 is not VARIANT_TRUE: a shallow read under the shallow key.
    EXPECT_EQ(Select(kOrders, 1).text, collection.text);
    // Lines appears although these orders have none, so the element alone tells a deep read from a
    // shallow one. Had the deep read shared the shallow entry, the cached text without Lines would
    // have come back.
    EXPECT_NE(Select(kOrders, VARIANT_TRUE).text.find(u"<Lines"), std::u16string::npos);
}

// Writes never touch the cache: a read gives the stored text until the entry expires
// (as the object's schema sets: the products' after two seconds, the orders' never) or
// the cache is flushed.
TEST_F(StrataTest, CachedResultsLastAsTheSchemaSaysUntilFlushed) {
    AddOrders({u"5"});
    ASSERT_EQ(Write(u"<Product xmlns:das=\"urn:1\" das:state=\"6\" Title=\"Tea\" Price=\"2\" "
                    u"Stock=\"1\" InStock=\"-1\"/>",
                    u"Shop/Product")
                  .hr,
              S_OK);
    // These two reads put the results into the cache. The writes that follow change the store
    // only, so from here on cache and store differ.
    const std::u16string order = Select(kOrders).text;
    const std::u16string product = SelectObject(u"Shop/Product[@ProductID=1]").text;
    SetTotal(1, u"8");
    ASSERT_EQ(Write(u"<Product xmlns:das=\"urn:1\" das:state=\"7\" ProductID=\"1\" Price=\"3\"/>",
                    u"Shop/Product")
                  .hr,
              S_OK);
    EXPECT_EQ(Select(kOrders).text, order);
    // This read has to happen within two seconds of the one that filled the entry, or the new
    // price would rightly appear.
    EXPECT_EQ(SelectObject(u"Shop/Product[@ProductID=1]").text, product);
    // Lifetimes count in whole seconds.
    std::this_thread::sleep_for(3500ms);
    // Checked again after the wait: the product's entry expiring must not take the orders' entry
    // with it.
    EXPECT_EQ(Select(kOrders).text, order);
    EXPECT_NE(SelectObject(u"Shop/Product[@ProductID=1]").text.find(u"Price=\"3\""),
              std::u16string::npos);
    EXPECT_EQ(strata_->FlushCache(), S_OK);
    // Flushing is the one way to see the new total, as this entry does not expire by itself.
    EXPECT_NE(Select(kOrders).text.find(u"Total=\"8\""), std::u16string::npos);
}

// Without a cache server, reads still answer from the store (a warning says why), while
// FlushCache, which asks for nothing else, fails.
TEST_F(StrataTest, WithoutACacheServerReadsWarnAndFlushCacheFails) {
    AddOrders({u"5"});
    // Takes back the registration made in SetUp. No read has happened yet, so no server is running
    // that could still answer.
    ASSERT_EQ(0, RunProgram("-UnregServer"));
    EXPECT_NE(Select(kOrders).text.find(u"Total=\"5\""), std::u16string::npos);
    // Exactly one warning for the one read, even though the read itself succeeded.
    ASSERT_EQ(Testing::Warnings().size(), 1u);
    EXPECT_NE(Testing::Warnings()[0].find(u"Query result cache not used"), std::u16string::npos);
    // The same number, 8962, that a module which cannot start reports; the description tells the
    // two apart.
    EXPECT_EQ(static_cast<unsigned>(strata_->FlushCache()), 0x80040000u | 8962);
    EXPECT_NE(Testing::TakeErrorDescription().find(u"Failed to create ZORMemory object"),
              std::u16string::npos);
}

TEST_F(StrataTest, TwoProcessesShareACachedResult) {
    AddOrders({u"5"});
    // The child creates an object of its own and reads the orders once, which fills the cache. Its
    // exit code tells whether both steps worked.
    const pid_t child = Brenmoor::Testing::Spawn([] {
        CoInitialize(nullptr);
        ComPtr<IStrata> other;
        BSTR result = nullptr;
        const Arg path(kOrders);
        const bool read = CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_ALL, IID_IStrata,
                                           other.ReleaseAndGetVoidAddress()) == S_OK &&
                          other->Select(nullptr, path, VARIANT_FALSE, &result) == S_OK;
        SysFreeString(result);
        // The object has to be released before COM is shut down for this thread.
        other.Reset();
        CoUninitialize();
        return read ? 0 : 1;
    });
    // Waiting here makes sure the child's result is in the cache before the total changes.
    ASSERT_EQ(Brenmoor::Testing::WaitChild(child), 0);
    SetTotal(1, u"8");
    // This process has not read the orders before and the store now says 8. The old total 5 can
    // therefore come only from the entry the child left behind.
    EXPECT_NE(Select(kOrders).text.find(u"Total=\"5\""), std::u16string::npos);
}

TEST_F(StrataTest, CachingOffNeverStartsTheServer) {
    // Order lines and addresses keep no results in the cache.
    ASSERT_EQ(Write(u"<Order xmlns:das=\"urn:1\" das:state=\"6\" CustomerID=\"1\">"
                    u"<DeliveryAddress das:state=\"6\" Street=\"High St\"/><Lines>"
                    u"<OrderLine das:state=\"6\" LineNo=\"1\" Quantity=\"4\"/></Lines></Order>",
                    u"Shop/Order")
                  .hr,
              S_OK);
    // Three reads through three different methods, so that each of them is shown to respect the
    // setting. Each finds the data just written and so did read the store.
    EXPECT_NE(Select(u"Shop/Order[@OrderID=1]/Lines").text.find(u"Quantity=\"4\""),
              std::u16string::npos);
    EXPECT_NE(SelectEx(u"Shop/Order[@OrderID=1]/Lines", u"LineNo").text.find(u"Quantity=\"4\""),
              std::u16string::npos);
    EXPECT_NE(SelectObject(u"Shop/Address").text.find(u"High St"), std::u16string::npos);
    // No process number means no server: neither the save nor the reads above started one.
    EXPECT_EQ(ServerPid(), 0);
}

// A failure is 0x80040000 | its number, the description XML in the thread's error
// information, and no out string.
TEST_F(StrataTest, FailuresReturnTheNumberAndTheDescription) {
    AddOrders({u"5"});
    struct Case {
        const char* name;
        std::function<Outcome()> call;
        // The low half is the error number: 0x2300 is 8960, 0x230A is 8970 and 0x230E is 8974.
        // Zero is used for malformed XML, where the test leaves the exact number open.
        unsigned hr;  // 0: any of the range
        const char16_t* text;
    } cases[] = {
        {"no relationship", [&] { return Select(u"Shop/Customer[@CustomerID=1]"); }, 0x80042300,
         u"XPath must end with a relationship (Shop/Customer[@CustomerID=1])"},
        {"no relationship, sorted", [&] { return SelectEx(u"Shop/Customer", u"Name"); }, 0x80042300,
         u"XPath must end with a relationship (Shop/Customer)"},
        {"unknown model", [&] { return SelectObject(u"Nowhere/Customer"); }, 0x80042300,
         u"Model Not Found ("},
        {"bad predicate", [&] { return Select(u"Shop/Customer[@CustomerID=1/Orders"); }, 0x8004230E,
         u"Predicates not parsable because(Closing ']' missing)"},
        {"unknown order property", [&] { return SelectEx(kOrders, u"Colour"); }, 0x8004230A,
         u"Unknown property(Colour) of object(Order)"},
        {"bad direction", [&] { return SelectEx(kOrders, u"Total UP"); }, 0x8004230A,
         u"Unknown operator(Total UP)"},
        {"malformed object XML", [&] { return Write(u"<Order das:state=\"6\"", u"Shop/Order"); }, 0,
         u"<"},
        {"nested collection",
         [&] {
             return WriteCollection(u"<Orders><Order das:state=\"6\"><Lines/></Order></Orders>",
                                    kOrders);
         },
         0x8004230E, u"Deep collection write's not handled"},
    };
    // The cases share one object, so a failed call must also leave it fit for the next one.
    for (const Case& c : cases) {
        const Outcome outcome = c.call();
        // Without a fixed number only the upper half is compared, which still proves that the
        // failure has the form of the class's own errors.
        if (c.hr != 0)
            EXPECT_EQ(static_cast<unsigned>(outcome.hr), c.hr) << c.name;
        else
            EXPECT_EQ(static_cast<unsigned>(outcome.hr) & 0xFFFF0000, 0x80040000) << c.name;
        EXPECT_TRUE(outcome.textNull) << c.name;
        // The description must be XML from its first character on. The malformed case asks for no
        // more than this, as its expected text is just "<".
        EXPECT_EQ(outcome.error.rfind(u"<", 0), 0u) << c.name;
        EXPECT_NE(outcome.error.find(c.text), std::u16string::npos)
            << c.name << ": " << Platform::WideToUtf8(outcome.error);
    }
}

// Sorted by the order-by list, equal keys in document order, then cut by position in the
// sorted order.
TEST_F(StrataTest, SelectExSortsThenCutsByPosition) {
    // Orders 1 to 4 get the totals 5, 2, 9 and 2. Orders 2 and 4 are equal on purpose, to show how
    // ties are settled.
    AddOrders({u"5", u"2", u"9", u"2"});
    struct Case {
        const char16_t* path;
        const char16_t* order;
        // By Total the order is 2, 4, 1, 3, and positions 2 and 3 of that are 4 and 1. Cutting
        // before sorting would have kept orders 2 and 3 instead. The trailing comma in "Total
        // desc," adds no further sort key, so the tie stays in document order.
        std::vector<int> ids;
    } cases[] = {
        {kOrders, u"", {1, 2, 3, 4}},
        {kOrders, u"Total", {2, 4, 1, 3}},
        {kOrders, u"total DESC, OrderID DESC", {3, 1, 4, 2}},
        {kOrders, u"Total desc,", {3, 1, 2, 4}},
        {u"Shop/Customer[@CustomerID=1]/Orders[position()<=2]", u"Total DESC", {3, 1}},
        {u"Shop/Customer[@CustomerID=1]/Orders[position()>1][position()<4]", u"Total", {4, 1}},
        {u"Shop/Customer[@CustomerID=2]/Orders", u"Total", {}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = SelectEx(c.path, c.order);
        ASSERT_EQ(outcome.hr, S_OK) << Platform::WideToUtf8(outcome.error);
        // The compared text stops before the closing bracket, so it also fits the empty collection
        // of customer 2, whatever form its element ends in.
        EXPECT_EQ(outcome.text.rfind(u"<Orders xmlns:das=\"urn:1\" das:state=\"5\"", 0), 0u);
        std::vector<int> ids;
        // The search text is nine characters long, so the digit stands at at + 9. One digit is
        // read, which limits this test to order numbers below 10.
        for (size_t at = outcome.text.find(u"OrderID=\""); at != std::u16string::npos;
             at = outcome.text.find(u"OrderID=\"", at + 1))
            ids.push_back(outcome.text[at + 9] - u'0');
        EXPECT_EQ(ids, c.ids) << Platform::WideToUtf8(c.path) << " "
                              << Platform::WideToUtf8(c.order);
    }
}

// The rows of a collection carry their own keys: the path names the table.
TEST_F(StrataTest, WriteCollectionStoresAFlatCollectionAndRefusesANestedOne) {
    AddOrders({u"5"});
    // A new order and an update in one collection. The new one names its customer itself, and the
    // update finds its row by OrderID.
    const Outcome stored = WriteCollection(
        u"<Orders xmlns:das=\"urn:1\" das:state=\"6\"><Order das:state=\"6\" CustomerID=\"1\" "
        u"Total=\"3\"/>"
        u"<Order das:state=\"7\" OrderID=\"1\" Total=\"4\"/></Orders>",
        kOrders);
    ASSERT_EQ(stored.hr, S_OK) << Platform::WideToUtf8(stored.error);
    // As with a collection saved by Write, one element without keys answers for both orders.
    EXPECT_EQ(stored.text, u"<Order xmlns:das=\"urn:1\"/>\r\n");
    // The flat order comes first and the nested one second. If rows were written as they are met,
    // the total 6 would be stored before the refusal.
    const Outcome nested = WriteCollection(
        u"<Orders><Order das:state=\"6\" CustomerID=\"1\" Total=\"6\"/><Order das:state=\"6\">"
        u"<Lines/></Order>"
        u"</Orders>",
        kOrders);
    EXPECT_EQ(static_cast<unsigned>(nested.hr), 0x8004230Eu);
    // The first read of the orders in this test, so no older cached text can hide what was
    // written.
    const std::u16string orders = SelectEx(kOrders, u"OrderID").text;
    EXPECT_NE(orders.find(u"Total=\"4\""), std::u16string::npos);
    EXPECT_NE(orders.find(u"Total=\"3\""), std::u16string::npos);
    EXPECT_EQ(orders.find(u"Total=\"6\""), std::u16string::npos);
}

// The orders' revision table of customer 7 in the revisions container: the stamps, then
// per column its value and its stamp, the rows as texts (null pointer: null); the
// store's revision 20.
void WriteRevisionTable(const std::filesystem::path& folder,
                        const std::vector<std::vector<const char16_t*>>& rows) {
    // Builds the table in memory and writes it as one file. The column list owns every column,
    // including those added for null flags, while the second list points to the ones that take a
    // value from a row, in the order in which the values are given.
    CWCache::FieldList columns;
    std::vector<CWCache::CVirtualField*> fields;  // without the null flags' own columns
    for (const char* stamp : {"RSInsert", "RSUpdate", "RSDelete"})
        fields.push_back(CWCache::AddColumn(columns, stamp, 2, 0, false));
    // Each order column is followed by its stamp, named with RS in front. With six columns that
    // makes 3 + 6 * 2 = 15 values in a row.
    for (const Testing::FixtureColumn& c :
         Testing::ObjectColumns(Testing::FixtureObject(u"Shop", u"Order"))) {
        const std::string alias = Platform::WideToUtf8(c.alias);
        // A counter column is given the same code as the stamps; other types are translated by
        // ColumnCode.
        const LONG code =
            c.typeCode == MetaLibrary::dtCounter ? 2 : Testing::ColumnCode(c.typeCode);
        fields.push_back(CWCache::AddColumn(columns, alias.c_str(), code, 0, true));
        fields.push_back(CWCache::AddColumn(columns, ("RS" + alias).c_str(), 2, 0, false));
    }
    LONG n = 0;
    for (const std::vector<const char16_t*>& row : rows) {
        // A row with a value too few or too many would shift every stamp behind it, so the count
        // is checked first.
        ASSERT_EQ(row.size(), fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            if (row[i] != nullptr)
                fields[i]->SetValue(row[i]);
            else
                fields[i]->SetNull(true);
        }
        // Goes over all columns and not just the fields, so that the null flags are stored for
        // this row too. It must run before the next row's values overwrite the fields.
        for (const auto& column : columns) ASSERT_TRUE(column->Update(true, n, n + 1));
        ++n;
    }
    CWCache::CPropertyBag properties;
    VARIANT revision;
    revision.vt = VT_I4;
    // This is the 20 that appears as Revision in the trailer of the read.
    revision.lVal = 20;
    properties.Set("Revision", &revision, true);
    CWCache::CMemoryFile image;
    ASSERT_TRUE(CWCache::WriteTableFile(image, columns, n, properties));
    LONG length = 0;
    image.GetLength(&length);
    std::filesystem::create_directories(folder / "Order");
    // The file is named after the key predicate of the path that reads it, in a folder named after
    // the object. The stream is a temporary that closes at the end of the statement, so the file
    // is complete on return.
    std::ofstream(folder / "Order" / "CustomerID=7", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.GetData()), length);
}

// A revision read through the class: inserts, updates and deletes by the decision table,
// then the trailer with the store's revision.
TEST_F(StrataTest, ARevisionTableGivesTheDecisionRowsAndTheTrailer) {
    // Stamps; then each column of the order and its stamp.
    WriteRevisionTable(env_ / "revisions",
                       {{u"12", u"12", u"-1", u"1", u"12", u"7", u"12", u"new", u"12", u"1", u"12",
                         u"2024-03-01 10:00:00", u"12", u"5", u"12"},
                        {u"5", u"11", u"-1", nullptr, u"5", u"7", u"5", u"gift", u"11", u"2", u"5",
                         u"2024-03-01 10:00:00", u"5", u"6", u"5"},
                        {u"5", u"9", u"-1", u"1", u"5", u"7", u"5", nullptr, u"5", u"3", u"5",
                         u"2024-03-01 10:00:00", u"5", u"7", u"9"},
                        {u"5", u"5", u"12", u"1", u"5", u"7", u"5", u"x", u"5", u"4", u"5",
                         u"2024-03-01 10:00:00", u"5", u"8", u"5"}});
    // Everything is measured against revision 10. Order 1 was inserted at 12, so it comes whole
    // with state 6. Order 2 was updated at 11 and brings its key and Note, the one column stamped
    // after 10. Order 3 last changed at 9 and is left out. Order 4 was deleted at 12 and comes as
    // state 1 with its key alone. A delete stamp of -1 marks a living row.
    const Outcome outcome = Select(u"Shop/Customer[@CustomerID=7]/Orders[@Revision=10]");
    ASSERT_EQ(outcome.hr, S_OK) << Platform::WideToUtf8(outcome.error);
    EXPECT_EQ(outcome.text,
              u"<Orders xmlns:das=\"urn:1\" das:state=\"5\">\r\n"
              u" <Order xmlns:das=\"urn:1\" das:state=\"6\" AddressID=\"1\" CustomerID=\"7\" "
              u"Note=\"new\" OrderID=\"1\" Placed=\"2024-03-01 10:00:00\" Total=\"5\"/>\r\n"
              u" <Order xmlns:das=\"urn:1\" das:state=\"7\" Note=\"gift\" OrderID=\"2\"/>\r\n"
              u" <Order xmlns:das=\"urn:1\" das:state=\"1\" OrderID=\"4\"/>\r\n"
              u" <Order xmlns:das=\"urn:1\" das:state=\"7\" CustomerID=\"7\" Revision=\"20\"/>\r\n"
              u"</Orders>\r\n");
}

// The shop's tables as files of one container volume.
class StrataVolumeTest : public StrataTest {
protected:
    // Lets the base create the tables as plain files and then copies them into a new volume, so
    // both fixtures start from the same empty tables.
    void SetUp() override {
        StrataTest::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function only; without this check
        // the copy would go on with tables that may not exist.
        if (HasFatalFailure()) return;
        const std::u16string volume = Platform::Utf8ToWide(VolumePath());
        ASSERT_EQ(trn_mkfsW(volume.c_str(), u"", 3, 1, 0x200000, 256, 0), 0);
        trn_volume v = 0;
        ASSERT_EQ(trn_mountW(volume.c_str(), u"", 0, 0, 80, &v), 0);
        for (const auto& table : std::filesystem::directory_iterator(env_ / "shop")) {
            std::ifstream in(table.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            const std::string name = table.path().filename().string();
            const trn_handle file = trn_creatA(v, name.c_str(), 6);
            ASSERT_NE(file, -1);
            // A short write would leave a damaged table, so the count written must equal the
            // file's size.
            ASSERT_EQ(trn_write(file, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
            trn_close(file);
        }
        // The volume has to be let go before the class under test mounts it for itself.
        ASSERT_EQ(trn_umount(v), 0);
    }
    std::string RegistryText() const override {
        // The value named "shop" leads the store of that name to the volume instead of the folder.
        return StrataTest::RegistryText() +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
               "\"shop\"=\"" +
               VolumePath() + "\"\n\n";
    }
    // Computed on each call and not kept from SetUp, because the registry text needs it as well.
    std::string VolumePath() const { return (env_.dir().path() / "shop.trn").string(); }

    // A line's quantity for the `n`th save (a 16-bit column).
    static std::u16string Quantity(int n) {
        // The killed savers use save numbers above 50000, more than a signed 16-bit column can
        // hold (32767). Save 50001 gets quantity 20001. Name and Total keep the full number.
        return Platform::Utf8ToWide(std::to_string(n % 30000));
    }
    // A customer with an order of one line: three tables in one save. The new customer's
    // number, 0 when the save failed.
    static int SaveCustomerOrderAndLine(IStrata* strata, int n) {
        const std::u16string name = Platform::Utf8ToWide(std::to_string(n));
        // No element below the customer names a parent's key; the customer's and the order's
        // numbers are created during the save and flow down. The save number is in all three rows,
        // so a reader can tell whether they belong together.
        const std::u16string xml =
            u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"c" + name +
            u"\"><Orders><Order das:state=\"6\" Total=\"" + name +
            u"\"><Lines><OrderLine das:state=\"6\" LineNo=\"1\" Quantity=\"" + Quantity(n) +
            u"\"/></Lines></Order></Orders></Customer>";
        BSTR keys = nullptr;
        const HRESULT hr = strata->Write(Arg(xml.c_str()), Arg(u"Shop/Customer"), &keys);
        const std::u16string text = keys != nullptr ? keys : u"";
        SysFreeString(keys);
        const std::size_t at = text.find(u"CustomerID=\"");
        // The search text has 12 characters, so the number starts at at + 12, and stoi stops at
        // the closing quote. A successful call without a number in its answer counts as failed
        // too.
        return hr == S_OK && at != std::u16string::npos
                   ? std::stoi(Platform::WideToUtf8(text.substr(at + 12)))
                   : 0;
    }
    // Whether customer `id`, saved as the `n`th, reads back with its order and line.
    static bool HoldsCustomer(IStrata* strata, int id, int n) {
        const std::u16string path =
            u"Shop/Customer[@CustomerID=" + Platform::Utf8ToWide(std::to_string(id)) + u"]";
        BSTR result = nullptr;
        // A deep read of the object form, so one text holds the customer, the order and the line.
        const HRESULT hr = strata->SelectObject(Arg(path.c_str()), VARIANT_TRUE, &result);
        const std::u16string text = result != nullptr ? result : u"";
        SysFreeString(result);
        const std::u16string name = Platform::Utf8ToWide(std::to_string(n));
        // The closing quotes are part of the search: without them "c1" would also be found in
        // "c10". A graph with any of the three rows missing counts as lost.
        return hr == S_OK && text.find(u"Name=\"c" + name + u"\"") != std::u16string::npos &&
               text.find(u"Total=\"" + name + u"\"") != std::u16string::npos &&
               text.find(u"Quantity=\"" + Quantity(n) + u"\"") != std::u16string::npos;
    }
    // The class as a process of its own creates it; null when it cannot.
    static ComPtr<IStrata> CreateInChild() {
        CoInitialize(nullptr);
        ComPtr<IStrata> strata;
        CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_ALL, IID_IStrata,
                         strata.ReleaseAndGetVoidAddress());
        return strata;
    }

    struct Saved {
        // Also used as a signal between processes: {0, 0} tells that a saver is ready, and an id
        // of -1 stands for no answer in time.
        int id, n;  // the customer's number and the save's
    };
    // The saved graphs that a fresh process does not read back whole.
    static std::vector<Saved> LostInAFreshProcess(const std::vector<Saved>& saved) {
        // Created before the child starts, so that both processes hold the same pipe.
        Brenmoor::Testing::Pipe<Saved> lost;
        const pid_t reader = Brenmoor::Testing::Spawn([&] {
            ComPtr<IStrata> fresh = CreateInChild();
            for (const Saved& s : saved) {
                // If the class cannot be created, every graph is reported lost, so a reader that
                // fails to start cannot pass for success.
                if (!fresh || !HoldsCustomer(fresh.Get(), s.id, s.n)) lost.Send(s);
            }
            return 0;
        });
        EXPECT_EQ(Brenmoor::Testing::WaitChild(reader, 120000), 0);
        return lost.Drain();
    }
};

TEST_F(StrataVolumeTest, AGraphOverThreeTablesIsStoredInOneSave) {
    for (int n = 1; n <= 3; ++n) {
        // The volume's tables are new, so customer numbers run along with the loop.
        const int id = SaveCustomerOrderAndLine(strata_.Get(), n);
        ASSERT_EQ(id, n) << Platform::WideToUtf8(Testing::TakeErrorDescription());
    }
    // The save let the volume go: another process may mount it for writing.
    trn_volume other = 0;
    // Mounted while strata_ still exists, so it is the end of the save and not the object's
    // release that frees the volume.
    ASSERT_EQ(trn_mountW(Platform::Utf8ToWide(VolumePath()).c_str(), u"", 0, 0, 80, &other), 0);
    trn_umount(other);
    // Read by a new process, which can find only what is really in the volume and nothing this
    // process holds in memory.
    EXPECT_EQ(LostInAFreshProcess({{1, 1}, {2, 2}, {3, 3}}).size(), 0u);
}

// Savers of such graphs killed at seeded random moments: a fresh process reads every
// graph whose save had returned, whole.
TEST_F(StrataVolumeTest, KilledSaversLoseNoSavedGraph) {
    constexpr int kKills = 50;
    // The fixed seed gives the same random draws on each run. The moments still vary with the
    // machine, because the window is measured.
    std::mt19937 random(20240951);
    // The kill window: about five saves' time.
    const auto start = std::chrono::steady_clock::now();
    // Also serves as the first saved graph: customer 1 with save number 0, which is why the list
    // below starts with that pair.
    ASSERT_EQ(SaveCustomerOrderAndLine(strata_.Get(), 0), 1);
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(
        (std::chrono::steady_clock::now() - start) * 5);
    std::vector<Saved> saved{{1, 0}};
    for (int kill = 0; kill < kKills; ++kill) {
        Brenmoor::Testing::Pipe<Saved> acks;
        // Each saver counts from its own thousand, 1000, 2000 and so on, so a name shows which
        // saver wrote it.
        const int first = 1000 * (kill + 1);
        const pid_t saver = Brenmoor::Testing::Spawn([&] {
            ComPtr<IStrata> own = CreateInChild();
            if (!own) return 1;
            // Sent before the first save, so the random delay starts when the saver is ready to
            // work and not while its process is still starting.
            acks.Send({0, 0});
            for (int n = first;; ++n) {
                const int id = SaveCustomerOrderAndLine(own.Get(), n);
                if (id == 0) return 2;
                // Sent only after the save has returned, so what arrives here is a promise the
                // store has to keep. A save cut off before this point is not checked, whether or
                // not its rows reached the volume.
                acks.Send({id, n});
            }
        });
        // The default's id of -1 fails this comparison, so a saver that never reports ready ends
        // the test here.
        ASSERT_EQ(acks.Receive(60000, {-1, 0}).id, 0) << "kill " << kill;
        // A window of 0 microseconds would mean a division by zero, hence the lower limit of 1.
        const std::chrono::microseconds delay(random() % std::max<long long>(window.count(), 1));
        // The saver loops until it is killed. If it ended by itself, with code 1 or 2, a save
        // failed on the volume the previous kill left behind, and that is an error too.
        ASSERT_EQ(Brenmoor::Testing::KillAfter(saver, delay), Brenmoor::Testing::kSignalled)
            << "kill " << kill << ": the saver failed before it was killed";
        // Collected after the saver is dead, so no further message can arrive.
        for (const Saved& s : acks.Drain()) saved.push_back(s);
    }
    // Checked once after the last kill, against all graphs since the first, so damage that a later
    // kill does to an earlier graph is found as well.
    const std::vector<Saved> lost = LostInAFreshProcess(saved);
    // The message is built only when the expectation fails, so lost[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << saved.size()
                              << " saved graphs lost, the first customer " << lost[0].id;
}

}  // namespace
}  // namespace Brenmoor::Strata
#endif
