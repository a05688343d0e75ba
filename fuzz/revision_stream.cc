// Fuzz target: the revision stream (CWDAL/CStream.h), the reads of what changed since a
// client's revision, over a revision table of the test plug-in (data source "dcserver",
// CWDAL/testdata/RecordingPlugin.h) and the fixture schema's orders of a customer.
//
// The input is read as chunks: the client's revision, the store's, then row after row,
// one chunk per column (the stamps, then a value and a stamp per alias; a chunk of 255
// bytes is a null); a first byte picks a deep read. Checked: a read ends with its
// elements or one of the stream's errors (8962, 8975, the conversion's 512); the elements
// are inserts, updates and deletes (das:state 6, 7, 1), and the last is the trailer:
// state 7, the customer's key and the store's revision.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CWDAL/CObjectComposer.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/testdata/RecordingPlugin.h"
#include "Conduit/CConduit.h"
#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaProperty.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/XAbcBase.h"
#include "fuzz/FixtureSchema.h"
#include "fuzz/FuzzErrors.h"

using namespace Brenmoor::Strata;
using Brenmoor::CoreLibrary::CVariant;
using Brenmoor::Strata::Testing::RecordingStore;
using Brenmoor::Strata::Testing::RecordingTableData;

namespace {

struct Scratch {
    Brenmoor::Conduit::CConduit conduit;
    RecordingStore* store = nullptr;
    std::vector<std::u16string> aliases;
    Scratch() {
        Brenmoor::Fuzz::FixtureSchema();
        Brenmoor::Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\"
            "Recording]\n\"PluginPath\"=\"" RECORDING_PLUGIN "\"\n\n");
        conduit.Init();
        const HMODULE module = LoadLibraryA(RECORDING_PLUGIN);
        FUZZ_CHECK(module != nullptr, "the test plug-in loads");
        store = reinterpret_cast<Brenmoor::Strata::Testing::RecordingStoreFunction>(
            GetProcAddress(module, "RecordingPluginStore"))();
        const auto& order =
            *Brenmoor::MetaLibrary::CSchemaSingleton::getModel(u"Shop")->getObject(u"Order");
        for (int i = 0; i < order.getPropertyCount(); ++i) {
            const std::u16string alias = order.getProperty(i)->getAlias().c_str();
            if (!alias.empty() && std::find(aliases.begin(), aliases.end(), alias) == aliases.end())
                aliases.push_back(alias);
        }
    }
};

CVariant Cell(std::string_view chunk, VARTYPE type) {
    if (chunk.size() == 255) return CVariant();
    CVariant value(Brenmoor::Fuzz::WideText(chunk).c_str());
    try {
        value.ChangeType(type);
    } catch (const Brenmoor::CoreLibrary::XAbcBase&) {
        // Kept as text: a stamp that is no number, for the read to refuse.
    }
    return value;
}

void CheckElements(const std::u16string& text, const std::u16string& storeRevision) {
    Brenmoor::Platform::XmlDocument document = Brenmoor::Platform::XmlDocument::New();
    FUZZ_CHECK(document.loadXML(u"<r>" + text + u"</r>"), "the elements are XML");
    Brenmoor::Platform::XmlNode last;
    for (auto e = document.documentElement().firstChild(); e; e = e.nextSibling()) {
        if (e.nodeType() != NODE_ELEMENT) continue;
        const auto state = e.getAttribute(u"das:state");
        FUZZ_CHECK(state && (*state == u"6" || *state == u"7" || *state == u"1"),
                   "an insert, an update or a delete");
        last = e;
    }
    FUZZ_CHECK(static_cast<bool>(last), "a read ends with its trailer");
    FUZZ_CHECK(last.getAttribute(u"das:state") == u"7" && last.getAttribute(u"CustomerID") == u"7",
               "the trailer carries the read's key");
    CVariant revision(storeRevision.c_str());
    try {
        revision.ChangeType(VT_I4);
    } catch (const Brenmoor::CoreLibrary::XAbcBase&) {
        return;  // no number: the read cannot have written it
    }
    const std::u16string number =
        Brenmoor::Platform::Utf8ToWide(std::to_string(static_cast<const VARIANT*>(revision)->lVal));
    FUZZ_CHECK(last.getAttribute(u"Revision") == number, "and the store's revision");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch& scratch = *new Scratch;  // the plug-in stays loaded
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    const bool deep = (in.Byte() & 1) != 0;
    const std::u16string requested = Brenmoor::Fuzz::WideText(in.Chunk());
    const std::u16string storeRevision = Brenmoor::Fuzz::WideText(in.Chunk());

    scratch.store->Reset();
    scratch.store->capabilities = 0x0F;
    RecordingTableData& table = scratch.store->tables[u"Order\\\\CustomerID=7"];
    for (const char16_t* stamp : {u"RSInsert", u"RSUpdate", u"RSDelete"})
        table.columns.push_back({stamp, VT_I4});
    for (const std::u16string& alias : scratch.aliases) {
        table.columns.push_back({alias, VT_BSTR});
        table.columns.push_back({u"RS" + alias, VT_I4});
    }
    table.properties[u"Revision"] = CVariant(storeRevision.c_str());
    while (!in.AtEnd()) {
        std::vector<CVariant> row;
        for (const auto& column : table.columns) row.push_back(Cell(in.Chunk(), column.type));
        table.rows.push_back(std::move(row));
    }

    const std::u16string path = u"Shop/Customer[@CustomerID=7]/Orders[@Revision='" +
                                std::u16string(requested.c_str()) + u"']";
    std::u16string text;
    try {
        CXPathProcessor processor;
        Brenmoor::MetaLibrary::CSchemaSingleton schemas;
        processor.Load(path.c_str(), schemas, true, false);
        Brenmoor::CoreLibrary::CForwardOnlyString buffer;
        Brenmoor::CoreLibrary::CForwardOnlyXML writer;
        writer.SetBuffer(&buffer);
        CObjectComposer().ReadKeyed(&writer, processor.GetModelName().c_str(),
                                    processor.GetObjectName().c_str(), u"", processor.GetKeys(),
                                    deep, false);
        writer.CloseNode();
        text = buffer.c_str() != nullptr ? buffer.c_str() : u"";
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        return 0;
    }
    CheckElements(text, std::u16string(storeRevision.c_str()));
    return 0;
}
