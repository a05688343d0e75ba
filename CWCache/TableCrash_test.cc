// Commits survive a writer killed at any moment: a forked writer runs change
// statements on a table in a folder, a container volume or a compound file and
// is killed (SIGKILL) after a random delay; a fresh process then opens the
// table, which must hold every change the writer had acknowledged and at most
// the one statement it was running. Seeded: a failure names the seed and the
// kill that shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CWCache/ScopedVariant.h"
#include "CWCache/StatementTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Text/Text.h"
#ifdef CWCACHE_FILE_LIBRARY
#include "ContainerFS/trn.h"
#include "FileLibrary/CompoundStorage.h"
#endif

namespace Brenmoor::CWCache {
namespace {

using namespace Brenmoor::Testing;
namespace fs = std::filesystem;

constexpr int kKills = 100;
constexpr char kTable[] = "Data\\T";

// What the table holds: Id -> (Val, Note).
struct Model {
    std::map<long, std::pair<long, std::string>> rows;
    long nextId = 1;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& [id, row] : rows)
            lines.push_back(std::to_string(id) + "|" + std::to_string(row.first) + "|" +
                            row.second);
        return lines;
    }
};

// One change of a writer: a new row, Val (and with a note, Note) set on every
// row from an Id on, or the rows of an Id range deleted.
struct Change {
    enum Kind { kInsert, kUpdate, kDelete } kind;
    long id;           // the new row's, or the first of the range
    long to;           // the last of a deleted range
    long value;        // Val of a new or updated row
    std::string note;  // of a new row, or of updated ones (none: Note stays)
};

// The next change of a writer, applied to `model` as the table will apply it:
// INSERTs, UPDATEs of many rows and DELETEs, the table kept between about 50
// and 300 rows. With `resizeNotes` an UPDATE also gives the rows a Note of
// another length.
Change NextChange(std::mt19937& random, Model& model, bool resizeNotes) {
    const long value = static_cast<long>(random() % 1000);
    const unsigned pick = model.rows.size() < 50 ? 0 : model.rows.size() > 300 ? 9 : random() % 10;
    const long low = model.rows.empty() ? 1 : model.rows.begin()->first;
    const long high = model.rows.empty() ? 1 : model.rows.rbegin()->first;
    const long from = low + static_cast<long>(random() % static_cast<unsigned>(high - low + 1));
    if (pick < 4) {
        const long id = model.nextId++;
        const std::string note = "n" + std::to_string(id);
        model.rows[id] = {value, note};
        return {Change::kInsert, id, id, value, note};
    }
    if (pick < 7) {  // half the table or more
        const std::string note = resizeNotes ? std::string(static_cast<size_t>(1 + value % 37),
                                                           static_cast<char>('a' + value % 26))
                                             : "";
        for (auto& [id, row] : model.rows) {
            if (id < from / 2) continue;
            row.first = value;
            if (resizeNotes) row.second = note;
        }
        return {Change::kUpdate, from / 2, 0, value, note};
    }
    const long to = from + static_cast<long>(random() % 8);
    for (auto it = model.rows.lower_bound(from); it != model.rows.end() && it->first <= to;)
        it = model.rows.erase(it);
    return {Change::kDelete, from, to, 0, ""};
}

std::string AsStatement(const Change& change) {
    const std::string table = kTable;
    switch (change.kind) {
        case Change::kInsert:
            return "INSERT INTO " + table + " (Id, Val, Note) VALUES (" +
                   std::to_string(change.id) + ", " + std::to_string(change.value) + ", '" +
                   change.note + "')";
        case Change::kUpdate:
            return "UPDATE " + table + " SET Val = " + std::to_string(change.value) +
                   (change.note.empty() ? "" : ", Note = '" + change.note + "'") +
                   " WHERE Id >= " + std::to_string(change.id);
        case Change::kDelete:
            break;
    }
    return "DELETE FROM " + table + " WHERE Id >= " + std::to_string(change.id) +
           " AND Id <= " + std::to_string(change.to);
}

void Must(HRESULT hr) {
    if (hr != S_OK) throw std::runtime_error("answer " + std::to_string(hr));
}

void SetColumn(CCWCacheInterface& on, const char16_t* name, const VARIANT& value) {
    LONG index = -1;
    Must(on.GetColNum(name, &index));
    VARIANT copy = value;
    Must(on.SetColN(index, &copy));
}

bool AtEnd(CCWCacheInterface& on) {
    VARIANT_BOOL eof = VARIANT_TRUE;
    Must(on.get_EOF(&eof));
    return eof != VARIANT_FALSE;
}

// The change made through the cursor of the table opened by name, written by
// Close; throws on any failure.
void ThroughCursor(const Change& change, CCWCacheInterface& on) {
    Must(on.ExecuteSQL(Platform::Utf8ToWide(kTable).c_str()));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = change.value;
    if (change.kind == Change::kInsert) {
        Must(on.AddNew());
        VARIANT id = value;
        id.lVal = change.id;
        SetColumn(on, u"Id", id);
        SetColumn(on, u"Val", value);
        ScopedVariant note;
        note.v.vt = VT_BSTR;
        note.v.bstrVal = SysAllocString(Platform::Utf8ToWide(change.note).c_str());
        SetColumn(on, u"Note", note.v);
        Must(on.Update());
    } else {
        std::string filter = "Id >= " + std::to_string(change.id);
        if (change.kind == Change::kDelete) filter += " AND Id <= " + std::to_string(change.to);
        Must(on.Filter(Platform::Utf8ToWide(filter).c_str()));
        while (!AtEnd(on)) {
            if (change.kind == Change::kDelete) {
                Must(on.Delete());  // moves to the next row
                continue;
            }
            Must(on.Edit());
            SetColumn(on, u"Val", value);
            Must(on.Update());
            Must(on.MoveNext());
        }
    }
    Must(on.Close());
}

// How a writer makes its changes.
enum class Writer { kStatements, kCursor };

class TableCrashTest : public Testing::StatementTest {
protected:
    // "" when the change was made (by this test's kind of writer), else why not.
    std::string Make(const Change& change, CCWCacheInterface& on) const {
        if (m_writer == Writer::kStatements) return Run(AsStatement(change), on);
        try {
            ThroughCursor(change, on);
            return "";
        } catch (const CoreLibrary::XAbcBase& e) {
            return Testing::RootMessage(e);
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Registers the container "crash" at `location` and fills the table.
    void Prepare(const std::string& location) {
        Register("crash", location);
        CCWCacheInterface setup;
        ASSERT_EQ(setup.OpenContainer(u"crash"), S_OK);
        ASSERT_EQ(setup.Create(ToWide(kTable).c_str()), S_OK);
        LONG index = -1;
        ASSERT_EQ(setup.AddField(u"Id", VT_I4, 4, VARIANT_FALSE, &index), S_OK);
        ASSERT_EQ(setup.AddField(u"Val", VT_I4, 4, VARIANT_FALSE, &index), S_OK);
        ASSERT_EQ(setup.AddField(u"Note", VT_VARIANT, 0, VARIANT_TRUE, &index), S_OK);
        ASSERT_EQ(setup.Close(), S_OK);
        std::mt19937 random(1);
        std::string script;
        while (m_model.rows.size() < 100) {
            const long id = m_model.nextId++;
            m_model.rows[id] = {0, "n" + std::to_string(id)};
            script += "INSERT INTO " + std::string(kTable) + " (Id, Val, Note) VALUES (" +
                      std::to_string(id) + ", 0, 'n" + std::to_string(id) + "')\n";
        }
        ASSERT_EQ(Run(script, setup), "");
        // The kill window: a few statements' time, from five timed ones.
        Model scratch = m_model;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(Make(NextChange(random, scratch, m_resizeNotes), setup), "");
        m_window = (std::chrono::steady_clock::now() - start) * 3 / 5;
        m_model = scratch;
    }

    // Runs a writer from `seed` until it is killed; returns the statements it acknowledged.
    int KillAWriter(unsigned seed, std::mt19937& delays) {
        Pipe acks;
        const Model start = m_model;
        const pid_t writer = Spawn([&] {
            CCWCacheInterface own;
            if (own.OpenContainer(u"crash") != S_OK) return 1;
            acks.Send('r');
            std::mt19937 random(seed);
            Model model = start;
            for (;;) {
                if (!Make(NextChange(random, model, m_resizeNotes), own).empty()) return 2;
                acks.Send('a');
            }
        });
        EXPECT_EQ(acks.Receive(10000), 'r');
        const auto window = std::chrono::duration_cast<std::chrono::microseconds>(m_window).count();
        const std::chrono::microseconds delay(delays() % std::max<long long>(window, 1));
        EXPECT_EQ(KillAfter(writer, delay), kSignalled) << "the writer failed before it was killed";
        return static_cast<int>(acks.Drain().size());  // its acknowledgements ('a')
    }

    // In a fresh process: 0 when the table holds `done`, 10 when it holds `next`;
    // otherwise what it holds (its first row, or the error) goes into *found.
    int Check(const Model& done, const Model& next, std::string* found) {
        Pipe report;
        const pid_t checker = Spawn([&] {
            CCWCacheInterface fresh;
            if (fresh.OpenContainer(u"crash") != S_OK) return 1;
            const std::vector<std::string> rows =
                Select("SELECT Id, Val, Note FROM " + std::string(kTable), fresh);
            if (rows == done.Lines() || rows == next.Lines()) return rows == done.Lines() ? 0 : 10;
            report.SendText(std::to_string(rows.size()) +
                            " rows: " + (rows.empty() ? "" : rows[0]));
            return 3;
        });
        const int result = WaitChild(checker, 30000);
        *found += report.ReceiveText(0);
        return result;
    }

    void KillWritersAndCheck(unsigned seed) {
        std::mt19937 delays(seed);
        for (int kill = 0; kill < kKills; ++kill) {
            const unsigned writerSeed = seed * 1000 + static_cast<unsigned>(kill);
            const int acknowledged = KillAWriter(writerSeed, delays);
            std::mt19937 random(writerSeed);
            Model done = m_model;
            for (int i = 0; i < acknowledged; ++i) NextChange(random, done, m_resizeNotes);
            Model next = done;
            NextChange(random, next, m_resizeNotes);
            std::string held;
            const int found = Check(done, next, &held);
            ASSERT_TRUE(found == 0 || found == 10)
                << "seed " << seed << ", kill " << kill << ", " << acknowledged
                << " acknowledged: checker " << found << ", the table holds " << held
                << " (expected " << done.rows.size() << " or " << next.rows.size() << " rows)";
            m_model = found == 0 ? done : next;
        }
        // The next writer clears what the killed ones left and commits as usual.
        CCWCacheInterface next;
        ASSERT_EQ(next.OpenContainer(u"crash"), S_OK);
        const long id = m_model.nextId++;
        ASSERT_EQ(Run("INSERT INTO " + std::string(kTable) + " (Id, Val, Note) VALUES (" +
                          std::to_string(id) + ", 0, 'last')",
                      next),
                  "");
        m_model.rows[id] = {0, "last"};
        EXPECT_EQ(Select("SELECT Id, Val, Note FROM " + std::string(kTable), next),
                  m_model.Lines());
    }

    Model m_model;
    Writer m_writer = Writer::kStatements;
    bool m_resizeNotes = false;
    std::chrono::steady_clock::duration m_window{};
};

// The names in `folder` that are temporary files of `name`.
std::vector<std::string> Temporaries(const fs::path& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (Platform::IsTemporaryNameOf(entry.path().filename().string(), name))
            found.push_back(entry.path().filename().string());
    return found;
}

TEST_F(TableCrashTest, AFolderTableHoldsEveryAcknowledgedChange) {
    Prepare(folder);
    KillWritersAndCheck(20261);
    EXPECT_EQ(Temporaries(fs::path(folder) / "Data", "T"), std::vector<std::string>{});
}

TEST_F(TableCrashTest, AFolderTableChangedThroughTheCursorHoldsEveryAcknowledgedChange) {
    m_writer = Writer::kCursor;
    Prepare(folder);
    KillWritersAndCheck(20264);
}

// Updates that give many rows texts of other lengths: the table is laid out again
// as it is written.
TEST_F(TableCrashTest, AFolderTableWhoseTextsChangeLengthHoldsEveryAcknowledgedChange) {
    m_resizeNotes = true;
    Prepare(folder);
    KillWritersAndCheck(20265);
}

#ifdef CWCACHE_FILE_LIBRARY
TEST_F(TableCrashTest, ATableInAVolumeHoldsEveryAcknowledgedChange) {
    const std::string volume = (env / "crash.trn").string();
    ASSERT_EQ(trn_mkfsW(Platform::Utf8ToWide(volume).c_str(), u"", 3, 1, 0x20000, 64, 0), 0);
    Prepare(volume);
    KillWritersAndCheck(20262);
}

TEST_F(TableCrashTest, ATableInACompoundFileHoldsEveryAcknowledgedChange) {
    const std::string compound = (env / "crash.cf").string();
    {
        std::unique_ptr<FileLibrary::IStorage> root;
        ASSERT_EQ(FileLibrary::StgCreateDocfile(
                      Platform::Utf8ToWide(compound).c_str(),
                      FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE, &root),
                  S_OK);
    }
    Prepare(compound);
    KillWritersAndCheck(20263);
    EXPECT_EQ(Temporaries((env / "crash.cf").parent_path(), "crash.cf"),
              std::vector<std::string>{});
}
#endif

// A file that a writer which died left under exactly the name the next writer
// draws: the platform's file seam puts it there just before the writer opens
// that name.
class StaleTemporaryFileSystem : public Platform::FaultInjectingFileSystem {
public:
    DWORD Open(const std::string& path, const Platform::OpenMode& mode,
               std::unique_ptr<Platform::File>* file, bool* existed) override {
        const std::string name = fs::path(path).filename().string();
        if (mode.create == Platform::OpenMode::Create::CreateNew &&
            Platform::IsTemporaryNameOf(name, "Items") && planted.empty()) {
            planted = path;
            std::ofstream(path) << "left by a writer that died";
        }
        return FaultInjectingFileSystem::Open(path, mode, file, existed);
    }
    std::string planted;
};

TEST_F(TableCrashTest, LeftoverTemporaryFilesNeverBlockACommitAndGoUnderTheWriteLock) {
    CreateItems({"('a', 1, 'x')"});
    // Leftovers of earlier writers, also of the earlier naming by process id and counter.
    for (const char* name : {".Items.0123456789abcdef.tmp", ".Items.4242.0.tmp"})
        std::ofstream(fs::path(folder) / name) << "stale";
    std::ofstream(fs::path(folder) / ".Itemsx.0123456789abcdef.tmp") << "another table's";
    StaleTemporaryFileSystem stale;
    {
        Platform::ScopedFileSystem use(&stale);
        ASSERT_EQ(Run("INSERT INTO Items (Name, Price, Category) VALUES ('b', 2, 'y')"), "");
    }
    EXPECT_FALSE(stale.planted.empty());
    EXPECT_EQ(Select("SELECT Name FROM Items"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Temporaries(folder, "Items"),
              std::vector<std::string>{fs::path(stale.planted).filename().string()})
        << "the leftovers from before the commit are gone; the one planted during it stays";
    EXPECT_TRUE(fs::exists(fs::path(folder) / ".Itemsx.0123456789abcdef.tmp"));
    ASSERT_EQ(Run("DELETE FROM Items WHERE Name = 'a'"), "");
    EXPECT_EQ(Temporaries(folder, "Items"), std::vector<std::string>{});
}

}  // namespace
}  // namespace Brenmoor::CWCache
