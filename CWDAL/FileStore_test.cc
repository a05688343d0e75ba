// The file store's shared suite through the class Strata: the schema model Files
// (testdata/filestore/files.xml) has a "file" connection onto the file store plug-in,
// so its objects are read with Select and written with object XML on a disk folder, a
// compound file and a container volume, as through the data source manager.
#include <gtest/gtest.h>

#ifdef FOLIO_PLUGIN
#include "CWDAL/IStrata.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Xml/Xml.h"
#include "Plugins/Folio/FileStoreSuite.h"

namespace Brenmoor::Folio::Testing {
namespace {

using CoreLibrary::CBstr;

// Every file of the store, and the path of one file by name.
constexpr const char16_t* kFiles = u"Files/Folder/Files";
std::u16string FilePath(const std::u16string& name) {
    EXPECT_EQ(name.find(u'\''), std::u16string::npos) << "a name the path cannot quote";
    return std::u16string(kFiles) + u"[@Name='" + name + u"']";
}

// Text for a value of the registry import text.
std::string RegistryString(const std::string& text) {
    std::string quoted;
    for (char c : text) quoted += c == '\\' || c == '"' ? std::string{'\\', c} : std::string{c};
    return "\"" + quoted + "\"";
}

// One File element with xmlns:das, das:state and the given attributes.
std::u16string FileXml(const char16_t* state,
                       const std::vector<std::pair<std::u16string, std::u16string>>& attributes) {
    Platform::XmlDocument document = Platform::XmlDocument::New();
    Platform::XmlNode file = document.createElement(u"File");
    file.setAttribute(u"xmlns:das", u"urn:1");
    file.setAttribute(u"das:state", state);
    for (const auto& [name, value] : attributes) file.setAttribute(name, value);
    return file.xml();
}

// The object elements of a Select result.
std::vector<Platform::XmlNode> Objects(const std::u16string& result) {
    Platform::XmlDocument document = Platform::XmlDocument::New();
    std::vector<Platform::XmlNode> objects;
    if (!document.loadXML(result)) {
        ADD_FAILURE() << "result does not parse: " << Platform::WideToUtf8(result);
        return objects;
    }
    for (Platform::XmlNode n = document.documentElement().firstChild(); n; n = n.nextSibling())
        if (n.nodeType() == NODE_ELEMENT) objects.push_back(n);
    return objects;
}

Row RowOf(const Platform::XmlNode& file) {
    return {Platform::WideToUtf8(file.getAttribute(u"Name").value_or(u"")),
            std::stoi(Platform::WideToUtf8(file.getAttribute(u"Size").value_or(u"-1"))),
            Decoded(file.getAttribute(u"Data").value_or(u""))};
}

// Through the class Strata, created by ProgID as its clients do: the connection's root
// is the registry value its connection string names, pointed at the test's root before
// each call; each call stands alone.
class ThroughStrata : public FileStoreWay {
public:
    const char* Name() const override { return "Strata"; }
    void Begin() override {
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor "
            "Solutions\\Marlo5\\Models\\Files]\n"
            "\"RepositoryPath\"=" +
            RegistryString(CWDAL_TESTDATA "/filestore") + "\n\"RepositoryFile\"=\"files.xml\"\n");
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(Strata::Testing::RegisterStrata(), 0);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kStrataProgId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IStrata,
                                   strata_.ReleaseAndGetVoidAddress()),
                  S_OK);
    }
    void End() override {
        strata_.Reset();
        CoUninitialize();
    }

    std::vector<Row> List(const std::string& root) override {
        std::vector<Row> rows;
        for (const Platform::XmlNode& file : Objects(Select(root, kFiles)))
            rows.push_back(RowOf(file));
        return rows;
    }
    std::optional<Row> Read(const std::string& root, const std::u16string& name) override {
        const std::vector<Platform::XmlNode> files = Objects(Select(root, FilePath(name)));
        EXPECT_LE(files.size(), 1u) << Platform::WideToUtf8(name);
        if (files.empty()) return std::nullopt;
        return RowOf(files.front());
    }
    void Insert(const std::string& root, const std::u16string& name,
                const std::string& bytes) override {
        Write(root, FileXml(u"6", {{u"Name", name},
                                   {u"Size", Wide(std::to_string(bytes.size()))},
                                   {u"Data", Base64(bytes)}}));
    }
    void Update(const std::string& root, const std::u16string& name,
                const std::string& bytes) override {
        Write(root, FileXml(u"7", {{u"Name", name}, {u"Data", Base64(bytes)}}));
    }
    void Delete(const std::string& root, const std::u16string& name) override {
        Write(root, FileXml(u"3", {{u"Name", name}}));
    }
    // An update that carries only the property: the store's value, no row.
    void SetProperty(const std::string& root, const std::u16string& name,
                     const std::u16string& value) override {
        Write(root, FileXml(u"7", {{name, value}}));
    }
    // A write of object XML; its result, the error information left for the caller.
    HRESULT TryWrite(const std::string& root, const std::u16string& xml) {
        PointAt(root);
        Var data(xml), path(u"Files/File");
        BSTR keys = nullptr;
        const HRESULT hr = strata_->Write(data.v.bstrVal, path.v.bstrVal, &keys);
        SysFreeString(keys);
        return hr;
    }
    // The property as the first file's element carries it.
    std::optional<std::u16string> GetProperty(const std::string& root,
                                              const std::u16string& name) override {
        const std::vector<Platform::XmlNode> files = Objects(Select(root, kFiles));
        if (files.empty()) {
            ADD_FAILURE() << "no file to carry the property";
            return std::nullopt;
        }
        Platform::XmlNamedNodeMap attributes = files.front().attributes();
        for (LONG i = 0; i < attributes.length(); ++i) {
            const Platform::XmlNode attribute = attributes.item(i);
            if (CBstr(attribute.nodeName().c_str()).CompareNoCase(name.c_str()) == 0)
                return attribute.nodeValue();
        }
        return std::nullopt;
    }

private:
    static void PointAt(const std::string& root) {
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Folio]\n\"Root\"=" +
            RegistryString(root) + "\n");
    }
    // The call's text; a failure is reported with the error's description.
    static std::u16string Taken(const char* call, HRESULT hr, BSTR text) {
        std::u16string taken = text != nullptr ? std::u16string(text, SysStringLen(text)) : u"";
        SysFreeString(text);
        if (FAILED(hr)) {
            ADD_FAILURE() << call << " failed " << std::hex << hr << ": "
                          << Platform::WideToUtf8(Strata::Testing::TakeErrorDescription());
        }
        return taken;
    }
    std::u16string Select(const std::string& root, const std::u16string& path) {
        PointAt(root);
        Var query(path);
        BSTR result = nullptr;
        const HRESULT hr = strata_->Select(nullptr, query.v.bstrVal, VARIANT_FALSE, &result);
        return Taken("Select", hr, result);
    }
    void Write(const std::string& root, const std::u16string& xml) {
        const HRESULT hr = TryWrite(root, xml);
        if (FAILED(hr)) {
            ADD_FAILURE() << "Write failed " << std::hex << hr << ": "
                          << Platform::WideToUtf8(Strata::Testing::TakeErrorDescription());
        }
    }

    Platform::ComPtr<IStrata> strata_;
};

ThroughStrata strataWay;

// A null reaches the store only where it can be held: a named value set to null is gone;
// a null for a file's name, size or data (none of them nullable) is refused before the
// file is touched, whether written as the null text or, for the size, as an empty one.
TEST_P(FileStoreSuite, NullsAreStoredOnlyWhereTheStoreHoldsThem) {
    using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;
    for (const Attributes& values :
         {Attributes{{u"Name", u"a.txt"}, {u"Size", u"null"}, {u"Data", u"QUJD"}},
          Attributes{{u"Name", u"a.txt"}, {u"Size", u""}, {u"Data", u"QUJD"}},
          Attributes{{u"Name", u"a.txt"}, {u"Data", u"null"}},
          Attributes{{u"Name", u"null"}, {u"Data", u"QUJD"}}}) {
        EXPECT_TRUE(FAILED(strataWay.TryWrite(root_, FileXml(u"7", values))))
            << Platform::WideToUtf8(FileXml(u"7", values));
        EXPECT_NE(Strata::Testing::TakeErrorDescription().find(
                      u"NULL Value Passed for Non-Nullable Property: "),
                  std::u16string::npos);
    }
    EXPECT_EQ(way_->List(root_).size(), 3u);
    EXPECT_EQ(Get(root_, u"a.txt"), "alpha");
    way_->SetProperty(root_, u"Colour", u"null");
    EXPECT_EQ(way_->GetProperty(root_, u"Colour"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(KindsAndWays, FileStoreSuite, EveryKindOfRoot(&strataWay), KindAndWayName);

}  // namespace
}  // namespace Brenmoor::Folio::Testing
#endif
