// The XML document layer against libxml2 alone, in the same run:
//  1. load and serialise a 10 MB object document (the data access server's layout:
//     CR LF, indentation, xmlns:das and das:state on every object element);
//  2. append n elements and read each back by position, for two sizes, to show
//     that the child list stays linear.
// Prints each figure and its ratio to the peer. Best of several runs.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"

using namespace Brenmoor::Platform;

namespace {

double BestSeconds(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Orders with lines, as the forward-only writer lays them out.
std::string ObjectDocument(size_t bytes) {
    std::string s = "<Orders xmlns:das=\"urn:1\" das:state=\"5\">\r\n";
    for (int order = 1; s.size() < bytes; ++order) {
        s += " <Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"" + std::to_string(order) +
             "\" CustomerID=\"" + std::to_string(order % 977) +
             "\" Placed=\"2026-12-14 10:30:00\" Total=\"42.5\" Note=\"Fish &amp; chips\">\r\n";
        s += "  <Lines xmlns:das=\"urn:1\" das:state=\"5\">\r\n";
        for (int line = 1; line <= 4; ++line) {
            s += "   <Line xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"" + std::to_string(order) +
                 "\" LineNo=\"" + std::to_string(line) + "\" ProductID=\"" +
                 std::to_string(order * 7 % 5003) + "\" Qty=\"2\" Price=\"1.25\"/>\r\n";
        }
        s += "  </Lines>\r\n </Order>\r\n";
    }
    return s + "</Orders>\r\n";
}

void LoadAndSerialise() {
    const std::string utf8 = ObjectDocument(10 * 1024 * 1024);
    const std::u16string wide = Utf8ToWide(utf8);
    size_t ours = 0, peer = 0;
    double layer = BestSeconds(5, [&] {
        XmlDocument doc = XmlDocument::New();
        if (!doc.loadXML(wide)) std::abort();
        ours = doc.xml().size();
    });
    double libxml2 = BestSeconds(5, [&] {
        xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        if (doc == nullptr) std::abort();
        xmlChar* out = nullptr;
        int len = 0;
        xmlDocDumpMemory(doc, &out, &len);
        peer = static_cast<size_t>(len);
        xmlFree(out);
        xmlFreeDoc(doc);
    });
    std::printf(
        "load+serialise %.1f MB object document: layer %.1f ms (UTF-16 in and out), "
        "libxml2 alone %.1f ms (UTF-8), ratio %.2f  [%zu / %zu characters out]\n",
        utf8.size() / 1048576.0, layer * 1e3, libxml2 * 1e3, layer / libxml2, ours, peer);
}

void AppendAndIndex(int n) {
    double layer = BestSeconds(3, [&] {
        XmlDocument doc = XmlDocument::New();
        doc.loadXML(u"<r/>");
        XmlNode root = doc.documentElement();
        XmlNodeList kids = root.childNodes();
        for (int i = 0; i < n; ++i) {
            root.appendChild(doc.createElement(u"e"));
            if (!kids.item(i)) std::abort();
        }
    });
    double libxml2 = BestSeconds(3, [&] {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "r", nullptr);
        xmlDocSetRootElement(doc, root);
        for (int i = 0; i < n; ++i)
            xmlAddChild(root, xmlNewDocNode(doc, nullptr, BAD_CAST "e", nullptr));
        xmlFreeDoc(doc);
    });
    std::printf(
        "append + item(i), n = %6d: layer %.1f ns per element, libxml2 append alone %.1f ns, ratio "
        "%.2f\n",
        n, layer / n * 1e9, libxml2 / n * 1e9, layer / libxml2);
}

}  // namespace

int main() {
    xmlInitParser();
    LoadAndSerialise();
    AppendAndIndex(10000);
    AppendAndIndex(100000);
    return 0;
}
