// Test fixture of the statement interface's tests (header only; not part of the
// library): a scratch environment with the container "shop" registered in the
// container map, the table Items(Name text, Price 32-bit integer, Category
// text; both texts ANSI) in it, and helpers that run scripts and read results.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/CodePage.h"
#include "CWCache/ScopedVariant.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"
#ifdef CWCACHE_FILE_LIBRARY
#include "ContainerFS/trn.h"
#include "FileLibrary/CompoundStorage.h"
#include "Platform/Text/Text.h"
#endif

namespace Brenmoor::CWCache::Testing {

// The root message of an error, without " at line ... of file ...".
inline std::string RootMessage(const Brenmoor::CoreLibrary::XAbcBase& e) {
    std::string text = ToNarrow(e.GetRootErrorDescription().c_str());
    const size_t at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// The root message of what `action` raises, or "<no throw>".
template <typename Action>
std::string ThrownMessageOf(Action&& action) {
    try {
        action();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        return RootMessage(e);
    }
    return "<no throw>";
}

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = (env / "shop").string();
        std::filesystem::create_directories(folder);
        Register("shop", folder);
        ASSERT_EQ(db.OpenContainer(u"shop"), S_OK);
    }

    static void Register(const std::string& container, const std::string& location) {
        std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\r\n";
        text += "\"" + container + "\"=\"" + location + "\"\r\n";
        Brenmoor::Platform::ImportRegistryText(text);
    }

    // Items with the rows given as VALUES lists, e.g. "('a', 1, 'x')".
    void CreateItems(const std::vector<std::string>& rows, CCWCacheInterface& on) {
        ASSERT_EQ(on.Create(u"Items"), S_OK);
        LONG index = -1;
        ASSERT_EQ(on.AddField(u"Name", VT_VARIANT, 0, VARIANT_TRUE, &index), S_OK);
        ASSERT_EQ(on.AddField(u"Price", VT_I4, 4, VARIANT_FALSE, &index), S_OK);
        ASSERT_EQ(on.AddField(u"Category", VT_VARIANT, 0, VARIANT_TRUE, &index), S_OK);
        ASSERT_EQ(on.Close(), S_OK);
        std::string script;
        for (const std::string& row : rows) script += "INSERT INTO Items (Name, Price, Category) VALUES " + row + "\n";
        if (!script.empty()) {
            ASSERT_EQ(Run(script, on), "");
        }
    }
    void CreateItems(const std::vector<std::string>& rows) { CreateItems(rows, db); }
    void CreateStandardItems() {
        CreateItems({"('pear', 3, 'fruit')", "('apple', 2, 'fruit')", "('leek', 4, 'veg')", "('pear', 5, 'fruit')",
                     "('kale', 1, 'veg')"});
    }

    // Runs a script: "" on success, "E_INVALIDARG" for that answer, else the
    // raised root message without its position line.
    static std::string Run(const std::string& script, CCWCacheInterface& on) {
        try {
            const HRESULT hr = on.ExecuteSQL(ToWide(script.c_str()).c_str());
            if (hr == E_INVALIDARG) return "E_INVALIDARG";
            return hr == S_OK ? "" : "hr " + std::to_string(hr);
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            return RootMessage(e);
        }
    }
    std::string Run(const std::string& script) { return Run(script, db); }

    static LONG Number(CCWCacheInterface& on, const std::string& script) {
        try {
            on.ExecuteSQL(ToWide(script.c_str()).c_str());
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            return e.GetRootErrorNumber();
        }
        return -1;
    }

    static bool IsOpen(CCWCacheInterface& on) {
        VARIANT_BOOL open = VARIANT_FALSE;
        on.IsOpen(&open);
        return open == VARIANT_TRUE;
    }

    // Every remaining row of the open table, one text per row with the fields
    // joined by "|" (null shows as "<null>").
    static std::vector<std::string> ReadRows(CCWCacheInterface& on) {
        std::vector<std::string> rows;
        LONG count = 0;
        on.GetColCount(&count);
        for (;;) {
            VARIANT_BOOL eof = VARIANT_TRUE;
            on.get_EOF(&eof);
            if (eof != VARIANT_FALSE) break;
            std::string row;
            for (LONG c = 0; c < count; ++c) {
                BSTR name = nullptr;
                on.GetColName(c, &name);
                const bool companion = name != nullptr && name[0] == u'#';
                SysFreeString(name);
                if (companion) continue;
                ScopedVariant value;
                on.GetColN(c, &value.v);
                if (!row.empty()) row += "|";
                if (value.v.vt == VT_NULL || value.v.vt == VT_EMPTY) {
                    row += "<null>";
                } else {
                    ScopedVariant text;
                    VariantChangeType(&text.v, &value.v, 0, VT_BSTR);
                    row += ToNarrow(text.v.bstrVal);
                }
            }
            rows.push_back(row);
            on.MoveNext();
        }
        return rows;
    }
    std::vector<std::string> Select(const std::string& statement, CCWCacheInterface& on) {
        const std::string error = Run(statement, on);
        if (!error.empty()) return {"error: " + error};
        return ReadRows(on);
    }
    std::vector<std::string> Select(const std::string& statement) { return Select(statement, db); }

    static LONG RowsAffected(CCWCacheInterface& on) {
        ScopedVariant value;
        on.GetProperty(u"RowsAffected", &value.v);
        return value.v.vt == VT_I4 ? value.v.lVal : -1;
    }
    LONG RowsAffected() { return RowsAffected(db); }

#ifdef CWCACHE_FILE_LIBRARY
    // The locations of every store a table lives in: the folder "shop", and a new, empty
    // container volume and compound file beside it.
    std::vector<std::string> Stores() const {
        const std::string volume = (env / "shop.trn").string();
        const std::string compound = (env / "shop.cf").string();
        const std::u16string wideVolume = Brenmoor::Platform::Utf8ToWide(volume);
        EXPECT_EQ(trn_mkfsW(wideVolume.c_str(), u"", 3, 1, 0x20000, 64, 0), 0);
        std::unique_ptr<FileLibrary::IStorage> root;
        EXPECT_EQ(FileLibrary::StgCreateDocfile(
                      Brenmoor::Platform::Utf8ToWide(compound).c_str(),
                      FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE, &root),
                  S_OK);
        return {folder, volume, compound};
    }
#endif

    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(folder + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Brenmoor::Testing::TestEnvironment env;
    std::string folder;
    CCWCacheInterface db;
};

}  // namespace Brenmoor::CWCache::Testing
