// Reading objects of five properties as object XML through the class Strata
// (IStrata::Select of one store's items over a table store file, caching off) against
// SQLite selecting the same rows from an in-memory table and libxml2's text writer
// writing the same XML into a memory buffer, in one run, at each size given. Both texts
// are compared once before the timing; a difference is printed and fails the run.
//
// Ours: path resolution, the relational data source's SELECT on the table store (the
// file read and filtered), the loader writing each row's element, the result handed out
// as a new string. SQLite: SELECT ... WHERE store = 1 on a table with no index (ours has
// none either), each row written as an element with its five attributes.
//
// Usage: bench_CWDAL_select [objects...]   (default 10000 30000 100000 300000)
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CWDAL/IStrata.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Text/Text.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;

const char* const kSchema =
    "<models><model name='Bench'><dataconnections>"
    "<connection name='Main' type='dcserver' connectionstring='bench'/></dataconnections><objects>"
    "<object name='Store'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Stores' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='StoreID' alias='store' datatype='long' pkey='true'/>"
    "</properties><relationships>"
    "<relationship name='Items' object='Item' collection='true' keyprop='down'>"
    "<key from='parent' to='child' pkey='StoreID' fkey='StoreID'/></relationship>"
    "</relationships></object>"
    "<object name='Item'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Items' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='ItemID' alias='id' datatype='long' pkey='true'/>"
    "<property name='Name' alias='name' datatype='string'/>"
    "<property name='Price' alias='price' datatype='double'/>"
    "<property name='Quantity' alias='qty' datatype='long'/>"
    "<property name='StoreID' alias='store' datatype='long'/>"
    "</properties></object></objects></model></models>";

struct Row {
    long id;
    std::string name;
    double price;
    long quantity;
};

std::vector<Row> MakeRows(long count) {
    std::vector<Row> rows;
    for (const ItemRow& item : MakeItems(count))
        rows.push_back({item.id, item.name, item.price, item.id % 50});
    return rows;
}

// The items as a table file: id, name, price, qty, store (all in store 1).
void WriteTable(const std::vector<Row>& rows, const std::filesystem::path& path) {
    using Brenmoor::CWCache::AddColumn;
    Brenmoor::CWCache::FieldList columns;
    Brenmoor::CWCache::CVirtualField* id = AddColumn(columns, "id", kLongCode, 0, false);
    Brenmoor::CWCache::CVirtualField* name = AddColumn(columns, "name", kTextCode, 0, false);
    Brenmoor::CWCache::CVirtualField* price = AddColumn(columns, "price", kDoubleCode, 0, false);
    Brenmoor::CWCache::CVirtualField* qty = AddColumn(columns, "qty", kLongCode, 0, false);
    Brenmoor::CWCache::CVirtualField* store = AddColumn(columns, "store", kLongCode, 0, false);
    LONG n = 0;
    for (const Row& r : rows) {
        id->SetValue(static_cast<LONG>(r.id));
        name->SetValue(r.name.c_str());
        price->SetValue(r.price);
        qty->SetValue(static_cast<LONG>(r.quantity));
        store->SetValue(static_cast<LONG>(1));
        for (Brenmoor::CWCache::CVirtualField* column : {id, name, price, qty, store})
            Detail::Insert(column, n);
        ++n;
    }
    Detail::WriteImage(columns, n, path);
}

class SelectBench {
public:
    explicit SelectBench(const std::filesystem::path& folder) : m_folder(folder), m_db(":memory:") {
        RegisterBenchModel(folder, kSchema, TABULA_PLUGIN);
        CoInitialize(nullptr);
        std::string detail;
        if (FAILED(Brenmoor::Platform::CallServerRegistration(STRATA_LIBRARY, false, &detail)) ||
            FAILED(CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_INPROC_SERVER, IID_IStrata,
                                    m_strata.ReleaseAndGetVoidAddress()))) {
            m_why = "Strata not created " + detail;
        }
    }
    ~SelectBench() {
        m_strata.Reset();
        CoUninitialize();
    }

    void Run(const std::vector<long>& sizes) {
        char title[160];
        std::snprintf(title, sizeof title,
                      "Object XML through IStrata::Select against SQLite %s and libxml2 %s "
                      "xmlTextWriter",
                      sqlite3_libversion(), LIBXML_DOTTED_VERSION);
        PrintHeader(title);
        for (long objects : sizes) {
            Store(MakeRows(objects));
            if (m_why.empty()) Compare();
            const Timings t = MeasurePair([&] { return Ours(); }, {}, [&] { return Theirs(); });
            const std::string operation = "select " + std::to_string(objects) + " objects";
            PrintLine(operation.c_str(), t.ours, t.theirs, m_why, 1.0);
        }
    }

private:
    // The rows in our table file and in SQLite's table, replacing what they held.
    void Store(const std::vector<Row>& rows) {
        WriteTable(rows, m_folder / "bench" / "Items");
        m_db.Exec(
            "DROP TABLE IF EXISTS items;"
            "CREATE TABLE items(id INTEGER, name TEXT, price REAL, qty INTEGER, store INTEGER)");
        m_db.Exec("BEGIN");
        Statement insert(m_db, "INSERT INTO items VALUES (?, ?, ?, ?, 1)");
        for (const Row& r : rows)
            insert.Bind(1, r.id).Bind(2, r.name).Bind(3, r.price).Bind(4, r.quantity).Run();
        m_db.Exec("COMMIT");
    }

    // Each side's text is kept only for the comparison: the timed runs copy it nowhere.
    bool Ours(std::u16string* text = nullptr) {
        if (!m_strata) return false;
        BSTR path = SysAllocString(u"Bench/Store[@StoreID=1]/Items");
        BSTR result = nullptr;
        const HRESULT hr = m_strata->Select(nullptr, path, VARIANT_FALSE, &result);
        if (text != nullptr) text->assign(result != nullptr ? result : u"", SysStringLen(result));
        SysFreeString(result);
        SysFreeString(path);
        if (FAILED(hr)) m_why = "Select failed";
        return SUCCEEDED(hr);
    }

    bool Theirs(std::string* text = nullptr) {
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
        xmlTextWriterStartElement(writer, BAD_CAST "Items");
        xmlTextWriterWriteAttribute(writer, BAD_CAST "xmlns:das", BAD_CAST "urn:1");
        xmlTextWriterWriteAttribute(writer, BAD_CAST "das:state", BAD_CAST "5");
        Statement select(m_db, "SELECT id, name, price, qty, store FROM items WHERE store = 1");
        static const char* const kNames[] = {"ItemID", "Name", "Price", "Quantity", "StoreID"};
        select.Run([&](sqlite3_stmt* row) {
            xmlTextWriterWriteRaw(writer, BAD_CAST "\r\n ");
            xmlTextWriterStartElement(writer, BAD_CAST "Item");
            xmlTextWriterWriteAttribute(writer, BAD_CAST "xmlns:das", BAD_CAST "urn:1");
            xmlTextWriterWriteAttribute(writer, BAD_CAST "das:state", BAD_CAST "5");
            for (int c = 0; c < 5; ++c) {
                // SQLite's text of a whole REAL ends in ".0"; the object XML writes the
                // shortest form, as %.15g does.
                char price[32];
                if (c == 2)
                    std::snprintf(price, sizeof price, "%.15g", sqlite3_column_double(row, c));
                xmlTextWriterWriteAttribute(writer, BAD_CAST kNames[c],
                                            c == 2 ? BAD_CAST price : sqlite3_column_text(row, c));
            }
            xmlTextWriterEndElement(writer);
        });
        xmlTextWriterWriteRaw(writer, BAD_CAST "\r\n");
        xmlTextWriterEndElement(writer);
        xmlTextWriterWriteRaw(writer, BAD_CAST "\r\n");
        xmlFreeTextWriter(writer);
        if (text != nullptr)
            text->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                         static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        return true;
    }

    // Both sides once; a difference in the texts is printed with where it starts.
    void Compare() {
        std::u16string wide;
        std::string theirs;
        if (!Ours(&wide) || !Theirs(&theirs)) return;
        const std::string ours = Brenmoor::Platform::WideToUtf8(wide);
        if (ours == theirs) return;
        size_t at = 0;
        while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
        const size_t from = at > 60 ? at - 60 : 0;
        Unmeasured() = true;
        std::printf("texts differ at %zu:\n ours:   %s\n theirs: %s\n", at,
                    ours.substr(from, 120).c_str(), theirs.substr(from, 120).c_str());
    }

    std::filesystem::path m_folder;
    Database m_db;
    Brenmoor::Platform::ComPtr<IStrata> m_strata;
    std::string m_why;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {10000, 30000, 100000, 300000};
    Brenmoor::Testing::TestEnvironment env;
    SelectBench(env.dir().path()).Run(sizes);
    return ExitCode();
}
