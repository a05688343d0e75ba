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

// Ours: the whole document into a business object, every order wrapped and read by name.
size_t Ours(const std::u16string& text) {
    ComPtr<IZORObject> customer;
    Lattice::CZORObject::New(u"Shop", u"Customer", u"Shop/Customer", Platform::XmlNode(),
                             customer.ReleaseAndGetAddressOf());
    BSTR xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    customer->put_xml(xml);
    SysFreeString(xml);
    ComPtr<IDispatch> root;
    customer->get__xmlElement(root.ReleaseAndGetAddressOf());
    Platform::XmlNode element;
    Platform::XmlNodeFromDispatch(root.Get(), element);
    size_t read = 0;
    for (Platform::XmlNode order = element.firstChild().firstChild(); order;
         order = order.nextSibling()) {
        ComPtr<IZORObject> object;
        Lattice::CZORObject::New(u"Shop", u"Order", u"", order, object.ReleaseAndGetAddressOf());
        for (const char16_t* name : kProperties) {
            VARIANT value;
            VariantInit(&value);
            Platform::DispatchInvoke(object.Get(), name, DISPATCH_PROPERTYGET, nullptr, 0, &value);
            read += value.vt != VT_EMPTY;
            VariantClear(&value);
        }
    }
    BSTR out = nullptr;
    customer->get_xml(&out);
    const size_t length = SysStringLen(out);
    SysFreeString(out);
    return read + length;
}

// The peer: libxml2 parse, five attribute reads per order, serialisation.
size_t Peer(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    size_t read = 0;
    for (xmlNodePtr order = xmlDocGetRootElement(doc)->children->children; order;
         order = order->next) {
        for (const char* name : kAttributes) {
            xmlChar* value = xmlGetProp(order, reinterpret_cast<const xmlChar*>(name));
            read += value != nullptr;
            xmlFree(value);
        }
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, xmlDocGetRootElement(doc), 0, 0);
    const size_t length = xmlBufferLength(buffer);
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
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
    // Blocks of runs per side, so that each mostly starts on a heap in the state its own
    // previous run left.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) ours = std::min(ours, Seconds([&] { checksum += Ours(wide); }));
        for (int i = 0; i < 4; ++i) peer = std::min(peer, Seconds([&] { checksum += Peer(text); }));
    }
    std::printf("%d orders, 5 properties each, parse + late-bound reads + serialise\n", orders);
    std::printf(
        "  business objects  %8.2f ms\n  libxml2 alone     %8.2f ms\n  ratio %.2fx "
        "(target <= 2x)   [checksum %zu]\n",
        ours * 1e3, peer * 1e3, ours / peer, checksum);
    CoUninitialize();
    return 0;
}
