// Saves of an order whose lines changed, through the object decomposer
// (CObjectDecomposer::Write: parse, save tree, one table write per line on the table
// store), against SQLite writing the same lines with INSERT OR REPLACE in one
// transaction (composite primary key, journal DELETE, synchronous NORMAL), in one run:
// 100 and 1,000 lines all changed, and 1,000 lines of which every hundredth changed (the
// others posted unchanged, das:state 0). Both sides start from the same stored lines;
// every run changes the quantity of the changed lines.
//
// Usage: bench_CWDAL_save [operation]   (an operation runs when its name holds the text)
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "CWCache/CodePage.h"
#include "CWDAL/CObjectDecomposer.h"
#include "Conduit/CConduit.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CoreLibrary::CBstr;

// The object names, property names and aliases here tie the rest of the benchmark together: Posted
// writes the property names as attributes, Store creates tables whose columns carry the aliases,
// and the connection string is the container name that Store passes to Create. A rename has to be
// made in all of these places. OrderLine is keyed by OrderID and LineNo, the same composite key as
// SQLite's lines table.
const char* const kSchema =
    "<models><model name='Bench'><dataconnections>"
    "<connection name='Main' type='dcserver' connectionstring='bench'/></dataconnections><objects>"
    "<object name='Order'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Orders' connection='Main'/>"
    "<insert use='raw' type='table' name='Orders' connection='Main'/>"
    "<update use='raw' type='table' name='Orders' connection='Main'/>"
    "<delete use='raw' type='table' name='Orders' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='OrderID' alias='order_id' datatype='long' pkey='true'/>"
    "</properties><relationships>"
    "<relationship name='Lines' object='OrderLine' collection='true' keyprop='down'>"
    "<key from='parent' to='child' pkey='OrderID' fkey='OrderID'/></relationship>"
    "</relationships></object>"
    "<object name='OrderLine'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Lines' connection='Main'/>"
    "<insert use='raw' type='table' name='Lines' connection='Main'/>"
    "<update use='raw' type='table' name='Lines' connection='Main'/>"
    "<delete use='raw' type='table' name='Lines' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='OrderID' alias='order_id' datatype='long' pkey='true'/>"
    "<property name='LineNo' alias='line_no' datatype='long' pkey='true'/>"
    "<property name='ProductID' alias='prod_id' datatype='long'/>"
    "<property name='Quantity' alias='qty' datatype='long'/>"
    "</properties></object></objects></model></models>";

// Measures one operation at a time: Store resets both sides to equal lines, then Write and Theirs
// save the same changes with rising quantities.
class SaveBench {
public:
    // SQLite's table is created once here and kept for all operations; Store only empties it. The
    // plain CREATE TABLE needs a folder whose bench.db has no lines table yet.
    explicit SaveBench(const std::filesystem::path& folder)
        : m_folder(folder), m_db((folder / "bench.db").string()) {
        RegisterBenchModel(folder, kSchema, TABULA_PLUGIN);
        m_conduit.Init();
        m_db.Exec(
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = NORMAL;"
            "CREATE TABLE lines(order_id INTEGER, line_no INTEGER, prod_id INTEGER, qty INTEGER,"
            " PRIMARY KEY(order_id, line_no));");
    }
    ~SaveBench() { m_conduit.Shutdown(); }

    void Run() {
        char title[160];
        std::snprintf(title, sizeof title,
                      "Order saves through the object decomposer against SQLite %s (INSERT OR "
                      "REPLACE, one transaction)",
                      sqlite3_libversion());
        PrintHeader(title);
        Measure("save 100 changed order lines", 100, 1);
        Measure("save 1,000 changed order lines", 1000, 1);
        Measure("save 1,000 order lines, 10 changed", 1000, 100);
    }

private:
    // An empty table file with long columns.
    static void Create(const char16_t* name, std::initializer_list<const char16_t*> columns) {
        Brenmoor::Conduit::CTablePtr table =
            Brenmoor::Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
        table->Create(u"bench", name);
        for (const char16_t* column : columns) table->AddField(column, VT_I4, 4, false);
    }

    // One order with `lines` lines on both sides.
    void Store(long lines) {
        // Removing the folder drops the lines of the previous operation, so a 1,000-line run
        // doesn't start on top of the 100-line one. SQLite's bench.db lies beside this folder, not
        // in it, and survives.
        std::filesystem::remove_all(m_folder / "bench");
        std::filesystem::create_directories(m_folder / "bench");
        Create(u"Orders", {u"order_id"});
        Create(u"Lines", {u"order_id", u"line_no", u"prod_id", u"qty"});
        // Both sides are filled with base quantity 1, so line n holds 1 + n % 5. The timed runs
        // rely on this and start from 2.
        Write(Posted(lines, 6, 1));
        m_db.Exec("DELETE FROM lines");
        Theirs(lines, 1);
    }

    // The order and its lines as posted object XML, every `every`th line in `state`, the
    // others unchanged.
    static std::u16string Posted(long lines, int state, long quantity, long every = 1) {
        // The order element gets 6 only together with its lines, as in Store; the timed saves pass
        // 7 for the lines and post the order itself with 5.
        std::string xml = "<Order xmlns:das=\"urn:1\" das:state=\"" +
                          std::string(state == 6 ? "6" : "5") + "\" OrderID=\"1\"><Lines>";
        for (long n = 1; n <= lines; ++n) {
            const int lineState = n % every == 0 ? state : 0;
            xml += "<OrderLine das:state=\"" + std::to_string(lineState) +
                   "\" OrderID=\"1\" LineNo=\"" + std::to_string(n) + "\" ProductID=\"" +
                   std::to_string(n % 97 + 1) + "\" Quantity=\"" +
                   std::to_string(quantity + n % 5) + "\"/>";
        }
        return Brenmoor::Platform::Utf8ToWide(xml + "</Lines></Order>");
    }

    // An XAbcBase exception becomes false with its text kept in m_why for the printed line; other
    // exceptions pass through to the caller.
    bool Write(const std::u16string& xml) {
        try {
            Brenmoor::Strata::CObjectDecomposer(u"MSXML2.DOMDocument")
                .Write(CBstr(xml.c_str()), CBstr(u"Bench/Order"));
            return true;
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            m_why = Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str());
            return false;
        }
    }

    // Every `every`th line written.
    void Theirs(long lines, long quantity, long every = 1) {
        // Prepared once per call and rebound for each line, so parsing the SQL is not repeated per
        // row.
        Statement replace(m_db,
                          "INSERT OR REPLACE INTO lines(order_id, line_no, prod_id, qty) "
                          "VALUES (?, ?, ?, ?)");
        // Without the explicit transaction, each INSERT would commit on its own.
        m_db.Exec("BEGIN");
        // Starting at `every` and stepping by it reaches exactly the lines that Posted marks as
        // changed.
        for (long n = every; n <= lines; n += every)
            replace.Bind(1, 1L).Bind(2, n).Bind(3, n % 97 + 1).Bind(4, quantity + n % 5).Run();
        m_db.Exec("COMMIT");
    }

    void Measure(const char* operation, long lines, long every) {
        // Tested before Store, so a filtered-out operation builds no tables.
        if (!Selected(operation)) return;
        m_why.clear();
        Store(lines);
        // Each side counts its own runs, so its quantities rise by one per run however the two are
        // scheduled.
        long ourRun = 0, theirRun = 0;
        std::u16string xml;
        // Write reads `xml` by reference, so the second callback must have filled it first;
        // building the text there keeps that work out of the save callback. The closing false
        // makes the two sides run one after the other, since both write files.
        const Timings t = MeasurePair([&] { return Write(xml); },
                                      [&] {
                                          // The first run posts base quantity 2 against the stored
                                          // 1, the next 3, and so on. As n % 5 is fixed per line,
                                          // each changed line gets a value different from the one
                                          // it holds.
                                          xml = Posted(lines, 7, ++ourRun + 1, every);
                                          return true;
                                      },
                                      [&] {
                                          Theirs(lines, ++theirRun + 1, every);
                                          return true;
                                      },
                                      false);
        PrintLine(operation, t.ours, t.theirs, m_why, 10.0);
    }

    std::filesystem::path m_folder;
    Database m_db;
    Brenmoor::Conduit::CConduit m_conduit;
    // Reason for the last failed save; Measure clears it before Store, so a failure while filling
    // the tables shows up too.
    std::string m_why;
};

}  // namespace

int main(int argc, char** argv) {
    // Must be set before Run, where Selected decides which operations take part.
    if (argc > 1) OperationFilter() = argv[1];
    Brenmoor::Testing::TestEnvironment env;
    // The temporary is destroyed at the end of this statement, so the conduit is shut down and the
    // database closed while env and its folder still exist.
    SaveBench(env.dir().path()).Run();
    return ExitCode();
}
