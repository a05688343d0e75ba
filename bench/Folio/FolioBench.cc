// The file store (data source "file") read as rows through the data source manager,
// against SQLite holding the same contents as BLOBs, in one run.
//
// Our side: a "file" table opened on a folder of N files, every row read as callers
// read it (Name, Size, and Data as a base64 BSTR). SQLite's side: "SELECT name, size,
// data FROM files" on a file database, each BLOB encoded into a BSTR by the same
// base64 codec, the name and size taken as well. Both read warm (files and database
// in the page cache); the figure is the content's megabytes per second.
//
// Usage: bench_Folio [files [KiB per file]]   (default 1000 files of 64 KiB)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Conduit/CConduit.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "Plugins/Folio/Base64.h"
#include "bench/CWCache/BenchSupport.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::Conduit::CTablePtr;

std::string FileName(long n) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05ld.bin", n);
    return name;
}

// Writes the files and the same contents into the database.
void MakeData(const std::filesystem::path& folder, Database& db, long files, std::size_t bytes) {
    std::filesystem::create_directories(folder);
    db.Exec("CREATE TABLE files(name TEXT, size INTEGER, data BLOB); BEGIN");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db.Handle(), "INSERT INTO files(name, size, data) VALUES (?, ?, ?)", -1,
                           &insert, nullptr) != SQLITE_OK)
        SqliteFail(db.Handle(), "prepare");
    std::mt19937 random(20240611);
    std::string content(bytes, '\0');
    for (long n = 0; n < files; ++n) {
        for (char& c : content) c = static_cast<char>(random());
        std::ofstream(folder / FileName(n), std::ios::binary) << content;
        const std::string name = FileName(n);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(bytes));
        sqlite3_bind_blob(insert, 3, content.data(), static_cast<int>(content.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) SqliteFail(db.Handle(), "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    db.Exec("COMMIT");
}

// Every row of the table: the three values as a caller takes them.
bool ReadTable(const std::u16string& root, double& sink) {
    try {
        CTablePtr table = Brenmoor::Conduit::GetDatasourcePlugin(u"file")->CreateTable();
        if (!table->Open(root.c_str(), u"")) return false;
        for (; !table->IsEOF(); table->MoveNext()) {
            VARIANT value;
            VariantInit(&value);
            for (LONG field = 0; field < 3; ++field) {
                table->GetFieldValue(field, &value);
                sink += value.vt == VT_BSTR ? SysStringLen(value.bstrVal) : value.lVal;
                VariantClear(&value);
            }
        }
        return true;
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        std::fprintf(stderr, "%s\n",
                     Brenmoor::Platform::WideToUtf8(e.GetRootErrorDescription().c_str()).c_str());
        return false;
    }
}

// Every row of the database, the BLOB encoded as the table encodes "Data".
bool ReadDatabase(Statement& select, double& sink) {
    select.Run([&](sqlite3_stmt* row) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        const std::u16string wide(name, name + sqlite3_column_bytes(row, 0));
        BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        sink += SysStringLen(text) + sqlite3_column_int(row, 1);
        SysFreeString(text);
        const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(row, 2));
        const auto count = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
        BSTR data = SysAllocStringLen(
            nullptr, static_cast<UINT>(Brenmoor::Folio::Base64EncodedLength(count)));
        Brenmoor::Folio::Base64Encode(bytes, count, data);
        sink += SysStringLen(data);
        SysFreeString(data);
    });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 1000;
    const std::size_t bytes = (argc > 2 ? std::atol(argv[2]) : 64) * std::size_t(1024);
    Brenmoor::Testing::TestEnvironment env;
    const std::filesystem::path folder = env / "files";
    Database db((env / "files.db").string());
    MakeData(folder, db, files, bytes);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
        "Solutions\\Marlo5\\Plugins\\Folio]\n\"PluginPath\"=\"" FOLIO_PLUGIN "\"\n");
    Brenmoor::Conduit::CConduit conduit;
    conduit.Init();

    double sink = 0;
    const std::u16string root = Brenmoor::Platform::Utf8ToWide(folder.string());
    Statement select(db, "SELECT name, size, data FROM files");
    const Timings t = MeasurePair([&] { return ReadTable(root, sink); }, {},
                                  [&] { return ReadDatabase(select, sink); }, true, 4000.0);
    char title[160];
    std::snprintf(title, sizeof title,
                  "File store through the data source manager against SQLite %s BLOBs, %ld files "
                  "of %zu KiB, base64 \"Data\"",
                  sqlite3_libversion(), files, bytes / 1024);
    PrintHeader(title);
    PrintLine("read every row (Name, Size, Data)", t.ours, t.theirs);
    const double megabytes = static_cast<double>(files) * static_cast<double>(bytes) / 1e6;
    if (t.ours)
        std::printf("%-44s %9.0f MB/s %9.0f MB/s\n", "  content read", megabytes / (*t.ours / 1000),
                    megabytes / (t.theirs / 1000));
    std::printf("(checksum %.0f)\n", sink);
    conduit.Shutdown();
    return t.ours ? 0 : 1;
}
