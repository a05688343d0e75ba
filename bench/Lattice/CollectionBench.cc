// A collection round trip through the business objects against SQLite, in one run: a
// ZORCollection (created by ProgID, called late-bound by name as scripts do) loads
// 10,000 items from a table store file through Strata, is walked by Count and Item(i)
// reading one property of each item, filtered, has 1% of its items changed and is saved;
// SQLite reads the same rows from a file database, walks them, and updates the same 1%
// in one transaction (journal DELETE, synchronous NORMAL). Prints both medians and the
// ratio (target within 3x), then the walk alone at 1,000 and 10,000 items with its time
// per item (linear growth keeps the two per-item figures close).
//
// Usage: bench_Lattice_collection
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/IZORObject.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::Platform::ComPtr;
using Brenmoor::Platform::DispatchInvoke;

// Both sides step through the same indices 0, 100, ..., 9900, so 10,000 / 100 = 100 items change
// in each round.
constexpr long kItems = 10000;
constexpr long kChangeEvery = 100;  // 1%

// The Item aliases id, name, category, price and added are also the column names of the SQLite
// table, so both sides carry the same five values. Store exists to give the path Store/Items its
// start; with keyprop='none' the relationship names no key property.
const char* const kSchema =
    "<models><model name='Bench'><dataconnections>"
    "<connection name='Main' type='dcserver' connectionstring='bench'/></dataconnections><objects>"
    "<object name='Store'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Stores' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='StoreID' alias='store' datatype='long' pkey='true'/>"
    "</properties><relationships>"
    "<relationship name='Items' object='Item' collection='true' keyprop='none'/>"
    "</relationships></object>"
    "<object name='Item'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Items' connection='Main'/>"
    "<insert use='raw' type='table' name='Items' connection='Main'/>"
    "<update use='raw' type='table' name='Items' connection='Main'/>"
    "<delete use='raw' type='table' name='Items' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='ItemID' alias='id' datatype='long' pkey='true'/>"
    "<property name='Name' alias='name' datatype='string'/>"
    "<property name='Category' alias='category' datatype='string'/>"
    "<property name='Price' alias='price' datatype='double'/>"
    "<property name='Added' alias='added' datatype='date'/>"
    "</properties></object></objects></model></models>";

// The VARIANT owns the new string. Passed in the argument list of Call, it is freed there, so
// callers keep no copy to clear.
VARIANT Text(const char16_t* text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT Long(LONG value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// A late-bound call by name; false on failure (its description printed once).
bool Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args,
          VARIANT* result) {
    // Zeroed so that the description can be tested for null even when the failure filled nothing
    // in.
    EXCEPINFO info{};
    const HRESULT hr = DispatchInvoke(object, name, flags, args.data(),
                                      static_cast<UINT>(args.size()), result, &info);
    // Call owns its arguments: they are cleared whether or not the call succeeded, which lets
    // callers pass Text(...) temporaries directly. An argument must not be used again afterwards.
    for (VARIANT& v : args) VariantClear(&v);
    if (FAILED(hr)) {
        // One flag serves every call in the process, so a failure repeated over thousands of items
        // does not flood the output.
        static bool told = false;
        if (!told && info.bstrDescription != nullptr)
            std::printf("%s failed: %s\n", Brenmoor::Platform::WideToUtf8(name).c_str(),
                        Brenmoor::Platform::WideToUtf8(info.bstrDescription).c_str());
        told = true;
    }
    // Frees the strings of the error record, so it has to follow the printing above.
    Brenmoor::Platform::ClearExcepInfo(&info);
    return SUCCEEDED(hr);
}

// Holds the same generated rows twice, as a table store file and as a SQLite table, both written
// by the constructor before anything is timed. Run then measures Ours against Theirs, and last the
// walk alone. The sides change their own copies and share only the round counter and the row list.
class CollectionBench {
public:
    explicit CollectionBench(const std::filesystem::path& folder)
        : m_folder(folder), m_db((folder / "items.db").string()) {
        RegisterBenchModel(folder, kSchema, TABULA_PLUGIN);
        m_rows = MakeItems(kItems);
        WriteItems(m_rows, folder / "bench" / "Items");
        m_db.Exec("PRAGMA journal_mode=DELETE");
        m_db.Exec("PRAGMA synchronous=NORMAL");
        m_db.Exec(
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, category TEXT, "
            "price REAL, added REAL)");
        // One transaction around all 10,000 inserts; otherwise SQLite would commit each row
        // separately and the set-up would be slow.
        m_db.Exec("BEGIN");
        Statement insert(m_db, "INSERT INTO items VALUES (?, ?, ?, ?, ?)");
        for (const ItemRow& r : m_rows)
            insert.Bind(1, r.id)
                .Bind(2, r.name)
                .Bind(3, r.category)
                .Bind(4, r.price)
                .Bind(5, r.added)
                .Run();
        m_db.Exec("COMMIT");
        CoInitialize(nullptr);
        std::string detail;
        // The second library is tried only if the first registered. A failure is kept as text
        // instead of ending the program: Ours then returns false at once and the result line
        // receives the reason.
        if (FAILED(Brenmoor::Platform::CallServerRegistration(STRATA_LIBRARY, false, &detail)) ||
            FAILED(Brenmoor::Platform::CallServerRegistration(LATTICE_LIBRARY, false, &detail)))
            m_why = "servers not registered " + detail;
    }
    // Balances the constructor's CoInitialize. Every COM pointer here is local to a method, so
    // none is left to release by now.
    ~CollectionBench() { CoUninitialize(); }

    void Run() {
        PrintHeader(
            "A ZORCollection round trip (load, walk, filter, change 1%, save) against "
            "SQLite");
        const Timings t =
            MeasurePair([&] { return Ours(); }, {}, [&] { return Theirs(); }, false, 3000.0);
        PrintLine("10,000 items: load, walk, filter, 1% saved", t.ours, t.theirs, m_why, 3.0);
        // Walks does not look at m_why, but without registered servers NewCollection gives null
        // and the walk ends here as n/a.
        if (!Walks()) {
            Unmeasured() = true;
            std::printf("walk by Count/Item(i): n/a (a call failed)\n");
        }
    }

private:
    // Gives a collection set up for Store/Items but not yet filled; the caller fills it by Load or
    // by putting xml. The conditions run in order, so Init is called only on an object that was
    // created. Any failure gives null.
    ComPtr<IDispatch> NewCollection() {
        ComPtr<IDispatch> collection;
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(u"Brenmoor.ZORCollection", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                    collection.ReleaseAndGetVoidAddress())) ||
            !Call(collection.Get(), u"Init", DISPATCH_METHOD,
                  {Text(u"Bench"), Text(u"Store/Items")}, nullptr))
            return nullptr;
        return collection;
    }

    // Count and Item(i) over the whole collection, reading Price of each item.
    static bool Walk(IDispatch* collection, double* sum) {
        // Adds to *sum without resetting it, so the caller sets the start value. Items are
        // numbered from 0, and each costs two late-bound calls: 10,000 items take 20,001 calls
        // with the one for Count.
        VARIANT count;
        VariantInit(&count);
        if (!Call(collection, u"Count", DISPATCH_PROPERTYGET, {}, &count)) return false;
        for (LONG i = 0; i < count.lVal; ++i) {
            VARIANT item, price;
            VariantInit(&item);
            VariantInit(&price);
            if (!Call(collection, u"Item", DISPATCH_PROPERTYGET, {Long(i)}, &item)) return false;
            const bool read = Call(item.pdispVal, u"Price", DISPATCH_PROPERTYGET, {}, &price);
            *sum += price.dblVal;
            // Released before the result is tested, so the item's reference is dropped on failure
            // too.
            VariantClear(&item);
            if (!read) return false;
        }
        return true;
    }

    bool Ours() {
        if (!m_why.empty()) return false;
        // A new collection for each round, so that every measurement includes the full load.
        ComPtr<IDispatch> items = NewCollection();
        VARIANT loaded, filtered, count;
        VariantInit(&loaded);
        VariantInit(&filtered);
        VariantInit(&count);
        double sum = 0;
        if (!items || !Call(items.Get(), u"Load", DISPATCH_METHOD, {Text(u"")}, &loaded) ||
            !Walk(items.Get(), &sum) ||
            !Call(items.Get(), u"Filter", DISPATCH_METHOD, {Text(u"[@Price > 50]")}, &filtered) ||
            !Call(filtered.pdispVal, u"Count", DISPATCH_PROPERTYGET, {}, &count))
            return false;
        VariantClear(&filtered);
        // Moves the prices on, so a round never writes the values of the round before. In round 1
        // item 100 gets 10 + 1 + 0.1 = 11.1, in round 2 it would get 12.1.
        ++m_round;
        for (LONG i = 0; i < kItems; i += kChangeEvery) {
            VARIANT item;
            VariantInit(&item);
            if (!Call(items.Get(), u"Item", DISPATCH_PROPERTYGET, {Long(i)}, &item)) return false;
            VARIANT price;
            price.vt = VT_R8;
            price.dblVal = 10.0 + m_round + i / 1000.0;
            const bool put = Call(item.pdispVal, u"Price", DISPATCH_PROPERTYPUT, {price}, nullptr);
            VariantClear(&item);
            if (!put) return false;
        }
        // An empty load would pass the walk with a sum of 0; the last test makes such a round
        // count as failed.
        return Call(items.Get(), u"Save", DISPATCH_METHOD, {}, nullptr) && sum > 0;
    }

    // Walk and filter share one pass over the rows, where Ours makes separate calls for them. The
    // 1% update uses the same price formula.
    bool Theirs() {
        double sum = 0;
        long over = 0;
        Statement select(m_db, "SELECT id, name, category, price, added FROM items");
        select.Run([&](sqlite3_stmt* row) {
            const double price = sqlite3_column_double(row, 3);
            sum += price;
            over += price > 50;
        });
        ++m_round;
        m_db.Exec("BEGIN");
        Statement update(m_db, "UPDATE items SET price = ? WHERE id = ?");
        for (long i = 0; i < kItems; i += kChangeEvery)
            update.Bind(1, 10.0 + m_round + i / 1000.0).Bind(2, m_rows[i].id).Run();
        m_db.Exec("COMMIT");
        // The test of over holds for any count; it gives the counter a use.
        return sum > 0 && over >= 0;
    }

    // The walk alone over collections of 1,000 and 10,000 items held in memory; false
    // when a call failed.
    bool Walks() {
        ComPtr<IDispatch> all = NewCollection();
        VARIANT loaded, xml;
        VariantInit(&loaded);
        VariantInit(&xml);
        if (!all || !Call(all.Get(), u"Load", DISPATCH_METHOD, {Text(u"")}, &loaded) ||
            !Call(all.Get(), u"rawXml", DISPATCH_PROPERTYGET, {}, &xml))
            return false;
        // Copied by its stored length, and before the BSTR is freed on the next line.
        const std::u16string text(xml.bstrVal, SysStringLen(xml.bstrVal));
        VariantClear(&xml);
        // The first 1,000 items: the text up to the end of the 1,000th element.
        size_t end = 0;
        // Each search starts just past the previous match: a "/>" found at 90 sets end to 92. This
        // relies on every item being an empty element and on the text holding at least 1,000 of
        // them.
        for (int i = 0; i < 1000; ++i) end = text.find(u"/>", end) + 2;
        // The cut drops the root's closing tag, so it is added again; the name must match the root
        // element of rawXml.
        const std::u16string small = text.substr(0, end) + u"</Items>";
        for (const std::u16string* document : {&small, &text}) {
            ComPtr<IDispatch> items = NewCollection();
            VARIANT count;
            VariantInit(&count);
            if (!items ||
                !Call(items.Get(), u"xml", DISPATCH_PROPERTYPUT, {Text(document->c_str())},
                      nullptr) ||
                !Call(items.Get(), u"Count", DISPATCH_PROPERTYGET, {}, &count))
                return false;
            // The fastest of five walks counts, which keeps out passing disturbances. The sum
            // merely runs on across them.
            double best = 1e30, sum = 0;
            for (int run = 0; run < 5; ++run) {
                const auto start = Clock::now();
                if (!Walk(items.Get(), &sum)) return false;
                best = std::min(best, MillisecondsSince(start));
            }
            // Milliseconds times 1000 over the item count: 20 ms for 10,000 items gives 2.00 us,
            // as does 2 ms for 1,000.
            std::printf("walk by Count/Item(i) of %6ld items: %s, %.2f us per item\n",
                        static_cast<long>(count.lVal), FormatTime(best).c_str(),
                        best * 1000.0 / count.lVal);
        }
        return true;
    }

    std::filesystem::path m_folder;
    Database m_db;
    // Kept after loading because Theirs takes the ids for its updates from here.
    std::vector<ItemRow> m_rows;
    std::string m_why;
    int m_round = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) OperationFilter() = argv[1];
    // Declared first so that it outlives the benchmark, a temporary that closes its database at
    // the end of the next statement.
    Brenmoor::Testing::TestEnvironment env;
    CollectionBench(env.dir().path()).Run();
    return ExitCode();
}
