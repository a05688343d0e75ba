// Test helpers of the plug-in's tests (header only): a scratch registry that lists the
// built plug-in and one container folder "shop", the data source manager loaded from
// it, and a small table written through the plug-in itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "Conduit/CConduit.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::Tabula::Testing {

using Brenmoor::Conduit::CTablePtr;

// The root number and description of what `action` throws; 0 when nothing.
template <typename Action>
LONG Thrown(Action&& action, std::string* description = nullptr) {
    try {
        action();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        if (description != nullptr)
            *description = Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str());
        return e.GetRootErrorNumber();
    }
    return 0;
}

// A person row of the fixture table People (Name text, Age 32-bit, Note nullable text;
// the texts are ANSI text fields).
struct Person {
    std::u16string name;
    LONG age;
    const char16_t* note;  // null: the field stays null
};

class TabulaTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = (env_ / "shop").string();
        std::filesystem::create_directories(folder_);
        std::string text =
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
            "Solutions\\Marlo5\\Plugins\\Tabula]\n";
        text += "\"PluginPath\"=\"" TABULA_PLUGIN "\"\n\n";
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n";
        text += "\"shop\"=\"" + folder_ + "\"\n";
        Brenmoor::Platform::ImportRegistryText(text);
        std::string failure;
        ASSERT_EQ(Thrown([this] { conduit_.Init(); }, &failure), 0) << failure;
    }
    void TearDown() override { conduit_.Shutdown(); }

    static CTablePtr NewTable() {
        return Brenmoor::Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
    }

    // Creates the table `name` in "shop" with the rows; written when the table goes.
    static void WritePeople(const char16_t* name, const std::vector<Person>& people) {
        CTablePtr table = NewTable();
        ASSERT_TRUE(table->Create(u"shop", name));
        EXPECT_EQ(table->AddField(u"Name", VT_VARIANT, 0, false), 0);
        EXPECT_EQ(table->AddField(u"Age", VT_I4, 4, false), 1);
        const LONG note = table->AddField(u"Note", VT_VARIANT, 0, true);
        for (const Person& p : people) {
            table->AddNew();
            SetText(*table, 0, p.name.c_str());
            VARIANT age;
            VariantInit(&age);
            age.vt = VT_I4;
            age.lVal = p.age;
            table->SetFieldValue(1, &age);
            if (p.note != nullptr) SetText(*table, note, p.note);
            table->Update();
        }
    }

    static void SetText(Brenmoor::Conduit::CAbcTable& table, LONG index, const char16_t* text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        table.SetFieldValue(index, &v);
        VariantClear(&v);
    }

    // The field's value as text ("<null>" for null).
    static std::u16string Value(Brenmoor::Conduit::CAbcTable& table, const char16_t* field) {
        VARIANT v, text;
        VariantInit(&v);
        VariantInit(&text);
        table.GetFieldValue(table.GetFieldIndex(field), &v);
        std::u16string result = u"<null>";
        if (v.vt != VT_NULL && v.vt != VT_EMPTY &&
            SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
            result = text.bstrVal == nullptr ? u"" : text.bstrVal;
        VariantClear(&v);
        VariantClear(&text);
        return result;
    }

    // The values of one field over the remaining rows.
    static std::vector<std::u16string> Column(Brenmoor::Conduit::CAbcTable& table,
                                              const char16_t* field) {
        std::vector<std::u16string> values;
        for (; table.IsOpen() && !table.IsEOF(); table.MoveNext())
            values.push_back(Value(table, field));
        return values;
    }

    Brenmoor::Testing::TestEnvironment env_;
    std::string folder_;
    Brenmoor::Conduit::CConduit conduit_;
};

}  // namespace Brenmoor::Tabula::Testing
