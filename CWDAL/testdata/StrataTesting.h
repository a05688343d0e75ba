// Tests only: fixtures of the data access server's tests (header only).
//
// SchemaTest: a scratch environment whose registry names the fixture repository
// testdata/shop.xml (models Shop and Quirks) under the model key "Shop". The process
// loads its schema once, on first use, so every test of a program names the same file.
// A stand-in event log component records the warnings logged (Warnings()), by either of
// its forms (Add, AddVB).
//
// RecordingTest: SchemaTest with the test plug-in library (RecordingPlugin.h) as the data
// source "dcserver", loaded by the data source manager, its store reset; AddTable gives
// the store an empty table for an object, a column per aliased property.
//
// ReadObjects reads a path's objects as the front end does, into a text; Values makes the
// values of a table write.
//
// TabulaTest (when the table store is built): SchemaTest with the table store plug-in as
// "dcserver" and each connection's container ("shop", "revisions", "archive", "quirks")
// a scratch folder; CreateTable writes an empty table file for an object.
//
// With STRATA_LIBRARY (the built server) and REGSVR (the registration tool) defined:
// RegisterStrata and TakeErrorDescription for the tests that create the class.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CWDAL/CObjectComposer.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/KeyMap.h"
#include "CWDAL/testdata/RecordingPlugin.h"
#include "Conduit/CConduit.h"
#include "EventLog/IZOREvent.h"
#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"
#include "Plinth/CBstr.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/XAbcBase.h"
#ifdef TABULA_PLUGIN
#include "CWCache/MemoryFile.h"
#include "CWCache/TableFormat.h"
#endif

namespace Brenmoor::Strata::Testing {

// What `action` throws: its root number (0 when nothing) and root description.
struct Thrown {
    LONG number = 0;
    std::u16string description;
};
template <typename Action>
Thrown Catch(Action&& action) {
    try {
        action();
    } catch (const CoreLibrary::XAbcBase& e) {
        return {e.GetRootErrorNumber(), e.GetRootErrorDescription().c_str()};
    }
    return {};
}

// The root description of an error raised without a file: the message and CR LF.
inline std::u16string Message(const std::u16string& text) { return text + u"\r\n"; }

inline const std::string kModelsKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n";

// The warnings logged through the event log bridge since the test began.
inline std::vector<std::u16string>& Warnings() {
    static std::vector<std::u16string> warnings;
    return warnings;
}

// The event log component as its callers see it (Add, as the bridge calls it, and
// AddVB, called by name): records the description of each warning.
class WarningRecorder final : public Platform::DispatchObject<WarningRecorder, IZOREvent> {
public:
    static const Platform::DispatchTable<WarningRecorder>& Table() {
        static const Platform::DispatchTable<WarningRecorder> table{
            {u"Add",
             DISPID_ZOREvent_Add,
             DISPATCH_METHOD,
             {VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR},
             &WarningRecorder::CallAdd},
            {u"AddVB",
             DISPID_ZOREvent_AddVB,
             DISPATCH_METHOD,
             {VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR},
             &WarningRecorder::CallAddVB},
        };
        return table;
    }
    HRESULT CallAdd(Platform::DispatchCall& call) {
        return Add(call.Bstr(0), call.Bstr(1), call.Long(2), call.Long(3), call.Long(4),
                   call.Bstr(5), call.Bstr(6));
    }
    HRESULT CallAddVB(Platform::DispatchCall& call) {
        return AddVB(static_cast<EventType>(call.Long(0)), static_cast<EventCategory>(call.Long(1)),
                     call.Long(2), call.Bstr(3), call.Bstr(4));
    }
    HRESULT Add(BSTR, BSTR, LONG type, LONG, LONG, BSTR, BSTR description) override {
        if (type == EventTypeWarning)
            Warnings().push_back(description != nullptr ? description : u"");
        return S_OK;
    }
    // The form components without the user's names log with (the pages, the rules).
    HRESULT AddVB(EventType type, EventCategory, LONG, BSTR, BSTR description) override {
        return Add(nullptr, nullptr, type, 0, 0, nullptr, description);
    }
    HRESULT Purge() override { return E_NOTIMPL; }
};

// The registry text naming the fixture repository, and the event log component's ProgID.
inline std::string SchemaKeys() {
    return "REGEDIT4\n\n" + kModelsKey + "\"RepositoryPath\"=\"" CWDAL_TESTDATA "\"\n" +
           "\"RepositoryFile\"=\"shop.xml\"\n\n" +
           "[HKEY_CLASSES_ROOT\\Brenmoor.ZOREvent\\CLSID]\n" +
           "@=\"{FC4E04C4-B3FB-11D4-B8C9-00D0590676E7}\"\n\n";
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ImportRegistryText(RegistryText());
        Warnings().clear();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Platform::ComPtr<IClassFactory> factory;
        ASSERT_EQ(Platform::ClassFactory<WarningRecorder>::Get(IID_IClassFactory,
                                                               factory.ReleaseAndGetVoidAddress()),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ZOREvent, factory.Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    void TearDown() override {
        CoRevokeClassObject(cookie_);
        CoUninitialize();
    }

    // The registry text of the fixture; derived fixtures add their keys.
    virtual std::string RegistryText() const { return SchemaKeys(); }

    Brenmoor::Testing::TestEnvironment env_;
    DWORD cookie_ = 0;
};

// An object of the fixture schema (the test fails when it is missing).
inline MetaLibrary::CMetaObject& FixtureObject(const char16_t* model, const char16_t* object) {
    MetaLibrary::CMetaModel* m = MetaLibrary::CSchemaSingleton::getModel(model);
    MetaLibrary::CMetaObject* o = m != nullptr ? m->getObject(object) : nullptr;
    if (o == nullptr) throw std::runtime_error("no such fixture object");
    return *o;
}

// Property names and value texts (a null text: a null value).
using Pairs = std::vector<std::pair<const char16_t*, const char16_t*>>;

// The values a table write of the object is given: one entry per pair, typed as its
// property.
inline CKeyMap Values(const MetaLibrary::CMetaObject& object, const Pairs& pairs) {
    CKeyMap values;
    for (const auto& [name, text] : pairs) {
        const MetaLibrary::CMetaProperty* property = object.getProperty(name);
        CKeyEntry entry;
        entry.attribute = property->getName();
        entry.isNull = text == nullptr;
        VARIANT v = MetaLibrary::CDataType::GetValueAsVariant(property->getDataType(),
                                                              text == nullptr ? u"" : text);
        entry.value = CVariant(&v, false);
        values.emplace(KeyName(entry.attribute), std::move(entry));
    }
    return values;
}

// The object XML of a read of the path's object by the path's keys, as the object
// composer writes it at the top of a result (deep: with the related objects).
inline std::u16string ReadObjects(const char16_t* path, bool deep = false, bool single = false) {
    CXPathProcessor processor;
    MetaLibrary::CSchemaSingleton schemas;
    processor.Load(path, schemas, true, false);
    CoreLibrary::CForwardOnlyString buffer;
    CoreLibrary::CForwardOnlyXML writer;
    writer.SetBuffer(&buffer);
    CObjectComposer().ReadKeyed(&writer, processor.GetModelName().c_str(),
                                processor.GetObjectName().c_str(), u"", processor.GetKeys(), deep,
                                single);
    writer.CloseNode();
    return buffer.c_str() != nullptr ? buffer.c_str() : u"";
}

// The columns of an object's table: one per alias, in the order of the properties.
struct FixtureColumn {
    std::u16string alias;
    LONG typeCode;
    bool nullable;
};
inline std::vector<FixtureColumn> ObjectColumns(const MetaLibrary::CMetaObject& object) {
    std::vector<FixtureColumn> columns;
    for (int i = 0; i < object.getPropertyCount(); ++i) {
        const MetaLibrary::CMetaProperty* p = object.getProperty(i);
        const std::u16string alias = p->getAlias().c_str();
        bool taken = alias.empty();
        for (const FixtureColumn& c : columns) taken = taken || c.alias == alias;
        if (!taken) columns.push_back({alias, p->getDataType(), p->isNullable()});
    }
    return columns;
}

// The name of the table an object's default query selects from.
inline std::u16string ObjectTable(const MetaLibrary::CMetaObject& object) {
    return object.getDefaultSelect()->getName().c_str();
}

// Registry text naming a plug-in library.
inline std::string PluginKey(const std::string& name, const std::string& path) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\" + name +
           "]\n\"PluginPath\"=\"" + path + "\"\n\n";
}

class RecordingTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        conduit_.Init();
        module_ = LoadLibraryA(RECORDING_PLUGIN);
        ASSERT_NE(module_, nullptr);
        store_ = reinterpret_cast<RecordingStoreFunction>(
            GetProcAddress(module_, "RecordingPluginStore"))();
        store_->Reset();
    }
    void TearDown() override {
        conduit_.Shutdown();
        FreeLibrary(module_);
        SchemaTest::TearDown();
    }
    std::string RegistryText() const override {
        return SchemaTest::RegistryText() + PluginKey("Recording", RECORDING_PLUGIN);
    }

    // An empty table in the store for the object's default select.
    RecordingTableData& AddTable(const char16_t* model, const char16_t* object) {
        const MetaLibrary::CMetaObject& o = FixtureObject(model, object);
        RecordingTableData& table = store_->tables[ObjectTable(o)];
        for (const FixtureColumn& c : ObjectColumns(o))
            table.columns.push_back({c.alias, MetaLibrary::CDataType::GetVarType(c.typeCode),
                                     c.typeCode == MetaLibrary::dtCounter});
        return table;
    }
    // Appends a row: one text per column (null pointer: null), converted to its type.
    static void AddRow(RecordingTableData& table, const std::vector<const char16_t*>& texts) {
        std::vector<CVariant> row(table.columns.size());
        for (size_t i = 0; i < texts.size() && i < row.size(); ++i) {
            if (texts[i] == nullptr) continue;
            row[i] = CVariant(texts[i]);
            row[i].ChangeType(table.columns[i].type);
        }
        table.rows.push_back(std::move(row));
    }

    Conduit::CConduit conduit_;
    HMODULE module_ = nullptr;
    RecordingStore* store_ = nullptr;
};

#ifdef TABULA_PLUGIN
// The table file kind of a schema type code.
inline LONG ColumnCode(LONG typeCode) {
    switch (typeCode) {
        case MetaLibrary::dtCounter:
            return 14;
        case MetaLibrary::dtInteger:
        case MetaLibrary::dtLong:
        case MetaLibrary::dtUnsignedLong:
            return 2;
        case MetaLibrary::dtFloat:
            return 3;
        case MetaLibrary::dtDouble:
            return 4;
        case MetaLibrary::dtShort:
        case MetaLibrary::dtUnsignedShort:
            return 5;
        case MetaLibrary::dtByte:
            return 6;
        case MetaLibrary::dtMoney:
            return 8;
        case MetaLibrary::dtDate:
            return 10;
        case MetaLibrary::dtBoolean:
            return 13;
        default:
            return 7;
    }
}

// Writes an empty table file for the object's default select into `folder`.
inline void WriteEmptyTable(const std::filesystem::path& folder, const char16_t* model,
                            const char16_t* object) {
    const MetaLibrary::CMetaObject& o = FixtureObject(model, object);
    CWCache::FieldList columns;
    for (const FixtureColumn& c : ObjectColumns(o)) {
        const std::string alias(c.alias.begin(), c.alias.end());
        ASSERT_NE(CWCache::AddColumn(columns, alias.c_str(), ColumnCode(c.typeCode), 0, c.nullable),
                  nullptr);
    }
    CWCache::CMemoryFile image;
    ASSERT_TRUE(CWCache::WriteTableFile(image, columns, 0, CWCache::CPropertyBag()));
    LONG length = 0;
    image.GetLength(&length);
    const std::u16string table = ObjectTable(o);
    std::ofstream(folder / std::string(table.begin(), table.end()), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.GetData()), length);
}

// Registry text naming the table store plug-in and its containers "shop", "revisions",
// "archive" and "quirks", folders below `root` (made here).
inline std::string TabulaKeys(const std::filesystem::path& root) {
    std::string text = PluginKey("Tabula", TABULA_PLUGIN) +
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n";
    for (const char* container : {"shop", "revisions", "archive", "quirks"}) {
        std::filesystem::create_directories(root / container);
        text += std::string("\"") + container + "\"=\"" + (root / container).string() + "\"\n";
    }
    return text;
}

class TabulaTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        conduit_.Init();
    }
    void TearDown() override {
        conduit_.Shutdown();
        SchemaTest::TearDown();
    }
    std::string RegistryText() const override {
        return SchemaTest::RegistryText() + TabulaKeys(env_.dir().path());
    }

    // Writes an empty table file for the object's default select into `container`.
    void CreateTable(const char16_t* model, const char16_t* object, const char* container) {
        WriteEmptyTable(env_ / container, model, object);
    }

    Conduit::CConduit conduit_;
};
#endif

#ifdef STRATA_LIBRARY
// Registers the built server Strata with the registration tool; the tool's exit status.
inline int RegisterStrata() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(REGSVR, REGSVR, "-s", STRATA_LIBRARY, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The description of the calling thread's error information (taken), empty when none.
inline std::u16string TakeErrorDescription() {
    Platform::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK) return u"";
    BSTR description = nullptr;
    info->GetDescription(&description);
    std::u16string text = description != nullptr ? description : u"";
    SysFreeString(description);
    return text;
}
#endif

}  // namespace Brenmoor::Strata::Testing
