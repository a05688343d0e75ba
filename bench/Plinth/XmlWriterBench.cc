// CForwardOnlyXML against libxml2's text writer (xmlTextWriter into a memory buffer):
// query results of 10k, 100k and 1M rows, each row an element with five attributes
// (some values need escaping), under one root element. Both writers indent their
// output; ours writes UTF-16, the peer UTF-8, each from values already in its own form.
// MB/s counts the document as UTF-8 bytes for both, so the figures compare the same
// text. Each result is written as the data access server writes one: a new
// CForwardOnlyString for ours, a new xmlBuffer for the peer. The sides take turns; each
// figure is the side's best run, with its page faults (on a virtual machine a first
// touch of fresh memory costs tens of microseconds, and ours has twice the peer's
// bytes), and the first run of each side is printed too: ours then has no large buffer
// to take over from an earlier result. Ratio = our time / the peer's time (below 1: ours
// is faster). The system hands results out as UTF-16, so a second peer figure adds the
// conversion of libxml2's UTF-8 output to UTF-16: the same job done to the end.
#include <libxml/xmlwriter.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Text/Text.h"
#include "Plinth/CForwardOnlyXML.h"

using Brenmoor::CoreLibrary::CForwardOnlyString;
using Brenmoor::CoreLibrary::CForwardOnlyXML;

namespace {

constexpr int kDistinctRows = 4096;
const char* const kNames[] = {"ID", "Name", "Price", "Added", "das:state"};

struct Rows {
    std::vector<std::u16string> wide[5];
    std::vector<std::string> narrow[5];
};

Rows MakeRows() {
    const char* products[] = {"Semi-skimmed milk 2 pints",         "Fish & chips",
                              "Cr\xc3\xa8me fra\xc3\xaet\xc3\xa9", "Tea bags (80)",
                              "\"Value\" bread <white>",           "Apples 'Gala' 6 pack"};
    Rows rows;
    for (int i = 0; i < kDistinctRows; ++i) {
        char price[32], date[32];
        std::snprintf(price, sizeof price, "%d.%02d", i % 40, i % 100);
        std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:%02d", i % 12 + 1, i % 28 + 1,
                      i % 24, i % 60, (i * 7) % 60);
        std::string values[5] = {std::to_string(100000 + i), products[i % 6], price, date, "5"};
        for (int k = 0; k < 5; ++k) {
            rows.narrow[k].push_back(values[k]);
            rows.wide[k].push_back(Brenmoor::Platform::Utf8ToWide(values[k]));
        }
    }
    return rows;
}

struct Figure {
    double ms = 1e300, firstMs = 0;
    long faults = 0;  // minor page faults of the best run
};

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void Run(Figure& figure, bool first, const std::function<void()>& work) {
    long faults = MinorFaults();
    auto start = std::chrono::steady_clock::now();
    work();
    double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (first) figure.firstMs = took;
    if (took < figure.ms) {
        figure.ms = took;
        figure.faults = MinorFaults() - faults;
    }
}

std::size_t g_peerBytes;
volatile std::size_t g_sink;

void WriteOurs(const Rows& rows, int n, CForwardOnlyString* buffer) {
    CForwardOnlyXML root;
    root.SetBuffer(buffer);
    CForwardOnlyXML* result = root.InsertNode(u"Result");
    result->AddAttribute(u"xmlns:das", u"urn:1");
    const char16_t* names[] = {u"ID", u"Name", u"Price", u"Added", u"das:state"};
    for (int i = 0; i < n; ++i) {
        CForwardOnlyXML* row = result->InsertNode(u"Product");
        for (int k = 0; k < 5; ++k)
            row->AddAttribute(names[k], rows.wide[k][i % kDistinctRows].c_str());
    }
    root.CloseNode();
}

// toWide: the peer's job done to the end, a UTF-16 result as the system hands it out.
void WritePeer(const Rows& rows, int n, bool toWide) {
    xmlBufferPtr buffer = xmlBufferCreateSize(65536);
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
    xmlTextWriterSetIndent(writer, 1);
    xmlTextWriterSetIndentString(writer, BAD_CAST " ");
    xmlTextWriterStartElement(writer, BAD_CAST "Result");
    xmlTextWriterWriteAttribute(writer, BAD_CAST "xmlns:das", BAD_CAST "urn:1");
    for (int i = 0; i < n; ++i) {
        xmlTextWriterStartElement(writer, BAD_CAST "Product");
        for (int k = 0; k < 5; ++k)
            xmlTextWriterWriteAttribute(writer, BAD_CAST kNames[k],
                                        BAD_CAST rows.narrow[k][i % kDistinctRows].c_str());
        xmlTextWriterEndElement(writer);
    }
    xmlTextWriterEndElement(writer);
    xmlFreeTextWriter(writer);  // flushes
    g_peerBytes = static_cast<std::size_t>(xmlBufferLength(buffer));
    if (toWide)
        g_sink = Brenmoor::Platform::Utf8ToWide(
                     std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                      g_peerBytes))
                     .size();
    xmlBufferFree(buffer);
}

}  // namespace

int main(int argc, char** argv) {
    Rows rows = MakeRows();
    std::vector<int> counts = {10000, 100000, 1000000};
    if (argc > 1) counts = {std::atoi(argv[1])};
    std::printf(
        "CForwardOnlyXML against libxml2 xmlTextWriter, rows with five attributes "
        "(best of runs; ratio = ours / peer time)\n");
    for (int n : counts) {
        int runs = n >= 1000000 ? 3 : 7;
        Figure ours, peer, peerWide;
        for (int i = 0; i < runs; ++i) {
            Run(ours, i == 0, [&] {
                CForwardOnlyString buffer(65536);
                WriteOurs(rows, n, &buffer);
                g_sink = buffer.Length();
            });
            Run(peer, i == 0, [&] { WritePeer(rows, n, false); });
            Run(peerWide, i == 0, [&] { WritePeer(rows, n, true); });
        }
        CForwardOnlyString output(65536);
        WriteOurs(rows, n, &output);
        std::size_t ourBytes =
            Brenmoor::Platform::WideToUtf8(std::u16string_view(output.c_str(), output.Length()))
                .size();
        double ourMB = ourBytes / 1e6, peerMB = g_peerBytes / 1e6;
        std::printf(
            "%8d rows  ours %9.2f ms %7.1f MB/s (%6.1f MB, %6ld faults)   libxml2 %9.2f ms "
            "%7.1f MB/s (%6.1f MB, %6ld faults)   ratio %6.3f   with a UTF-16 result %9.2f ms "
            "ratio %6.3f   first runs: ours %.2f ms, libxml2 %.2f ms\n",
            n, ours.ms, ourMB / (ours.ms / 1e3), ourMB, ours.faults, peer.ms,
            peerMB / (peer.ms / 1e3), peerMB, peer.faults, ours.ms / peer.ms, peerWide.ms,
            ours.ms / peerWide.ms, ours.firstMs, peer.firstMs);
    }
    return 0;
}
