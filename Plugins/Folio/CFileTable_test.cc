// The file table as callers reach it: the data source manager loads the plug-in from
// the registry and hands out "file" tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Kernel/Module.h"
#include "Plugins/Folio/FileStoreSuite.h"

namespace Brenmoor::Folio::Testing {
namespace {

using CoreLibrary::CBstr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr LONG kStoreError = 0x2300;
constexpr LONG kValueError = 0x2306;

// ---- The shared suite, through the data source manager -----------------------------

ThroughConduit conduitWay;

INSTANTIATE_TEST_SUITE_P(KindsAndWays, FileStoreSuite, EveryKindOfRoot(&conduitWay),
                         KindAndWayName);

// A writer killed between writing its temporary file and renaming it over the old one
// leaves the temporary file behind. Listings and keyed reads skip exactly the names the
// plug-in's writers give such files on that kind of root; every other name is a row.
TEST(FileStoreLeftovers, TemporaryFilesOfKilledWritersAreNoRows) {
    Brenmoor::Testing::TestEnvironment env;
    Conduit::CConduit conduit;
    LoadPlugin(conduit);
    const struct {
        const RootKind* kind;
        std::vector<std::u16string> hidden, shown;
    } cases[] = {
        {&kRootKinds[0],
         {u".a.txt.0123456789abcdef.tmp", u"sub\\.b.txt.1.0.tmp"},
         {u".a.txt.tmp", u"a.txt.0123456789abcdef.tmp", u".a.txt.0123456789abcde.tmp",
          u".a.txt.42x.7.tmp", u"..4242.7.tmp"}},
        {&kRootKinds[2],
         {u".a.txt.tmp", u"sub\\.b.txt.tmp"},
         {u"a.txt.tmp", u".tmp", u".a.txt.TMP"}},
    };
    ThroughConduit way;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind->name);
        const std::string root = c.kind->make(env.dir().path());
        Put(root, u"a.txt", "alpha");
        std::set<std::string> rows = {"a.txt"};
        for (const std::u16string& name : c.hidden) Put(root, name, "leftover");
        for (const std::u16string& name : c.shown) {
            Put(root, name, "a row");
            rows.insert(Platform::WideToUtf8(name));
        }
        std::set<std::string> listed;
        for (const Row& row : way.List(root)) listed.insert(row.name);
        EXPECT_EQ(listed, rows);
        for (const std::u16string& name : c.hidden)
            EXPECT_EQ(way.Read(root, name), std::nullopt) << Platform::WideToUtf8(name);
        for (const std::u16string& name : c.shown)
            EXPECT_NE(way.Read(root, name), std::nullopt) << Platform::WideToUtf8(name);
    }
    conduit.Shutdown();
}

// ---- The table's own rules, through the data source manager --------------------------

class FileTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadPlugin(conduit_);
        root_ = (env_ / "root").string();
        fs::create_directories(root_);
        Put(root_, u"a.txt", "alpha");
        Put(root_, u"sub\\b.txt", "bravo");
    }
    void TearDown() override { conduit_.Shutdown(); }

    CTablePtr Open(const std::u16string& spec = u"") {
        CTablePtr table = NewTable();
        EXPECT_TRUE(table->Open(Wide(root_).c_str(), spec.c_str()));
        return table;
    }
    static std::vector<std::string> Names(CAbcTable& table) {
        std::vector<std::string> names;
        for (; !table.IsEOF(); table.MoveNext()) names.push_back(CurrentRow(table).name);
        return names;
    }
    // Writes a new row through AddNew with the given field values (null: not set).
    static void Write(CAbcTable& table, const char16_t* name, const char16_t* data,
                      const VARIANT* size = nullptr) {
        table.AddNew();
        Var key(name), text(data != nullptr ? data : u"");
        table.SetFieldValue(0, &key.v);
        if (data != nullptr) table.SetFieldValue(2, &text.v);
        if (size != nullptr) table.SetFieldValue(1, const_cast<VARIANT*>(size));
        table.Update();
    }

    Brenmoor::Testing::TestEnvironment env_;
    Conduit::CConduit conduit_;
    std::string root_;
};

TEST_F(FileTableTest, PluginAndTableShape) {
    auto* plugin = Conduit::GetDatasourcePlugin(u"FILE");
    EXPECT_EQ(plugin->GetName(), CBstr(u"file"));
    EXPECT_EQ(plugin->GetCapabilities(), 15);
    CTablePtr table = plugin->CreateTable();
    EXPECT_TRUE(table->IsOpen());
    EXPECT_EQ(table->GetAbsolutePosition(), -1);
    EXPECT_FALSE(table->Create(u"x", u"y"));
    EXPECT_EQ(table->AddField(u"Extra", VT_BSTR, 0, true), -1);
    EXPECT_FALSE(table->Reserved(0));
    EXPECT_EQ(table->GetFieldCount(), 3);
    const struct {
        const char16_t* name;
        LONG index;
        VARTYPE type;
    } fields[] = {
        {u"Name", 0, VT_BSTR}, {u"SIZE", 1, VT_I4}, {u"data", 2, VT_BSTR}, {u"Other", -1, VT_NULL}};
    for (const auto& f : fields) {
        EXPECT_EQ(table->GetFieldIndex(f.name), f.index);
        EXPECT_EQ(table->GetFieldType(f.index), f.type);
    }
    EXPECT_EQ(table->GetFieldName(1), CBstr(u"Size"));
    EXPECT_EQ(table->GetFieldName(3), CBstr());
    const struct {
        std::function<void()> call;
        const char* text;
    } missing[] = {
        {[&] { table->BeginTrans(); }, "BeginTrans method not implemented"},
        {[&] { table->CommitTrans(); }, "CommitTrans method not implemented"},
        {[&] { table->GetRecords(1, nullptr); }, "CFileTable::GetRecords not implemented"},
    };
    for (const auto& m : missing) {
        const Failure failure = Thrown(m.call);
        EXPECT_EQ(failure.number, 0x230D);
        EXPECT_EQ(failure.text, m.text);
    }
}

// A second registration under the taken name is refused, and the library deletes the
// plug-in object it made (the sanitizer build reports a leak otherwise).
TEST_F(FileTableTest, ARefusedRegistrationDeletesItsPlugin) {
    HMODULE library = LoadLibraryA(FOLIO_PLUGIN);
    ASSERT_NE(library, nullptr);
    auto reg = reinterpret_cast<Conduit::RegisterDatasourcesFunction>(
        GetProcAddress(library, "RegisterDatasources"));
    ASSERT_NE(reg, nullptr);
    EXPECT_FALSE(reg(&conduit_, 0));
    EXPECT_EQ(Conduit::GetDatasourcePlugin(u"file")->GetCapabilities(), 15);
    FreeLibrary(library);
}

TEST_F(FileTableTest, RootFromTheRegistry) {
    CTablePtr table = NewTable();
    const Failure missing = Thrown([&] { table->Open(u" %Store\\Root% ", u""); });
    EXPECT_EQ(missing.number, kStoreError);
    EXPECT_EQ(missing.text, "Path Not Found in Registry('SOFTWARE\\Brenmoor Solutions\\Store')");
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Store]\n"
        "\"Root\"=\"  " +
        root_ + " \"\n");
    ASSERT_TRUE(table->Open(u"%Store\\Root%", u"a.txt"));
    EXPECT_THAT(Names(*table), ElementsAre("a.txt"));
}

TEST_F(FileTableTest, CommandFillsTheMarkersOfTheFileSpec) {
    for (const char16_t* name : {u"42.xml", u"null.xml", u"x1y", u"xyz"}) Put(root_, name, "");
    const struct {
        const char16_t* statement;
        std::vector<std::pair<std::u16string, bool>> parameters;  // text, is null
        std::vector<std::string> names;
        const char* error;
    } cases[] = {
        {u"?.xml", {{u"42", false}}, {"42.xml"}, nullptr},
        {u"?.xml", {{u"", true}}, {"null.xml"}, nullptr},
        {u"??",
         {{u"x?", false}, {u"y", false}},
         {"x1y"},
         nullptr},  // inserted text is not searched
        {u"?.xml",
         {{u"42", false}, {u"43", false}},
         {},
         "Could not map parameter [@p1] to statment, missing '?'"},
        {u"?", {{u"..\\a.txt", false}}, {}, "Invalid File Name('..\\a.txt')"},
    };
    for (const auto& c : cases) {
        CTablePtr table = NewTable();
        for (std::size_t i = 0; i < c.parameters.size(); ++i) {
            Var value(c.parameters[i].first);
            const std::u16string name = u"p" + Wide(std::to_string(i));
            table->AppendParameter(name.c_str(), &value.v, CAbcTable::ParameterDirection::Input,
                                   c.parameters[i].second);
        }
        LONG rows = -7;
        const Failure failure =
            Thrown([&] { table->Command(Wide(root_).c_str(), c.statement, &rows); });
        if (c.error != nullptr) {
            EXPECT_EQ(failure.number, kStoreError);
            EXPECT_EQ(failure.text, c.error);
            continue;
        }
        EXPECT_EQ(failure.text, "");
        EXPECT_EQ(rows, -7);
        EXPECT_EQ(Names(*table), c.names) << Platform::WideToUtf8(c.statement);
    }
    CTablePtr table = NewTable();
    Var out(u"v");
    table->AppendParameter(u"@Out", &out.v, CAbcTable::ParameterDirection::Output, false);
    EXPECT_EQ(Thrown([&] { table->Execute(Wide(root_).c_str(), u"?", nullptr); }).text,
              "Output Parameters Not Supported [@Out]");
}

TEST_F(FileTableTest, AnEqualityOnNameIsAKeyedRead) {
    Put(root_, u"it's.txt", "quoted");
    Put(root_, u"*", "a file named star");
    const struct {
        const char16_t* filter;
        std::vector<std::string> names;
    } cases[] = {
        {u"Name = sub\\b.txt", {"sub\\b.txt"}},  // unquoted: the blanks go
        {u"name='sub/b.txt'", {"sub\\b.txt"}},
        {u"Name='it''s.txt'", {"it's.txt"}},
        {u"Name='*'", {"*"}},  // taken literally, not as a pattern
        {u"Name='?.txt'", {}},
        {u"Name='sub'", {}},  // a folder is not a row
        {u"Name='60FAF3'", {}},
        {u"Name=' a.txt'", {}},  // quoted: the blank belongs to the name
        {u"Size = 5", {"a.txt", "sub\\b.txt"}},
        {u"Size > 5", {"*", "it's.txt"}},
    };
    for (const auto& c : cases) {
        CTablePtr table = Open();
        table->Filter(c.filter);
        EXPECT_EQ(Names(*table), c.names) << Platform::WideToUtf8(c.filter);
    }
    CTablePtr table = Open();
    table->Filter(u"Name=sub\\b.txt");
    EXPECT_EQ(table->GetAbsolutePosition(), 0);
    EXPECT_EQ(Thrown([&] { table->Filter(u"Colour='red'"); }).number, 8976);
    EXPECT_EQ(Thrown([&] { table->Filter(u"Name='..\\..\\etc\\passwd'"); }).text,
              "Invalid File Name('..\\..\\etc\\passwd')");
}

// Names that would leave the root, patterns and the root's property file are refused
// for writes; nothing outside the root is touched.
TEST_F(FileTableTest, NamesStayInsideTheRoot) {
    const fs::path outside = env_.dir().path() / "x";
    std::ofstream(outside) << "outside";
    Put(root_, u"60FAF3", "");
    const char16_t* refused[] = {
        u"..\\x", u"a\\..\\..\\x", u"C:\\x",  u"\\x",    u"/x", u"\\\\host\\share\\x",
        u"*",     u"a?.txt",       u"60FAF3", u"60faf3", u"",   u"sub\\",
        u"a:b"};
    for (const char16_t* name : refused) {
        CTablePtr table = Open();
        const Failure write = Thrown([&] { Write(*table, name, u"QUJD"); });
        EXPECT_EQ(write.number, kStoreError) << Platform::WideToUtf8(name);
        EXPECT_THAT(write.text, HasSubstr("Invalid File Name")) << Platform::WideToUtf8(name);
        Var key(name);
        table->SetFieldValue(0, &key.v);
        EXPECT_EQ(Thrown([&] { table->Delete(); }).number, kStoreError)
            << Platform::WideToUtf8(name);
    }
    for (const char16_t* spec : {u"..\\x", u"C:\\x", u"\\x", u"/x"}) {
        CTablePtr table = NewTable();
        EXPECT_EQ(Thrown([&] { table->Open(Wide(root_).c_str(), spec); }).number, kStoreError);
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
    EXPECT_EQ(Get(root_, u"60FAF3"), "");
    EXPECT_THAT(Names(*Open()), ElementsAre("a.txt", "sub\\b.txt"));
    // Relative names are cleaned, not refused.
    CTablePtr table = Open();
    Write(*table, u"./new//c.txt", u"QUJD");
    EXPECT_EQ(Get(root_, u"new\\c.txt"), "ABC");
    // Without a root (never opened, or closed) nothing is written anywhere.
    table->Close();
    for (CTablePtr rootless : {table, NewTable()}) {
        EXPECT_EQ(Thrown([&] { Write(*rootless, u"stray.txt", u"QUJD"); }).number, kStoreError);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "stray.txt"));
}

TEST_F(FileTableTest, SizeFollowsTheDataAndAnExplicitSizeIsChecked) {
    Var three(3), negative(-1), huge(u"99999999999"), word(u"many"), two(u"2"), empty, null;
    null.v.vt = VT_NULL;  // a file always has a size: a null is no number either
    CTablePtr table = Open();
    Write(*table, u"c.txt", u"QUJD", &three.v);
    EXPECT_EQ(Get(root_, u"c.txt"), "ABC");
    Write(*table, u"d.txt", u"QUJDREVG");  // no size: the data's own
    EXPECT_EQ(Get(root_, u"d.txt"), "ABCDEF");
    Write(*table, u"e.txt", u"QUJDREVG", &three.v);  // the data wins
    EXPECT_EQ(Get(root_, u"e.txt"), "ABCDEF");
    for (Var* bad : {&negative, &huge, &word, &empty, &null}) {
        EXPECT_EQ(Thrown([&] { table->SetFieldValue(1, &bad->v); }).number, kValueError);
    }
    // An explicit size without new data cuts the file.
    table->Filter(u"Name='d.txt'");
    table->Edit();
    table->SetFieldValue(1, &two.v);
    table->Update();
    EXPECT_EQ(Get(root_, u"d.txt"), "AB");
    EXPECT_TRUE(table->IsEOF());
}

TEST_F(FileTableTest, BadDataIsRefusedAndTheFileKept) {
    CTablePtr table = Open();
    table->Filter(u"Name='a.txt'");
    table->Edit();
    Var number(5), invalid(u"QU JD"), latin(u"\u00C1\u00C1==");
    VARIANT nullText;
    VariantInit(&nullText);
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    for (VARIANT* v : {&number.v, &nullText}) {
        const Failure failure = Thrown([&] { table->SetFieldValue(2, v); });
        EXPECT_EQ(failure.number, kValueError);
        EXPECT_EQ(failure.text, "File Field(Data) Expecting String");
    }
    for (Var* v : {&invalid, &latin}) {
        const Failure failure = Thrown([&] { table->SetFieldValue(2, &v->v); });
        EXPECT_EQ(failure.number, kValueError);
        EXPECT_EQ(failure.text, "Invalid Base 64 Stream");
    }
    table->Update();  // the row as loaded
    EXPECT_EQ(Get(root_, u"a.txt"), "alpha");
    BSTR text = SysAllocString(u"QUJD");
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_BSTR;
    reference.pbstrVal = &text;
    table->SetFieldValue(2, &reference);
    table->Update();
    SysFreeString(text);
    EXPECT_EQ(Get(root_, u"a.txt"), "ABC");
}

TEST_F(FileTableTest, PropertyFileWrittenOnlyWhenChangedAndWhole) {
    const auto open = [this] { return Open(); };
    {
        CTablePtr table = open();
        Var red(u"red"), five(5);
        table->SetProperty(u"Colour", &red.v);
        table->SetProperty(u"Ver", &five.v);
    }
    const std::string two = Get(root_, u"60FAF3");
    {
        CTablePtr table = open();  // read, not changed: not written
        Var value;
        table->GetProperty(u"ver", &value.v);
        EXPECT_EQ(value.v.lVal, 5);
    }
    EXPECT_EQ(Get(root_, u"60FAF3"), two);
    {
        CTablePtr table = open();
        Var empty;
        table->SetProperty(u"Colour", &empty.v);  // removed; the file shrinks
    }
    EXPECT_LT(Get(root_, u"60FAF3").size(), two.size());
    {
        CTablePtr table = open();
        Var value;
        table->GetProperty(u"Colour", &value.v);
        EXPECT_EQ(value.v.vt, VT_EMPTY);
        // An unstorable value fails the close and leaves the file as it was; a release
        // with it pending ends nothing but the table.
        VARIANT real;
        VariantInit(&real);
        real.vt = VT_R8;
        real.dblVal = 1.5;
        table->SetProperty(u"Bad", &real);
        EXPECT_EQ(Thrown([&] { table->Close(); }).text, "Unsupported variant type");
    }
    EXPECT_LT(Get(root_, u"60FAF3").size(), two.size());
    // Another root's properties do not carry over to a table opened on a new root.
    CTablePtr table = open();
    const std::string other = (env_ / "other").string();
    fs::create_directories(other);
    ASSERT_TRUE(table->Open(Wide(other).c_str(), u""));
    Var value;
    table->GetProperty(u"Ver", &value.v);
    EXPECT_EQ(value.v.vt, VT_EMPTY);
}

TEST_F(FileTableTest, AFullDiskFailsTheWriteAndKeepsWhatWasThere) {
    for (const RootKind& kind : {kRootKinds[0], kRootKinds[1]}) {
        fs::create_directories(env_.dir().path() / kind.name);
        const std::string root = kind.make(env_.dir().path() / kind.name);
        Put(root, u"a.txt", "alpha");
        {
            CTablePtr table = NewTable();
            ASSERT_TRUE(table->Open(Wide(root).c_str(), u""));
            Var one(1);
            table->SetProperty(u"Ver", &one.v);
        }
        const std::string properties = Get(root, u"60FAF3");
        Platform::FaultInjectingFileSystem faults;
        Platform::ScopedFileSystem scoped(&faults);
        faults.SetDiskFull(true);
        CTablePtr table = NewTable();
        ASSERT_TRUE(table->Open(Wide(root).c_str(), u""));
        const Failure write = Thrown([&] { Write(*table, u"a.txt", u"QUJDREVGR0hJSktM"); });
        EXPECT_EQ(write.number, kStoreError) << kind.name;
        EXPECT_THAT(write.text, HasSubstr("Create File('a.txt')")) << kind.name;
        Var two(2);
        table->SetProperty(u"Ver", &two.v);
        EXPECT_EQ(Thrown([&] { table->Close(); }).number, kStoreError) << kind.name;
        table.Release();  // tries once more, fails and logs it
        faults.SetDiskFull(false);
        EXPECT_EQ(Get(root, u"a.txt"), "alpha") << kind.name;
        EXPECT_EQ(Get(root, u"60FAF3"), properties) << kind.name;
    }
}

// A listing mounts a container read-only: readers elsewhere keep it open meanwhile, and
// a reader's mount does not shut the listing out.
TEST_F(FileTableTest, AContainerListingSharesTheVolumeWithReaders) {
    const std::string volume = kRootKinds[2].make(env_.dir().path());
    Put(volume, u"a.txt", "alpha");
    trn_volume reader = 0;
    ASSERT_EQ(trn_mountW(Wide(volume).c_str(), u"", 0, TRN_MOUNT_READONLY, 8, &reader), 0);
    trn_volume writer = 0;
    EXPECT_NE(trn_mountW(Wide(volume).c_str(), u"", 0, 0, 8, &writer), 0);  // shut out
    CTablePtr table = NewTable();
    ASSERT_TRUE(table->Open(Wide(volume).c_str(), u""));
    EXPECT_EQ(CurrentRow(*table), (Row{"a.txt", 5, "alpha"}));
    trn_umount(reader);
}

TEST_F(FileTableTest, ReadsOfFilesThatAreGoneOrHuge) {
    // Gone between the listing and the read of "Data": an error, never empty data.
    CTablePtr table = Open();
    ASSERT_EQ(CurrentRow(*table).name, "a.txt");
    fs::remove(fs::path(root_) / "a.txt");
    Var data;
    const Failure gone = Thrown([&] { table->GetFieldValue(2, &data.v); });
    EXPECT_EQ(gone.number, kStoreError);
    EXPECT_THAT(gone.text, HasSubstr("Open File("));
    // Larger than 4 GiB: "Size" gives the low 32 bits (a sparse file takes no room).
    fs::resize_file(fs::path(root_) / "sub" / "b.txt", (std::uintmax_t(1) << 32) + 3);
    table = Open(u"sub\\b.txt");
    EXPECT_EQ(CurrentRow(*table), (Row{"sub\\b.txt", 3, std::string("bra")}));
}

}  // namespace
}  // namespace Brenmoor::Folio::Testing
