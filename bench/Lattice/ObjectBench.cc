// Business objects over an object document against libxml2 alone, in the same run: a
// document of n orders (default 10,000) is parsed into a ZORObject (put xml), each
// order element is wrapped in a ZORObject of its own and five of its properties are read
// late-bound by name (GetIDsOfNames and Invoke, typed by the schema), and the document
// is serialised (get xml). The peer parses the same text with libxml2, reads the same
// five attributes of each element with xmlGetProp and serialises the tree. The two sides
// take turns in blocks of runs; each figure is the side's best run. Prints both figures and the
// ratio (target: within 2x).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "ZORBusinessObjects/CZORObject.h"

using namespace Brenmoor;
using Platform::ComPtr;

namespace {

const char16_t* const kProperties[] = {u"OrderID", u"CustomerID", u"Total", u"Placed", u"Note"};
const char* const kAttributes[] = {"OrderID", "CustomerID", "Total", "Placed", "Note"};

std::string Document(int orders) {
    std::string xml = "<Customer xmlns:das=\"urn:1\" das:state=\"5\" CustomerID=\"1\">";
    xml += "<Orders das:state=\"5\">";
    for (int i = 1; i <= orders; ++i) {
        const std::string n = std::to_string(i);
        xml += "<Order das:state=\"5\" OrderID=\"" + n + "\" CustomerID=\"1\" Total=\"" + n +
               ".25\" Placed=\"2024-03-05 10:20:30\" Note=\"order " + n + "\"/>";
    }
    return xml + "</Orders></Customer>";
}

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether `hr` failed; says which step did, so that a run that cannot measure says why.
bool Failed(HRESULT hr, const char* step) {
    if (SUCCEEDED(hr)) return false;
    std::fprintf(stderr, "%s failed: 0x%08x\n", step, static_cast<unsigned>(hr));
    return true;
}

// Ours: the whole document into a business object, every order wrapped and read by name.
// Empty when a call failed or a property gave no value.
std::optional<size_t> Ours(const std::u16string& text, int orders) {
    ComPtr<IZORObject> customer;
    if (Failed(Lattice::CZORObject::New(u"Shop", u"Customer", u"Shop/Customer", Platform::XmlNode(),
                                        customer.ReleaseAndGetAddressOf()),
               "New Customer"))
        return std::nullopt;
    BSTR xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const HRESULT put = customer->put_xml(xml);
    SysFreeString(xml);
    ComPtr<IDispatch> root;
    Platform::XmlNode element;
    if (Failed(put, "put_xml") ||
        Failed(customer->get__xmlElement(root.ReleaseAndGetAddressOf()), "get__xmlElement") ||
        Failed(Platform::XmlNodeFromDispatch(root.Get(), element), "XmlNodeFromDispatch"))
        return std::nullopt;
    long read = 0;
    for (Platform::XmlNode order = element.firstChild().firstChild(); order;
         order = order.nextSibling()) {
        ComPtr<IZORObject> object;
        if (Failed(Lattice::CZORObject::New(u"Shop", u"Order", u"", order,
                                            object.ReleaseAndGetAddressOf()),
                   "New Order"))
            return std::nullopt;
        for (const char16_t* name : kProperties) {
            VARIANT value;
            VariantInit(&value);
            const HRESULT hr = Platform::DispatchInvoke(object.Get(), name, DISPATCH_PROPERTYGET,
                                                        nullptr, 0, &value);
            read += value.vt != VT_EMPTY;
            VariantClear(&value);
            if (Failed(hr, "property get")) return std::nullopt;
        }
    }
    BSTR out = nullptr;
    if (Failed(customer->get_xml(&out), "get_xml")) return std::nullopt;
    const size_t length = SysStringLen(out);
    SysFreeString(out);
    if (read != 5L * orders) {
        std::fprintf(stderr, "business objects: %ld of %d property values read\n", read,
                     5 * orders);
        return std::nullopt;
    }
    return read + length;
}

// The peer: libxml2 parse, five attribute reads per order, serialisation. Empty when the
// parse failed or an attribute was missing.
std::optional<size_t> Peer(const std::string& text, int orders) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr || root->children == nullptr) {
        std::fprintf(stderr, "libxml2 could not parse the document\n");
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    long read = 0;
    for (xmlNodePtr order = root->children->children; order; order = order->next) {
        for (const char* name : kAttributes) {
            xmlChar* value = xmlGetProp(order, reinterpret_cast<const xmlChar*>(name));
            read += value != nullptr;
            xmlFree(value);
        }
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, root, 0, 0);
    const size_t length = xmlBufferLength(buffer);
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
    if (read != 5L * orders) {
        std::fprintf(stderr, "libxml2: %ld of %d attribute values read\n", read, 5 * orders);
        return std::nullopt;
    }
    return read + length;
}

}  // namespace

int main(int argc, char** argv) {
    const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    Testing::TestEnvironment env;
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
        "\"RepositoryPath\"=\"" CWDAL_TESTDATA "\"\n\"RepositoryFile\"=\"shop.xml\"\n\n");
    CoInitialize(nullptr);
    const std::string text = Document(orders);
    const std::u16string wide = Platform::Utf8ToWide(text);
    double ours = 1e30, peer = 1e30;
    size_t checksum = 0;
    bool measured = true;
    // One timed run of a side, kept when it is the side's best; a failed run ends the rounds.
    const auto run = [&](double& best, const std::function<std::optional<size_t>()>& side) {
        std::optional<size_t> result;
        best = std::min(best, Seconds([&] { result = side(); }));
        measured = measured && result.has_value();
        checksum += result.value_or(0);
    };
    // Blocks of runs per side, so that each mostly starts on a heap in the state its own
    // previous run left.
    for (int round = 0; round < 3 && measured; ++round) {
        for (int i = 0; i < 4 && measured; ++i) run(ours, [&] { return Ours(wide, orders); });
        for (int i = 0; i < 4 && measured; ++i) run(peer, [&] { return Peer(text, orders); });
    }
    CoUninitialize();
    std::printf("%d orders, 5 properties each, parse + late-bound reads + serialise\n", orders);
    if (!measured) {
        std::printf("  n/a: a run failed (see above)\n");
        return 1;
    }
    std::printf(
        "  business objects  %8.2f ms\n  libxml2 alone     %8.2f ms\n  ratio %.2fx "
        "(target <= 2x)   [checksum %zu]\n",
        ours * 1e3, peer * 1e3, ours / peer, checksum);
    return 0;
}
