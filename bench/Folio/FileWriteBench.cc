// A large file's update and delete on the file store (data source "file") through the
// table write (CTableWrite, the data access server's row write), against SQLite
// updating and deleting the same content as a BLOB, in one run.
//
// Our side: one file of N MiB in a folder; an update by its name gives it other content
// of the same size as the base64 text a caller hands the data access server; a delete
// by its name removes it. The file store replaces a file through a temporary file, a
// sync and a rename. SQLite's side: "UPDATE files SET data = ? WHERE name = ?" with the
// same text decoded by the same codec, and "DELETE FROM files WHERE name = ?", on a file
// database (journal DELETE, synchronous FULL: synced at commit). Every run of either
// side starts from the stored file (restored untimed); the two sides take turns.
//
// Usage: bench_Folio_write [MiB]   (default 48)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CWDAL/CTableWrite.h"
#include "CWDAL/ObjectXml.h"
#include "Conduit/CConduit.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "Plugins/Folio/Base64.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWDAL/WriteValues.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CVariant;
using Brenmoor::Strata::CKeyMap;
using Brenmoor::Strata::CTableWrite;
using Brenmoor::Strata::CValueMap;

const char* const kSchema =
    "<models><model name='Files'><dataconnections>"
    "<connection name='Store' type='file' connectionstring=''/></dataconnections>"
    "<objects><object name='File'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='' connection='Store'/>"
    "<update use='raw' type='table' name='' connection='Store'/>"
    "<delete use='raw' type='table' name='' connection='Store'/>"
    "</query></datasource><properties>"
    "<property name='Name' alias='Name' datatype='string' pkey='true'/>"
    "<property name='Size' alias='Size' datatype='long'/>"
    "<property name='Data' alias='Data' datatype='string'/>"
    "</properties></object></objects></model></models>";

constexpr char16_t kName[] = u"big.bin";

std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::u16string Base64(const std::string& bytes) {
    std::u16string text(Brenmoor::Folio::Base64EncodedLength(bytes.size()), u'\0');
    Brenmoor::Folio::Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(),
                                  text.data());
    return text;
}

class FileWriteBench {
public:
    FileWriteBench(std::size_t bytes, const std::filesystem::path& folder)
        : m_folder(folder / "files"),
          m_stored(RandomBytes(bytes, 20261217)),
          m_new(RandomBytes(bytes, 20261218)),
          m_text(Base64(m_new)),
          m_db((folder / "files.db").string()) {
        std::filesystem::create_directories(m_folder);
        std::ofstream(folder / "files.xml") << kSchema;
        Brenmoor::Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
            "Solutions\\Marlo5\\Models\\Files]\n\"RepositoryPath\"=\"" +
            folder.string() +
            "\"\n\"RepositoryFile\"=\"files.xml\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\Folio]\n"
            "\"PluginPath\"=\"" FOLIO_PLUGIN "\"\n");
        m_conduit.Init();
        m_object = Brenmoor::MetaLibrary::CSchemaSingleton::getModel(u"Files")->getObject(u"File");
        m_capabilities = Brenmoor::Conduit::GetDatasourcePlugin(u"file")->GetCapabilities();
        m_root = Brenmoor::Platform::Utf8ToWide(m_folder.string()).c_str();
        m_db.Exec(
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;"
            "CREATE TABLE files(name TEXT PRIMARY KEY, size INTEGER, data BLOB);");
    }
    ~FileWriteBench() { m_conduit.Shutdown(); }

    void Run() {
        char title[160];
        std::snprintf(title, sizeof title,
                      "A file of %zu MiB through the table write on the file store against "
                      "SQLite %s (a BLOB, synchronous FULL)",
                      m_stored.size() >> 20, sqlite3_libversion());
        PrintHeader(title);
        Measure("update a large file by its name", Brenmoor::Strata::commitUpdate);
        Measure("delete a large file by its name", Brenmoor::Strata::commitDelete);
    }

private:
    void Measure(const char* operation, LONG type) {
        if (!Selected(operation)) return;
        m_why.clear();
        const bool update = type == Brenmoor::Strata::commitUpdate;
        Statement change(m_db, update ? "UPDATE files SET data = ? WHERE name = 'big.bin'"
                                      : "DELETE FROM files WHERE name = 'big.bin'");
        std::vector<BYTE> bytes;
        const auto theirs = [&] {
            if (update) {
                bytes.resize(m_text.size());
                const std::int64_t count =
                    Brenmoor::Folio::Base64Decode(m_text.data(), m_text.size(), bytes.data());
                if (count < 0) return false;
                change.BindBytes(1, bytes.data(), static_cast<std::size_t>(count));
            }
            change.Run();
            return true;
        };
        const Timings t =
            MeasurePair([&] { return Ours(type); }, [&] { return RestoreOurs(update); }, theirs,
                        true, 4000.0, [&] { return RestoreTheirs(); });
        PrintLine(operation, t.ours, t.theirs, m_why);
    }

    // The stored file back, and the values of the next write.
    bool RestoreOurs(bool update) {
        std::ofstream(m_folder / "big.bin", std::ios::binary | std::ios::trunc) << m_stored;
        m_values.clear();
        AddValue(m_values, u"Name", CVariant(kName));
        if (update) AddValue(m_values, u"Data", CVariant(m_text.c_str()));
        return true;
    }

    bool Ours(LONG type) {
        try {
            Brenmoor::Conduit::CTablePtr table =
                Brenmoor::Conduit::GetDatasourcePlugin(u"file")->CreateTable();
            CValueMap keys;
            CTableWrite::TableWrite(table, m_root, CBstr(u""), *m_object, m_values, keys, type,
                                    m_capabilities);
            if (Written(type)) return true;
            m_why = "the file does not hold what was written";
            return false;
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            m_why = Brenmoor::Platform::WideToUtf8(e.GetRootErrorDescription().c_str());
            return false;
        }
    }

    // Whether the file is gone after a delete, or begins with the new content after an
    // update (a check that costs a few microseconds).
    bool Written(LONG type) const {
        std::ifstream in(m_folder / "big.bin", std::ios::binary);
        if (type == Brenmoor::Strata::commitDelete) return !in;
        std::string head(64, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        return in && head == m_new.substr(0, head.size());
    }

    bool RestoreTheirs() {
        Statement store(m_db, "INSERT OR REPLACE INTO files(name, size, data) VALUES (?, ?, ?)");
        store.Bind(1, std::string("big.bin"))
            .Bind(2, static_cast<long>(m_stored.size()))
            .BindBytes(3, m_stored.data(), m_stored.size())
            .Run();
        return true;
    }

    std::filesystem::path m_folder;
    std::string m_stored, m_new;
    std::u16string m_text;  // m_new as a caller gives it
    Database m_db;
    Brenmoor::Conduit::CConduit m_conduit;
    const Brenmoor::MetaLibrary::CMetaObject* m_object = nullptr;
    LONG m_capabilities = 0;
    CBstr m_root;
    CKeyMap m_values;
    std::string m_why;
};

}  // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 48;
    if (mebibytes < 1) {
        std::fprintf(stderr, "at least 1 MiB\n");
        return 2;
    }
    Brenmoor::Testing::TestEnvironment env;
    FileWriteBench(static_cast<std::size_t>(mebibytes) << 20, env.dir().path()).Run();
    return ExitCode();
}
