// The table store's table driven as the data access server drives it: the data source
// manager loads the plug-in from the registry and hands out "dcserver" tables. The
// table class itself is reached only through the loaded plug-in, as callers reach it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ContainerFS/trn.h"
#include "FileLibrary/CFileLib.h"
#include "FileLibrary/CompoundStorage.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Text/Text.h"
#include "Plugins/Tabula/TabulaTesting.h"

namespace Brenmoor::Tabula {
namespace {

using Brenmoor::Conduit::CAbcTable;
using Brenmoor::Conduit::CTablePtr;
using Brenmoor::CoreLibrary::CBstr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Testing::Person;
using Testing::TabulaTest;
using Testing::Thrown;

constexpr LONG kTableError = 0x2300;
constexpr LONG kStatementError = 0x2311;

const std::vector<Person> kPeople = {
    {u"Ann", 31, u"first"}, {u"Bob", 45, nullptr}, {u"Cy", 27, u"third"}, {u"Dee", 52, nullptr}};

using CWCTableTest = TabulaTest;

TEST_F(CWCTableTest, PluginRegistersDcserverWithItsCapabilities) {
    auto* plugin = Brenmoor::Conduit::GetDatasourcePlugin(u"DCServer");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetName(), CBstr(u"dcserver"));
    EXPECT_EQ(plugin->GetCapabilities(), 0xBF);  // 0x80: a stale change is refused
    CTablePtr table = plugin->CreateTable();
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->IsOpen());
    EXPECT_EQ(table->GetFieldType(0), VT_NULL);
    EXPECT_FALSE(table->Reserved(0));
}

TEST_F(CWCTableTest, RowsWrittenAtReleaseAreReadByAnotherProcess) {
    WritePeople(u"People", kPeople);
    const pid_t child = Brenmoor::Testing::Spawn([] {
        CTablePtr table = NewTable();
        if (!table->Open(u"shop", u"People") || table->GetFieldCount() != 3) return 1;
        std::vector<std::u16string> names = Column(*table, u"Name");
        if (names != std::vector<std::u16string>{u"Ann", u"Bob", u"Cy", u"Dee"}) return 2;
        return 0;
    });
    EXPECT_EQ(Brenmoor::Testing::WaitChild(child), 0);
}

TEST_F(CWCTableTest, CursorFieldsAndRecordBlocks) {
    WritePeople(u"People", kPeople);
    CTablePtr table = NewTable();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_EQ(table->GetFieldCount(), 3);
    EXPECT_EQ(table->GetFieldName(1), CBstr(u"Age"));
    EXPECT_EQ(table->GetFieldName(7), CBstr());
    EXPECT_EQ(table->GetFieldIndex(u"Note"), 2);
    EXPECT_EQ(table->GetFieldIndex(u"Missing"), -1);
    EXPECT_EQ(Value(*table, u"Name"), u"Ann");
    EXPECT_EQ(Value(*table, u"Note"), u"first");
    table->MoveNext();
    EXPECT_EQ(table->GetAbsolutePosition(), 1);
    EXPECT_EQ(Value(*table, u"Note"), u"<null>");

    table->GetFieldValue(0, nullptr);  // nothing to fill: nothing happens
    table->GetRecords(2, nullptr);

    // The block starts at the table's own row count (1) and moves it by the count asked.
    VARIANT rows;
    VariantInit(&rows);
    table->GetRecords(2, &rows);
    ASSERT_EQ(rows.vt, VT_ARRAY | VT_VARIANT);
    LONG fields = 0, last = 0;
    SafeArrayGetUBound(rows.parray, 1, &fields);
    SafeArrayGetUBound(rows.parray, 2, &last);
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(last, 1);
    VARIANT* cells = nullptr;
    ASSERT_EQ(SafeArrayAccessData(rows.parray, reinterpret_cast<void**>(&cells)), S_OK);
    EXPECT_EQ(std::u16string(cells[0].bstrVal), u"Bob");
    EXPECT_EQ(std::u16string(cells[3].bstrVal), u"Cy");
    SafeArrayUnaccessData(rows.parray);
    VariantClear(&rows);

    table->GetRecords(5, &rows);  // one row left; the count still moves by 5
    VariantClear(&rows);
    std::string message;
    EXPECT_EQ(Thrown([&] { table->GetRecords(1, &rows); }, &message), kStatementError);
}

TEST_F(CWCTableTest, OpenKeepsTheOpenTableUnderTheSameNames) {
    WritePeople(u"People", kPeople);
    WritePeople(u"Staff", {{u"Eve", 40, nullptr}});
    CTablePtr table = NewTable();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    table->MoveNext();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_EQ(table->GetAbsolutePosition(), 1);  // not opened again
    ASSERT_TRUE(table->Open(u"shop", u"Staff"));
    EXPECT_EQ(Value(*table, u"Name"), u"Eve");
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_EQ(table->GetAbsolutePosition(), 0);

    // A name is never a script: a line end in it (a key value of a revision table path)
    // fails the open instead of starting a statement.
    table->Close();
    std::string message;
    EXPECT_EQ(Thrown([&] { table->Open(u"shop", u"People\nDELETE FROM People"); }, &message),
              kTableError);
    EXPECT_THAT(message, HasSubstr("Invalid Table Name"));
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_EQ(Column(*table, u"Name").size(), kPeople.size());
}

TEST_F(CWCTableTest, FieldIndexesOfAnEarlierTableDoNotAnswerForTheNext) {
    WritePeople(u"People", kPeople);
    {
        CTablePtr pets = NewTable();
        ASSERT_TRUE(pets->Create(u"shop", u"Pets"));
        pets->AddField(u"Owner", VT_I4, 4, false);
        pets->AddField(u"Name", VT_VARIANT, 0, false);
    }
    CTablePtr table = NewTable();
    LONG rows = 0;
    ASSERT_TRUE(table->Execute(u"shop", u"Pets", &rows));
    EXPECT_EQ(table->GetFieldIndex(u"Name"), 1);
    ASSERT_TRUE(table->Execute(u"shop", u"People", &rows));
    EXPECT_EQ(table->GetFieldIndex(u"Name"), 0);
}

// Appends the parameters (name, text value or null, direction) to the table.
void AppendParameters(
    CAbcTable& table, std::initializer_list<std::pair<const char16_t*, const char16_t*>> values,
    CAbcTable::ParameterDirection direction = CAbcTable::ParameterDirection::Input) {
    for (const auto& [name, text] : values) {
        VARIANT v;
        VariantInit(&v);
        if (text != nullptr) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(text);
        }
        table.AppendParameter(name, &v, direction, text == nullptr);
        VariantClear(&v);
    }
}

TEST_F(CWCTableTest, CommandParameterValuesAreDataWhateverTheyHold) {
    const std::vector<std::u16string> hostile = {
        u"O'Brien",       u"a''b",  u"x\nDELETE FROM People",
        u"' OR Name<>'",  u"?",     u"Bob' ORDER BY Name",
        u"WHERE Age > 0", u"\"q\"", u"tab\there AND Age=1",
        u"a, b)"};
    // Runs a command that must succeed, showing what it raised otherwise.
    auto Run = [](CAbcTable& table, const char16_t* statement, LONG* rows) {
        std::string message;
        EXPECT_EQ(Thrown([&] { table.Command(u"shop", statement, rows); }, &message), 0) << message;
    };
    std::vector<Person> people = kPeople;
    for (const std::u16string& name : hostile) people.push_back({name, 1, nullptr});
    WritePeople(u"People", people);

    for (const std::u16string& name : hostile) {
        SCOPED_TRACE(CWCache::ToNarrow(name.c_str()));
        CTablePtr table = NewTable();
        AppendParameters(*table, {{u"name", name.c_str()}});
        LONG rows = -1;
        Run(*table, u"SELECT Name FROM People WHERE Name=?", &rows);
        EXPECT_THAT(Column(*table, u"Name"), ElementsAre(name));

        // The same value as new text of a row and as the key of a change.
        table->DeleteParameters();
        AppendParameters(*table, {{u"note", name.c_str()}, {u"name", name.c_str()}});
        Run(*table, u"UPDATE People SET Note=? WHERE Name=?", &rows);
        EXPECT_EQ(rows, 1);
        table->DeleteParameters();
        AppendParameters(*table, {{u"note", name.c_str()}});
        Run(*table, u"SELECT Note, Age FROM People WHERE Note=?", &rows);
        EXPECT_THAT(Column(*table, u"Age"), ElementsAre(u"1"));
    }
    CTablePtr table = NewTable();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_EQ(Column(*table, u"Name").size(), people.size());

    for (const std::u16string& name : hostile) {
        SCOPED_TRACE(CWCache::ToNarrow(name.c_str()));
        table->DeleteParameters();
        AppendParameters(*table, {{u"name", name.c_str()}});
        LONG rows = -1;
        Run(*table, u"DELETE FROM People WHERE Name=?", &rows);
        EXPECT_EQ(rows, 1);
    }
    table->Close();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_THAT(Column(*table, u"Name"), ElementsAre(u"Ann", u"Bob", u"Cy", u"Dee"));
    table->Close();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_THAT(Column(*table, u"Note"), ElementsAre(u"first", u"<null>", u"third", u"<null>"));
}

TEST_F(CWCTableTest, CommandNullParametersAndQuotedMarkers) {
    WritePeople(u"People", kPeople);
    CTablePtr table = NewTable();
    AppendParameters(*table, {{u"@age", u"45"}, {u"note", nullptr}});
    LONG rows = 0;
    ASSERT_TRUE(table->Command(
        u"shop", u"SELECT 'why?' AS Q, Name FROM People WHERE Age=? AND Note=?", &rows));
    EXPECT_EQ(Value(*table, u"Q"), u"why?");
    EXPECT_THAT(Column(*table, u"Name"), ElementsAre(u"Bob"));
}

TEST_F(CWCTableTest, FilterTakesTheKeyClauseOfAWrite) {
    std::vector<Person> people = kPeople;
    people.push_back({u"O'Brien", 45, u"key"});
    WritePeople(u"People", people);
    CTablePtr table = NewTable();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    table->Filter(u"Name='O''Brien' AND Age='45'");
    EXPECT_THAT(Column(*table, u"Note"), ElementsAre(u"key"));
}

TEST_F(CWCTableTest, CommandRefusesParametersItCannotPlace) {
    WritePeople(u"People", kPeople);
    struct Case {
        const char* label;
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> parameters;
        CAbcTable::ParameterDirection direction;
        const char* message;
    };
    const Case cases[] = {
        {"more parameters than markers",
         {{u"@p1", u"Ann"}, {u"p2", u"x"}},
         CAbcTable::ParameterDirection::Input,
         "Could not map parameter [@p2] to statment, missing '?'"},
        {"output parameter",
         {{u"out", u"x"}},
         CAbcTable::ParameterDirection::Output,
         "Output Parameters Not Supported [@out]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CTablePtr table = NewTable();
        ASSERT_TRUE(table->Open(u"shop", u"People"));
        AppendParameters(*table, c.parameters, c.direction);
        std::string message;
        LONG rows = 0;
        EXPECT_EQ(
            Thrown([&] { table->Command(u"shop", u"SELECT * FROM People WHERE Name=?", &rows); },
                   &message),
            kTableError);
        EXPECT_THAT(message, HasSubstr(c.message));
        EXPECT_FALSE(table->IsOpen());  // closed first, and nothing ran
    }
}

TEST_F(CWCTableTest, StatementsCountTheirRowsAndPropertiesPersist) {
    WritePeople(u"People", kPeople);
    {
        CTablePtr table = NewTable();
        LONG rows = -1;
        ASSERT_TRUE(table->Execute(u"shop", u"UPDATE People SET Note='old' WHERE Age > 40", &rows));
        EXPECT_EQ(rows, 2);
        ASSERT_TRUE(table->Open(u"shop", u"People"));
        VARIANT revision;
        VariantInit(&revision);
        revision.vt = VT_I4;
        revision.lVal = 7;
        table->SetProperty(u"Revision", &revision);
        table->Edit();
        SetText(*table, 1, u"32");
        table->Update();
    }
    CTablePtr table = NewTable();
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    VARIANT revision;
    VariantInit(&revision);
    table->GetProperty(u"Revision", &revision);
    VARIANT text;
    VariantInit(&text);
    ASSERT_EQ(VariantChangeType(&text, &revision, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(text.bstrVal), u"7");
    VariantClear(&text);
    VariantClear(&revision);
    EXPECT_THAT(Column(*table, u"Age"), ElementsAre(u"32", u"45", u"27", u"52"));
    table->Close();  // Open under the same names would keep the finished cursor
    ASSERT_TRUE(table->Open(u"shop", u"People"));
    EXPECT_THAT(Column(*table, u"Note"), ElementsAre(u"first", u"old", u"third", u"old"));
}

TEST_F(CWCTableTest, FailuresRaiseTheTableStoreNumbers) {
    WritePeople(u"People", kPeople);
    CTablePtr table = NewTable();
    LONG rows = 0;
    std::string message;
    EXPECT_EQ(Thrown([&] { table->Execute(u"shop", u"", &rows); }, &message), kStatementError);
    EXPECT_THAT(message, HasSubstr("Failed:"));
    EXPECT_EQ(Thrown([&] { table->Execute(u"shop", u"SELECT Nope FROM People", &rows); }),
              kStatementError);
    EXPECT_EQ(Thrown([&] { table->Open(u"nowhere", u"nowhere:People"); }) & 0xFF00, 0x2300);

    ASSERT_TRUE(table->Execute(u"shop", u"SELECT Name FROM People WHERE Age > 50", &rows));
    table->MoveNext();
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(Thrown([&] { table->GetFieldValue(0, &value); }), kStatementError);  // past the end
    EXPECT_EQ(Thrown([&] { table->AddNew(); }) & 0xFF00, 0x2300);  // read-only result
}

}  // namespace
}  // namespace Brenmoor::Tabula

namespace Brenmoor::Tabula {
namespace {

TEST_F(CWCTableTest, TablesLiveInCompoundFilesAndContainerVolumes) {
    const std::string compound = (env_ / "shop.cf").string();
    const std::string volume = (env_ / "shop.trn").string();
    {
        std::unique_ptr<FileLibrary::IStorage> root;  // an empty compound file
        ASSERT_EQ(FileLibrary::StgCreateDocfile(
                      Platform::Utf8ToWide(compound).c_str(),
                      FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE, &root),
                  S_OK);
    }
    ASSERT_EQ(trn_mkfsW(Platform::Utf8ToWide(volume).c_str(), u"", 3, 1, 0x20000, 64, 0), 0);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
        "Solutions\\Marlo5\\DCServer]\n\"cf\"=\"" +
        compound + "\"\n\"vol\"=\"" + volume + "\"\n");
    for (const auto& [container, location] :
         {std::pair{u"cf", compound}, std::pair{u"vol", volume}}) {
        SCOPED_TRACE(location);
        {
            CTablePtr table = NewTable();
            ASSERT_TRUE(table->Create(container, u"Data\\People"));
            table->AddField(u"Name", VT_VARIANT, 0, false);
            for (const char16_t* name : {u"Ann", u"Bob", u"Cy"}) {
                table->AddNew();
                SetText(*table, 0, name);
                table->Update();
            }
        }
        std::unique_ptr<FileLibrary::CAbcFile> stored(
            FileLibrary::CFileLib::getFile(Platform::Utf8ToWide(location).c_str()));
        stored->SetFileName(u"Data\\People");
        EXPECT_TRUE(stored->Open());
        stored.reset();
        EXPECT_FALSE(std::filesystem::exists(env_ / "Data"));

        CTablePtr table = NewTable();
        LONG rows = 0;
        ASSERT_TRUE(
            table->Execute(container, u"SELECT Name FROM Data\\People WHERE Name <> 'Bob'", &rows));
        EXPECT_THAT(Column(*table, u"Name"), ElementsAre(u"Ann", u"Cy"));
        ASSERT_TRUE(
            table->Execute(container, u"DELETE FROM Data\\People WHERE Name = 'Ann'", &rows));
        EXPECT_EQ(rows, 1);
        ASSERT_TRUE(table->Open(container, u"Data\\People"));
        EXPECT_THAT(Column(*table, u"Name"), ElementsAre(u"Bob", u"Cy"));
        table->Close();
        EXPECT_NE(Thrown([&] { table->Open(container, u"..\\shop\\Data\\People"); }), 0);
    }
}

// A disk that fills under a table gives the disk's reason, whether the table is a file in
// a folder, a stream in a compound file or a file inside a container volume; the table
// keeps what it held.
TEST_F(CWCTableTest, AFullDiskGivesItsReasonInFoldersCompoundFilesAndVolumes) {
    const std::string compound = (env_ / "shop.cf").string();
    const std::string volume = (env_ / "shop.trn").string();
    {
        std::unique_ptr<FileLibrary::IStorage> root;  // an empty compound file
        ASSERT_EQ(FileLibrary::StgCreateDocfile(
                      Platform::Utf8ToWide(compound).c_str(),
                      FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE, &root),
                  S_OK);
    }
    ASSERT_EQ(trn_mkfsW(Platform::Utf8ToWide(volume).c_str(), u"", 3, 1, 0x20000, 64, 0), 0);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
        "Solutions\\Marlo5\\DCServer]\n\"cf\"=\"" +
        compound + "\"\n\"vol\"=\"" + volume + "\"\n");
    const std::u16string big(1 << 20, u'x');
    for (const char16_t* container : {u"shop", u"cf", u"vol"}) {
        SCOPED_TRACE(Platform::WideToUtf8(container));
        {
            CTablePtr table = NewTable();
            ASSERT_TRUE(table->Create(container, u"Notes"));
            table->AddField(u"Text", VT_VARIANT, 0, false);
            table->AddNew();
            SetText(*table, 0, u"kept");
            table->Update();
        }
        std::string reason;
        {
            Platform::FaultInjectingFileSystem faults;
            Platform::ScopedFileSystem scope(&faults);
            faults.SetDiskFull(true);
            CTablePtr table = NewTable();
            ASSERT_TRUE(table->Open(container, u"Notes"));
            table->AddNew();
            SetText(*table, 0, big.c_str());
            table->Update();
            EXPECT_EQ(Thrown([&] { table->Close(); }, &reason), kTableError);
        }
        EXPECT_THAT(reason, HasSubstr("There is not enough space on the disk.")) << reason;
        CTablePtr table = NewTable();
        ASSERT_TRUE(table->Open(container, u"Notes"));
        EXPECT_THAT(Column(*table, u"Text"), ElementsAre(u"kept"));
    }
}

// The C library keeps a library loaded at run time for good when it is the first to
// define a unique symbol (a standard template's static, such as a digit table); in the
// data access server other libraries come first. Here a copy of the plug-in, loaded
// before the data source manager loads the plug-in, takes that part, so that the
// plug-in itself is really unloaded at the manager's shutdown.
class PluginUnloadTest : public TabulaTest {
protected:
    void SetUp() override {
        const std::filesystem::path copy = env_ / "TabulaCopy.so";
        std::filesystem::copy_file(TABULA_PLUGIN, copy);
        first_ = LoadLibraryA(copy.c_str());
        ASSERT_NE(first_, nullptr);
        TabulaTest::SetUp();
    }
    void TearDown() override {
        TabulaTest::TearDown();
        FreeLibrary(first_);
    }

    HMODULE first_ = nullptr;
};

// A sync run opens its tables on a thread that ends before the data source manager
// unloads the plug-in (a thread's kept table files hold the library until it ends). What
// the plug-in kept for those openings goes with it: the sanitizer build's leak checker
// fails this program at its exit over any block left behind.
TEST_F(PluginUnloadTest, TablesOpenedOnAnEndedThreadLeaveNothingBehind) {
    std::thread worker([] {
        WritePeople(u"People", kPeople);
        CTablePtr table = NewTable();
        ASSERT_TRUE(table->Open(u"shop", u"People"));
        EXPECT_THAT(Column(*table, u"Name"), ElementsAre(u"Ann", u"Bob", u"Cy", u"Dee"));
    });
    worker.join();
    conduit_.Shutdown();
}

}  // namespace
}  // namespace Brenmoor::Tabula
