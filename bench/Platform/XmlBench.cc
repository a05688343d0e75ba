// The XML document layer against libxml2 alone, in the same run:
//  1. load and serialise a 10 MB object document (the data access server's layout:
//     CR LF, indentation, xmlns:das and das:state on every object element);
//  2. build a document of n elements by appends, reading each back by position, for
//     two sizes, to show that the child list stays linear. Both sides make the root
//     element themselves, so that neither starts with a parse.
// The two sides take turns in blocks of runs, so that each mostly runs on a heap in the
// state its own previous run left (run after run, each side would start by sorting
// out the blocks the other side freed). Each figure is the side's best run, with the
// page faults of that run: on a virtual machine a first touch of fresh memory costs
// tens of microseconds, and the fault counts show when it is the memory, not the work,
// that sets the figure. Prints each figure and its ratio to the peer.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"

using namespace Brenmoor::Platform;

namespace {

struct Figure {
    double seconds = 1e30;
    long faults = 0;  // minor page faults of the best run
};

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void Run(Figure& figure, const std::function<void()>& f) {
    long faults = MinorFaults();
    auto start = std::chrono::steady_clock::now();
    f();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (took < figure.seconds) figure = {took, MinorFaults() - faults};
}

// Best runs of ours and the peer's: three rounds of a block of runs each.
void Compare(int runs, Figure& ours, const std::function<void()>& layer, Figure& peer,
             const std::function<void()>& libxml2) {
    int block = std::max(1, runs / 3);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < block; ++i) Run(ours, layer);
        for (int i = 0; i < block; ++i) Run(peer, libxml2);
    }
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
    size_t ours = 0, theirs = 0;
    Figure layer, peer;
    Compare(
        6, layer,
        [&] {
            XmlDocument doc = XmlDocument::New();
            if (!doc.loadXML(wide)) std::abort();
            ours = doc.xml().size();
        },
        peer,
        [&] {
            xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                          "UTF-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS);
            if (doc == nullptr) std::abort();
            xmlChar* out = nullptr;
            int len = 0;
            xmlDocDumpMemory(doc, &out, &len);
            theirs = static_cast<size_t>(len);
            xmlFree(out);
            xmlFreeDoc(doc);
        });
    std::printf(
        "load+serialise %.1f MB object document: layer %.1f ms (UTF-16 in and out, %ld page "
        "faults), libxml2 alone %.1f ms (UTF-8, %ld page faults), ratio %.2f  [%zu / %zu "
        "characters out]\n",
        utf8.size() / 1048576.0, layer.seconds * 1e3, layer.faults, peer.seconds * 1e3, peer.faults,
        layer.seconds / peer.seconds, ours, theirs);
}

void AppendAndIndex(int n) {
    Figure layer, peer;
    // Many runs for the small size: one takes about a millisecond.
    Compare(
        std::max(5, 1000000 / n), layer,
        [&] {
            XmlDocument doc = XmlDocument::New();
            XmlNode root = doc.createElement(u"r");
            doc.appendChild(root);
            XmlNodeList kids = root.childNodes();
            for (int i = 0; i < n; ++i) {
                root.appendChild(doc.createElement(u"e"));
                if (!kids.item(i)) std::abort();
            }
        },
        peer,
        [&] {
            xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
            xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "r", nullptr);
            xmlDocSetRootElement(doc, root);
            for (int i = 0; i < n; ++i)
                xmlAddChild(root, xmlNewDocNode(doc, nullptr, BAD_CAST "e", nullptr));
            xmlFreeDoc(doc);
        });
    std::printf(
        "append + item(i), n = %6d: layer %.1f ns per element (%ld page faults), libxml2 "
        "append alone %.1f ns (%ld page faults), ratio %.2f\n",
        n, layer.seconds / n * 1e9, layer.faults, peer.seconds / n * 1e9, peer.faults,
        layer.seconds / peer.seconds);
}

}  // namespace

// Optional argument: run only the figures whose name holds it ("load", "append").
int main(int argc, char** argv) {
    xmlInitParser();
    auto wanted = [&](const char* name) { return argc < 2 || std::strstr(name, argv[1]); };
    if (wanted("load+serialise")) LoadAndSerialise();
    if (wanted("append")) {
        AppendAndIndex(10000);
        AppendAndIndex(100000);
    }
    return 0;
}
