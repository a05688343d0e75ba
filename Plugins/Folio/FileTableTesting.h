// Test helpers of the file table's tests (header only): the data source manager loaded
// from a scratch registry that lists the built plug-in, and the ways of reaching a
// "file" table that the shared suite runs over.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Conduit/CConduit.h"
#include "Platform/Com/OleAuto.h"
#include "Platform/Com/TestVariant.h"
#include "Platform/Registry/Registry.h"
#include "Plugins/Folio/Base64.h"
#include "Plugins/Folio/FolioTesting.h"

namespace Brenmoor::Folio::Testing {

using Brenmoor::Testing::Var;
using Conduit::CAbcTable;
using Conduit::CTablePtr;

// Registers the built plug-in in the test's registry and loads it, as the data access
// server does at start-up.
inline void LoadPlugin(Conduit::CConduit& conduit) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
        "Solutions\\Marlo5\\Plugins\\Folio]\n\"PluginPath\"=\"" FOLIO_PLUGIN "\"\n");
    conduit.Init();
}

inline CTablePtr NewTable() { return Conduit::GetDatasourcePlugin(u"file")->CreateTable(); }

inline std::u16string Wide(const std::string& s) { return Platform::Utf8ToWide(s); }

inline std::u16string Base64(const std::string& bytes) {
    std::u16string text(Base64EncodedLength(bytes.size()), u'\0');
    Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), text.data());
    return text;
}

struct Row {
    std::string name;
    LONG size;
    std::string data;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name << " (" << row.size << "): " << row.data;
}

// The bytes of a base64 text; empty when it does not decode.
inline std::string Decoded(const std::u16string& text) {
    std::string bytes(text.size(), '\0');
    const auto n = Base64Decode(text.data(), text.size(), reinterpret_cast<BYTE*>(bytes.data()));
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

// The current row of an open table, its data decoded.
inline Row CurrentRow(CAbcTable& table) {
    Var name, size, data;
    table.GetFieldValue(0, &name.v);
    table.GetFieldValue(1, &size.v);
    table.GetFieldValue(2, &data.v);
    return {Platform::WideToUtf8(name.Text()), size.v.lVal, Decoded(data.Text())};
}

inline std::u16string KeyFilter(const std::u16string& name) {
    std::u16string filter = u"Name='";
    for (char16_t c : name) filter += c == u'\'' ? u"''" : std::u16string(1, c);
    return filter + u"'";
}

// One way of reading and writing a "file" table, as a caller of the data source sees
// it. The shared suite (FileStoreSuite.h) runs every case over each way and each kind
// of root: through the data source manager (below) and through the data access server
// with a "file" connection (in the server's tests).
class FileStoreWay {
public:
    virtual ~FileStoreWay() = default;
    virtual const char* Name() const = 0;
    // Called at the start and the end of each test, once the test's registry names the
    // plug-in.
    virtual void Begin() {}
    virtual void End() {}
    // Every row of the whole tree under the root.
    virtual std::vector<Row> List(const std::string& root) = 0;
    virtual std::optional<Row> Read(const std::string& root, const std::u16string& name) = 0;
    virtual void Insert(const std::string& root, const std::u16string& name,
                        const std::string& bytes) = 0;
    virtual void Update(const std::string& root, const std::u16string& name,
                        const std::string& bytes) = 0;
    virtual void Delete(const std::string& root, const std::u16string& name) = 0;
    virtual void SetProperty(const std::string& root, const std::u16string& name,
                             const std::u16string& value) = 0;
    // The property's text, or nothing when the table has no such property.
    virtual std::optional<std::u16string> GetProperty(const std::string& root,
                                                      const std::u16string& name) = 0;
};

// Through the data source manager, as the data access server drives a table: a fresh
// table for every operation, released at its end.
class ThroughConduit : public FileStoreWay {
public:
    const char* Name() const override { return "Conduit"; }
    std::vector<Row> List(const std::string& root) override {
        CTablePtr table = Opened(root);
        std::vector<Row> rows;
        for (; !table->IsEOF(); table->MoveNext()) rows.push_back(CurrentRow(*table));
        return rows;
    }
    std::optional<Row> Read(const std::string& root, const std::u16string& name) override {
        CTablePtr table = Keyed(root, name);
        if (table->IsEOF()) return std::nullopt;
        return CurrentRow(*table);
    }
    void Insert(const std::string& root, const std::u16string& name,
                const std::string& bytes) override {
        CTablePtr table = Opened(root);
        table->AddNew();
        Var key(name), data(Base64(bytes)), size(static_cast<LONG>(bytes.size()));
        table->SetFieldValue(0, &key.v);
        table->SetFieldValue(2, &data.v);
        table->SetFieldValue(1, &size.v);
        table->Update();
    }
    void Update(const std::string& root, const std::u16string& name,
                const std::string& bytes) override {
        CTablePtr table = Keyed(root, name);
        ASSERT_FALSE(table->IsEOF()) << "no row " << Platform::WideToUtf8(name);
        table->Edit();
        Var data(Base64(bytes));
        table->SetFieldValue(2, &data.v);
        table->Update();
    }
    void Delete(const std::string& root, const std::u16string& name) override {
        CTablePtr table = Keyed(root, name);
        ASSERT_FALSE(table->IsEOF()) << "no row " << Platform::WideToUtf8(name);
        table->Delete();
    }
    void SetProperty(const std::string& root, const std::u16string& name,
                     const std::u16string& value) override {
        CTablePtr table = Opened(root);
        Var text(value);
        table->SetProperty(name.c_str(), &text.v);
    }
    std::optional<std::u16string> GetProperty(const std::string& root,
                                              const std::u16string& name) override {
        CTablePtr table = Opened(root);
        Var value;
        table->GetProperty(name.c_str(), &value.v);
        if (value.v.vt == VT_EMPTY) return std::nullopt;
        return value.Text();
    }

private:
    static CTablePtr Opened(const std::string& root) {
        CTablePtr table = NewTable();
        EXPECT_TRUE(table->Open(Wide(root).c_str(), u""));
        return table;
    }
    static CTablePtr Keyed(const std::string& root, const std::u16string& name) {
        CTablePtr table = Opened(root);
        table->Filter(KeyFilter(name).c_str());
        return table;
    }
};

}  // namespace Brenmoor::Folio::Testing
